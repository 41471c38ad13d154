// The commands of tarnwick-cli and how they print their results.

#include <google/protobuf/arena.h>

#include <sys/stat.h>
#include <unistd.h>

#include <boost/algorithm/string/join.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cli.h"
#include "progress_bar.h"
#include "tarnwick/acl.h"
#include "tarnwick/acl_transaction.h"
#include "tarnwick/arena.h"
#include "tarnwick/entity.h"
#include "tarnwick/protobuf_wrapper.h"
#include "tarnwick/result_set.h"
#include "tarnwick/result_table.h"
#include "tarnwick/transaction.h"
#include "tarnwick/transaction_status.h"
#include "tarnwick/utility.h"
#include "tarnwick/value.h"
#include "tarnwick/version.h"
#include "tarnwick/version_info.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::cli {

namespace {

namespace fs = std::filesystem;
using entity::AbstractValue;
using entity::Entity;
using entity::Role;
using transaction::ResultSet;
using transaction::ResultTable;
using transaction::Transaction;
using transaction::TransactionStatus;
using Json = boost::json::value;
using boost::algorithm::join;

// Throws a Failure for a status code that is an error (the result of a
// transaction building operation).
void Check(StatusCode code, const std::string& context = "") {
  if (IsError(code)) {
    throw Failure(code, context + get_status_description(code));
  }
}

// A Failure with the status's code and description.
[[noreturn]] void Fail(const TransactionStatus& status) {
  throw Failure(status.GetCode(), status.GetDescription());
}

// "entity ID: " for an entity with an id, nothing otherwise.
std::string EntityPrefix(const Entity& entity) {
  return entity.GetId().empty() ? std::string() : "entity " + entity.GetId() + ": ";
}

// The descriptions of the entity's errors or warnings.
std::vector<std::string> Texts(const entity::Messages& messages) {
  std::vector<std::string> texts;
  for (int index = 0; index < messages.size(); ++index) {
    texts.push_back(OneLine(messages.mutable_at(index)->GetDescription()));
  }
  return texts;
}

// The entities of a result set, in order (released slots left out).
std::vector<const Entity*> EntitiesOf(const ResultSet& result_set) {
  std::vector<const Entity*> entities;
  for (std::size_t index = 0; index < result_set.size(); ++index) {
    if (const Entity* entity = result_set.mutable_at(static_cast<int>(index))) {
      entities.push_back(entity);
    }
  }
  return entities;
}

// Reports the server's warnings about the entities on stderr, one line each.
void ReportWarnings(const ResultSet& result_set) {
  for (const Entity* entity : EntitiesOf(result_set)) {
    for (const std::string& warning : Texts(entity->GetWarnings())) {
      std::cerr << "tarnwick-cli: warning: " << EntityPrefix(*entity) << warning << "\n";
    }
  }
}

// Executes the transaction (a signal cancels it) and waits for it; returns
// its final status. A refused start and any failure but entity errors (22,
// when `entity_errors`) become a Failure, with the status text naming the
// cause.
template <class AnyTransaction>
TransactionStatus Run(AnyTransaction& transaction, bool entity_errors) {
  TransactionStatus status = TransactionStatus::SUCCESS();
  {
    Cancellable guard([&] { return transaction.ExecuteAsynchronously(); },
                      [&] { transaction.Cancel(); });
    if (guard.started() == StatusCode::EXECUTING) {
      status = transaction.WaitForIt();
    } else if (Interruption() == 0) {
      Check(guard.started());
    }
  }
  if (Interruption() != 0) {
    // Whatever the signal cancelled is cleaned up; the caller's objects unwind.
    throw Failure(StatusCode::CANCELLED, "interrupted");
  }
  if (status.IsError() && (!entity_errors || status.GetCode() != StatusCode::TRANSACTION_ERROR)) {
    Fail(status);
  }
  return status;
}

// Prints one JSON document on one line.
void PrintJson(const Json& document) { std::cout << boost::json::serialize(document) << "\n"; }

// Every result's one way out: `json` with --json, else `text`.
void Print(const Options& options, const Json& json, const std::string& text) {
  options.json ? PrintJson(json) : void(std::cout << text);
}

// Entities as JSON text: a JSON array with --json; otherwise one object, or
// an array when `as_array`, in the list form of the library (objects
// separated by ",\n").
template <class Item>
void PrintObjects(const Options& options, const std::vector<const Item*>& items, bool as_array) {
  boost::json::array array;
  std::vector<std::string> texts;
  for (const Item* item : items) {
    texts.push_back(item->ToString());
    texts.back().pop_back();  // the line break
    options.json ? array.push_back(boost::json::parse(texts.back())) : void();
  }
  Print(options, array,
        !as_array && items.size() == 1 ? texts[0] + "\n"
        : items.empty()                ? std::string("[]\n")
                                       : "[\n" + join(texts, ",\n") + "\n]\n");
}

// Reports on stderr the server's warnings about the entities, then its
// errors for each entity that has some, one line each ("entity N of M" for
// one without an id); returns the entities without errors.
std::vector<const Entity*> ReportFailures(const char* command, const ResultSet& result_set) {
  ReportWarnings(result_set);
  const std::vector<const Entity*> entities = EntitiesOf(result_set);
  std::vector<const Entity*> succeeded;
  for (std::size_t index = 0; index < entities.size(); ++index) {
    const Entity& entity = *entities[index];
    if (entity.GetErrors().size() == 0) {
      succeeded.push_back(&entity);
      continue;
    }
    std::cerr << "tarnwick-cli: " << command << " failed (status 22): entity "
              << (entity.GetId().empty()
                      ? std::to_string(index + 1) + " of " + std::to_string(entities.size())
                      : entity.GetId())
              << ": " << join(Texts(entity.GetErrors()), "; ") << "\n";
  }
  return succeeded;
}

// The outcome of a write, for each entity given: its id on stdout, or the
// server's errors for it in one line on stderr; with --json one array in
// the order given, {"id": ...} for a success and {"id": ... or null,
// "errors": [...]} for a failure. 0 when all succeeded, else 22.
int PrintOutcome(const Invocation& call, const ResultSet& result_set) {
  const std::vector<const Entity*> succeeded = ReportFailures(call.command, result_set);
  boost::json::array array;
  std::string ids;
  for (const Entity* entity : EntitiesOf(result_set)) {
    boost::json::object outcome{{"id", entity->GetId().empty() ? Json() : Json(entity->GetId())}};
    if (entity->GetErrors().size() > 0) {
      outcome["errors"] = boost::json::value_from(Texts(entity->GetErrors()));
    } else {
      ids += entity->GetId() + "\n";
    }
    array.push_back(std::move(outcome));
  }
  Print(call.options, array, ids);
  return succeeded.size() == array.size() ? 0 : StatusCode::TRANSACTION_ERROR;
}

// ---- Values and tables -------------------------------------------------------

// A value as JSON: null, a string, a number, a boolean or an array.
Json ValueJson(const AbstractValue& value) {
  if (value.IsVector()) {
    boost::json::array elements;
    for (const auto& element : value.GetAsVector()) {
      elements.push_back(ValueJson(element));
    }
    return elements;
  }
  return value.IsString()   ? Json(value.GetAsString())
         : value.IsBool()   ? Json(value.GetAsBool())
         : value.IsInt64()  ? Json(value.GetAsInt64())
         : value.IsDouble() ? Json(value.GetAsDouble())
                            : Json(nullptr);
}

// A value as table text: scalars as written (a double as the shortest text
// that reads back the same), lists in brackets, null empty.
std::string ValueText(const Json& value) {
  char buffer[64];
  std::vector<std::string> elements;
  for (const Json& element : value.is_array() ? value.get_array() : boost::json::array()) {
    elements.push_back(ValueText(element));
  }
  return value.is_string() ? std::string(value.get_string())
         : value.is_double()
             ? std::string(buffer,
                           std::to_chars(buffer, buffer + sizeof buffer, value.get_double()).ptr)
         : value.is_array() ? "[" + join(elements, ", ") + "]"
         : value.is_null()  ? ""
                            : boost::json::serialize(value);
}

// SELECT results: with --json an array with one object per row, its members
// in column order (a column name that occurs twice keeps its first cell, as
// a lookup by name does); otherwise aligned text: a header line, a rule and
// one line per row, columns left-aligned and two blanks apart.
void PrintTable(const Options& options, const ResultTable& table) {
  std::vector<std::string> names;
  for (const auto& column : table.GetHeader()) {
    names.push_back(column.GetName());
  }
  std::vector<std::vector<std::string>> lines{names, {}};
  boost::json::array rows;
  for (const auto& row : table.GetRows()) {
    boost::json::object object;
    std::vector<std::string> cells;
    for (std::size_t column = 0; column < names.size(); ++column) {
      const Json cell = ValueJson(row.GetValueAt(static_cast<int>(column)));
      if (!object.contains(names[column])) {
        object[names[column]] = cell;
      }
      cells.push_back(OneLine(ValueText(cell)));
    }
    rows.push_back(std::move(object));
    lines.push_back(std::move(cells));
  }
  if (options.json) {
    return PrintJson(rows);
  }
  std::vector<std::size_t> widths(names.size(), 0);
  for (const auto& line : lines) {
    for (std::size_t column = 0; column < line.size(); ++column) {
      widths[column] = std::max(widths[column], line[column].size());
    }
  }
  for (std::size_t column = 0; column < names.size(); ++column) {
    lines[1].push_back(std::string(widths[column], '-'));
  }
  for (const auto& line : lines) {
    std::string text;  // the blanks after the last column go in OneLine
    for (std::size_t column = 0; column < line.size(); ++column) {
      text += line[column] + std::string(widths[column] - line[column].size() + 2, ' ');
    }
    std::cout << OneLine(text) << "\n";
  }
}

// ---- Versions ----------------------------------------------------------------

Json VersionJson(const info::VersionInfo& version) {
  return boost::json::object{{"version", version.ToString()},
                             {"major", version.GetMajor()},
                             {"minor", version.GetMinor()},
                             {"patch", version.GetPatch()},
                             {"pre_release", version.GetPreRelease()},
                             {"build", version.GetBuild()}};
}

// The server's version, or a Failure with the call's status. The version
// call reports no connection without gRPC's reason (connection refused, a
// certificate that does not verify); a transaction keeps it, so a read-only
// one on the same connection is asked for the cause.
const info::VersionInfo& ServerVersion(const connection::Connection& connection) {
  const TransactionStatus status = connection.RetrieveVersionInfoNoExceptions();
  if (status.GetCode() == StatusCode::CONNECTION_ERROR) {
    auto probe = connection.CreateTransaction();
    Check(probe->RetrieveById("0"));
    Run(*probe, true);
  }
  if (status.IsError()) {
    Fail(status);
  }
  return *connection.GetVersionInfo();
}

// ---- Input -------------------------------------------------------------------

// "standard input" for "-", else the path.
std::string Source(const std::string& path) { return path == "-" ? "standard input" : path; }

// A path for what standard input holds: standard input itself when it is
// a regular file read from its start, else a copy in a temporary file that
// is unlinked at once; its descriptor stays open until the process ends and
// names it, so nothing is left behind however the process ends.
std::string StandardInputPath() {
  struct stat status {};
  if (fstat(STDIN_FILENO, &status) == 0 && S_ISREG(status.st_mode) &&
      lseek(STDIN_FILENO, 0, SEEK_CUR) == 0) {
    return "/proc/self/fd/0";
  }
  std::string name = (fs::temp_directory_path() / "tarnwick-cli-stdin.XXXXXX").string();
  const int descriptor = mkstemp(name.data());
  const std::string path = "/proc/self/fd/" + std::to_string(descriptor);
  std::ofstream copy;
  if (descriptor >= 0 && unlink(name.c_str()) == 0) {
    copy.open(path, std::ios::binary);
    copy << std::cin.rdbuf();
    copy.flush();
  }
  if (!copy.is_open() || copy.bad() || std::cin.bad()) {
    throw Failure(StatusCode::GENERIC_ERROR, "cannot copy standard input to " + name);
  }
  return path;
}

// The content of the file at `path`, or of standard input for "-".
std::string ReadInput(const std::string& path) {
  try {
    return utility::load_string_file(path == "-" ? StandardInputPath() : path);
  } catch (const std::exception&) {
    throw Failure(StatusCode::GENERIC_ERROR, "cannot read " + Source(path));
  }
}

// The wire messages that `path` (or standard input, for "-") holds in JSON
// form (see utility::message_from_json_text), each `kind` (named so in
// errors): one object or an array of objects. Each is created on the
// library's arena, like every other wire message.
template <class Message>
std::vector<Message*> ReadMessages(const std::string& path, const std::string& kind) {
  const std::string source = Source(path);
  const std::string text = ReadInput(path);
  Json document;
  try {
    document = boost::json::parse(text);
  } catch (const std::exception& error) {
    throw Failure(StatusCode::GENERIC_ERROR,
                  source + " does not hold an " + kind + " in JSON form: " + error.what());
  }
  boost::json::array items =
      document.is_array() ? document.as_array() : boost::json::array{document};
  std::vector<Message*> messages;
  for (std::size_t index = 0; index < items.size(); ++index) {
    messages.push_back(google::protobuf::Arena::CreateMessage<Message>(utility::get_arena()));
    try {
      utility::message_from_json_text(boost::json::serialize(items[index]), messages.back());
    } catch (const std::invalid_argument& error) {
      throw Failure(
          StatusCode::GENERIC_ERROR,
          (document.is_array() ? source + " (" + kind + " " + std::to_string(index + 1) + ")"
                               : source) +
              " does not hold an " + kind + " in JSON form: " + error.what());
    }
  }
  return messages;
}

// A new directory of the system's temporary directory, removed with
// everything in it when this object goes or a signal ends the process.
struct TemporaryDirectory {
  TemporaryDirectory() : path((fs::temp_directory_path() / "tarnwick-cli.XXXXXX").string()) {
    if (mkdtemp(path.data()) == nullptr) {
      throw Failure(StatusCode::GENERIC_ERROR, "cannot make a temporary directory " + path);
    }
    cleanup = AddCleanup([name = path] {
      std::error_code ignored;
      fs::remove_all(name, ignored);
    });
  }
  ~TemporaryDirectory() {
    RemoveCleanup(cleanup);
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  std::string path;
  int cleanup = 0;
};

// Executes a transaction that moves `files` files, with the parallelism of
// the options and, when stderr is a terminal and --quiet is not given, a
// progress bar there.
TransactionStatus RunTransfers(Transaction& transaction, const Options& options,
                               std::size_t files) {
  if (options.parallel > 0) {
    Check(transaction.SetMaxParallelTransfers(options.parallel));
  }
  std::optional<ProgressBar> bar;  // finished when it goes
  if (!options.quiet && isatty(STDERR_FILENO) == 1) {
    bar.emplace(std::cerr, files);
    Check(transaction.SetProgressCallback(bar->Callback()));
  }
  return Run(transaction, true);
}

// A write: `add` puts every entity into one transaction, which runs moving
// `files` files (see RunTransfers); prints the outcome of every entity, and
// fails for a failure that is not one of the entities'.
int Write(const Invocation& call, const std::function<void(Transaction&)>& add,
          std::size_t files = 0) {
  auto transaction = call.connection.CreateTransaction();
  add(*transaction);
  const TransactionStatus status =
      files > 0 ? RunTransfers(*transaction, call.options, files) : Run(*transaction, true);
  const int outcome = PrintOutcome(call, transaction->GetResultSet());
  if (outcome == 0 && status.IsError()) {
    Fail(status);
  }
  return outcome;
}

// insert and update: every entity of the file.
int WriteEntities(const Invocation& call, StatusCode (Transaction::*add)(Entity*)) {
  std::vector<std::unique_ptr<Entity>> entities;
  for (auto* message : ReadMessages<voskel::entity::v1::Entity>(call.arguments[0], "entity")) {
    entities.push_back(std::make_unique<Entity>(message));
  }
  if (entities.empty()) {
    throw Failure(StatusCode::GENERIC_ERROR, Source(call.arguments[0]) + " holds no entity");
  }
  return Write(call, [&](Transaction& transaction) {
    for (std::size_t index = 0; index < entities.size(); ++index) {
      Check((transaction.*add)(entities[index].get()),
            entities.size() > 1 ? "entity " + std::to_string(index + 1) + ": " : "");
    }
  });
}

int VersionCommand(const Invocation& call) {
  const info::VersionInfo& version = ServerVersion(call.connection);
  Print(call.options, VersionJson(version), version.ToString() + "\n");
  return 0;
}

// Prints the entities found; each id that the server answered with errors
// (typically "Entity does not exist") gets its own line on stderr and makes
// the exit status 22.
int RetrieveCommand(const Invocation& call) {
  auto transaction = call.connection.CreateTransaction();
  Check(transaction->RetrieveById(call.arguments.begin(), call.arguments.end()));
  const TransactionStatus status = Run(*transaction, true);
  const ResultSet& result_set = transaction->GetResultSet();
  const std::vector<const Entity*> found = ReportFailures(call.command, result_set);
  if (!found.empty() || call.options.json) {
    PrintObjects(call.options, found, call.arguments.size() > 1);
  }
  if (status.IsError() && found.size() == EntitiesOf(result_set).size()) {
    Fail(status);
  }
  return status.GetCode();
}

int QueryCommand(const Invocation& call) {
  auto transaction = call.connection.CreateTransaction();
  Check(transaction->Query(call.arguments[0]));
  const TransactionStatus status = Run(*transaction, true);
  if (status.IsError()) {
    std::vector<std::string> errors;
    for (const Entity* entity : EntitiesOf(transaction->GetResultSet())) {
      if (entity->GetErrors().size() > 0) {
        errors.push_back(EntityPrefix(*entity) + join(Texts(entity->GetErrors()), "; "));
      }
    }
    throw Failure(status.GetCode(), errors.empty() ? status.GetDescription() : join(errors, "; "));
  }
  ReportWarnings(transaction->GetResultSet());
  const long count = transaction->GetCountResult();
  const ResultTable& table = transaction->GetResultTable();
  if (count >= 0) {
    Print(call.options, boost::json::object{{"count", count}}, std::to_string(count) + "\n");
  } else if (table.GetHeader().size() > 0) {
    PrintTable(call.options, table);
  } else {
    PrintObjects(call.options, EntitiesOf(transaction->GetResultSet()), true);
  }
  return 0;
}

int DeleteCommand(const Invocation& call) {
  return Write(call, [&](Transaction& transaction) {
    for (const std::string& id : call.arguments) {
      Check(transaction.DeleteById(id));
    }
  });
}

int UploadCommand(const Invocation& call) {
  const Arguments& arguments = call.arguments;
  const auto add = [&](Transaction& transaction) {
    for (std::size_t pair = 0; pair < arguments.size(); pair += 2) {
      const std::string& server_path = arguments[pair + 1];
      const std::string name = fs::path(server_path).filename().string();
      Entity file;
      file.SetRole(Role::FILE);
      file.SetName(name.empty() ? server_path : name);
      file.SetFilePath(server_path);
      Check(file.SetLocalPath(arguments[pair] == "-" ? StandardInputPath() : arguments[pair]),
            Source(arguments[pair]) + ": ");
      Check(transaction.InsertEntity(&file));
    }
  };
  return Write(call, add, arguments.size() / 2);
}

int DownloadCommand(const Invocation& call) {
  const Arguments& arguments = call.arguments;
  // "-": into a file of a temporary directory, then to stdout.
  std::optional<TemporaryDirectory> spool;
  std::vector<std::string> targets;
  auto transaction = call.connection.CreateTransaction();
  for (std::size_t pair = 0; pair < arguments.size(); pair += 2) {
    if (arguments[pair + 1] == "-") {
      spool.emplace();
    }
    targets.push_back(arguments[pair + 1] == "-" ? spool->path + "/content" : arguments[pair + 1]);
    Check(transaction->RetrieveAndDownloadFileById(arguments[pair], targets.back()));
  }
  const TransactionStatus status = RunTransfers(*transaction, call.options, targets.size());
  const ResultSet& result_set = transaction->GetResultSet();
  if (ReportFailures(call.command, result_set).size() < EntitiesOf(result_set).size()) {
    return StatusCode::TRANSACTION_ERROR;
  }
  boost::json::array downloads;
  for (std::size_t index = 0; index < targets.size(); ++index) {
    const std::string& id = arguments[2 * index];
    const Entity* entity =
        index < result_set.size() ? &result_set.at(static_cast<int>(index)) : nullptr;
    if (entity == nullptr || entity->GetRole() != Role::FILE) {
      throw Failure(StatusCode::ENTITY_IS_NOT_A_FILE, "entity " + id + " is not a file entity");
    }
    std::error_code error;
    const std::uint64_t size = fs::file_size(targets[index], error);
    downloads.push_back(boost::json::object{
        {"id", id}, {"path", arguments[2 * index + 1]}, {"size", error ? Json() : Json(size)}});
  }
  if (status.IsError()) {
    Fail(status);
  }
  if (spool) {
    // The content alone is what stdout holds, also with --json.
    std::ifstream content(spool->path + "/content", std::ios::binary);
    if (content.peek() != std::ifstream::traits_type::eof()) {
      std::cout << content.rdbuf();
    }
  } else if (call.options.json) {
    // One file: the object itself, as before several could be given.
    PrintJson(downloads.size() == 1 ? downloads[0] : Json(downloads));
  }
  return 0;
}

// acl get ID... | acl set FILE.json|-
int AclCommand(const Invocation& call) {
  const Arguments& arguments = call.arguments;
  auto transaction = call.connection.CreateAclTransaction();
  if (arguments[0] == "get") {
    Check(transaction->RetrieveAcls(arguments.begin() + 1, arguments.end()));
    Run(*transaction, false);
    std::vector<const acl::Acl*> acls;
    for (const acl::Acl& acl : transaction->GetAcls()) {
      acls.push_back(&acl);
    }
    PrintObjects(call.options, acls, arguments.size() > 2);
    return 0;
  }
  boost::json::array array;
  std::string ids;
  for (auto* message :
       ReadMessages<voskel::entity::v1::EntityACL>(arguments[1], "access-control list")) {
    const acl::Acl acl(std::make_unique<voskel::entity::v1::EntityACL>(*message));
    Check(transaction->UpdateAcl(acl));
    array.push_back(boost::json::object{{"id", acl.GetEntityId()}});
    ids += acl.GetEntityId() + "\n";
  }
  if (!array.empty()) {
    Run(*transaction, false);
  }
  Print(call.options, array, ids);
  return 0;
}

constexpr std::size_t kMany = static_cast<std::size_t>(-1);

}  // namespace

int VersionsCommand(const connection::Connection* connection, const Options& options,
                    const std::string& why_no_server) {
  const std::string library = std::to_string(LIBTARNWICK_VERSION_MAJOR) + "." +
                              std::to_string(LIBTARNWICK_VERSION_MINOR) + "." +
                              std::to_string(LIBTARNWICK_VERSION_PATCH);
  boost::json::object versions{{"tool", {{"version", TARNWICK_CLI_VERSION}}},
                               {"library",
                                {{"version", library},
                                 {"major", LIBTARNWICK_VERSION_MAJOR},
                                 {"minor", LIBTARNWICK_VERSION_MINOR},
                                 {"patch", LIBTARNWICK_VERSION_PATCH}}}};
  if (!options.json) {
    // The tool's and the library's before the server is asked.
    std::cout << "tarnwick-cli " TARNWICK_CLI_VERSION "\nlibrary " << library << "\n" << std::flush;
  }
  std::string server;
  std::string note = why_no_server;
  if (connection != nullptr) {
    try {
      const info::VersionInfo& version = ServerVersion(*connection);
      versions["server"] = VersionJson(version);
      server = "server " + version.ToString() + "\n";
    } catch (const Failure& failure) {
      note = Describe(failure.code(), failure.what());
    }
  }
  Print(options, versions, server);
  if (!note.empty()) {
    std::cerr << "tarnwick-cli: note: no server version: " << OneLine(note) << "\n";
  }
  return 0;
}

const std::vector<Command> kCommands = {
    {"version", "", "Prints the server's version.", 0, 0, 1, Dash::kNone, false, VersionCommand},
    {"retrieve", "ID...",
     "Prints the entities as JSON (wire form; an array for several ids); each id not\n"
     "found is reported on stderr (exit status 22).",
     1, kMany, 1, Dash::kNone, false, RetrieveCommand},
    {"query", "\"QUERY\"",
     "Prints the entities found as a JSON array, a SELECT result as columns, a count.", 1, 1, 1,
     Dash::kNone, false, QueryCommand},
    {"insert", "FILE.json|-",
     "Inserts the entities of FILE.json or stdin (wire JSON: an object or an array; short\n"
     "enumeration names allowed); prints each new id, or the errors for it on stderr.",
     1, 1, 1, Dash::kFirst, false,
     [](const Invocation& call) { return WriteEntities(call, &Transaction::InsertEntity); }},
    {"update", "FILE.json|-", "Updates the entities (with their ids) as insert inserts them.", 1, 1,
     1, Dash::kFirst, false,
     [](const Invocation& call) { return WriteEntities(call, &Transaction::UpdateEntity); }},
    {"delete", "ID...", "Deletes the entities; prints each id, or the errors for it on stderr.", 1,
     kMany, 1, Dash::kNone, false, DeleteCommand},
    {"upload", "LOCAL_PATH SERVER_PATH... [--parallel N]",
     "Inserts a file entity at each SERVER_PATH with the content of LOCAL_PATH (- for\n"
     "stdin), N at once (default: max_parallel_transfers); prints the new ids.",
     2, kMany, 2, Dash::kEven, true, UploadCommand},
    {"download", "ID LOCAL_PATH... [--parallel N]",
     "Writes each file entity's content to LOCAL_PATH (- for stdout), N at once.", 2, kMany, 2,
     Dash::kOdd, true, DownloadCommand},
    {"acl", "get ID... | acl set FILE.json|-",
     "Prints the entities' access-control lists as JSON, or stores those of FILE.json\n"
     "or stdin (one, or an array as acl get prints them) and prints their ids.",
     2, kMany, 1, Dash::kAclSet, false, AclCommand},
};

}  // namespace tarnwick::cli
