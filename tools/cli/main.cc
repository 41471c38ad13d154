// tarnwick-cli: runs one command against a server named in the client
// configuration file.
//
// Output contract, relied on by scripts:
//   - results go to stdout: entities as the wire JSON form, select results as
//     aligned columns, counts as a number, new or deleted ids one per line;
//     with --json every command prints one JSON document on one line instead;
//   - a failure is reported on stderr in exactly one line, starting with
//     "tarnwick-cli: " (a retrieval of several ids: one line per missing
//     id), and the exit status is the library's status code of the failure,
//     64 for wrong usage; warnings that the server attached to entities go to
//     stderr as well, one line each.

#include <google/protobuf/arena.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/json_util.h>

#include <unistd.h>

#include <boost/json.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "progress_bar.h"
#include "tarnwick/acl.h"
#include "tarnwick/acl_transaction.h"
#include "tarnwick/arena.h"
#include "tarnwick/call_settings.h"
#include "tarnwick/configuration_manager.h"
#include "tarnwick/connection.h"
#include "tarnwick/connection_manager.h"
#include "tarnwick/entity.h"
#include "tarnwick/exceptions.h"
#include "tarnwick/logging.h"
#include "tarnwick/logging_configuration.h"
#include "tarnwick/result_set.h"
#include "tarnwick/result_table.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction.h"
#include "tarnwick/transaction_status.h"
#include "tarnwick/utility.h"
#include "tarnwick/value.h"
#include "tarnwick/version.h"
#include "tarnwick/version_info.h"
#include "voskel/entity/v1/main.pb.h"

namespace {

using tarnwick::StatusCode;
using tarnwick::configuration::CallSettings;
using tarnwick::configuration::ConfigurationManager;
using tarnwick::connection::Connection;
using tarnwick::connection::ConnectionManager;
using tarnwick::entity::AbstractValue;
using tarnwick::entity::Entity;
using tarnwick::entity::Messages;
using tarnwick::entity::Role;
using tarnwick::transaction::ResultSet;
using tarnwick::transaction::ResultTable;
using tarnwick::transaction::Transaction;
using tarnwick::transaction::TransactionStatus;

// Apart from every status code of the library (1 to 38), as sysexits.h's
// EX_USAGE.
constexpr int kUsageExitCode = 64;

const char kHelp[] = R"(Usage: tarnwick-cli [OPTION...] COMMAND [ARGUMENT...]

Runs one command against a server named in the client configuration file
(the file that TARNWICK_CLIENT_CONFIGURATION names, else the first of
tarnwick_client.json, tarnwick-client.json, ... in the working directory
and in the home directory).

Commands:
  version                        print the server's version
  retrieve ID...                 print the entity as JSON (wire form); for
                                 several ids a JSON array, in the order given;
                                 each id not found is reported on stderr, the
                                 others are still printed
  query "QUERY"                  run one query: entities found (FIND) as a JSON
                                 array, a SELECT result as aligned columns,
                                 a COUNT result as a number
  insert FILE.json|-             insert the entities that FILE.json (or, for
                                 -, standard input) holds in the wire JSON
                                 form: one object or an array of them; print
                                 their new ids
  update FILE.json|-             update the entities (with their ids) that
                                 FILE.json or standard input holds, likewise;
                                 print their ids
  delete ID...                   delete the entities; print their ids
  upload LOCAL_PATH SERVER_PATH...
                                 insert a file entity at SERVER_PATH with the
                                 content of LOCAL_PATH, for each pair; print
                                 the new ids
  download ID LOCAL_PATH...      write the content of file entity ID to
                                 LOCAL_PATH (replacing what is there), for
                                 each pair
  acl get ID...                  print the access-control list of the entity as
                                 JSON (wire form); for several ids a JSON array
  acl set FILE.json|-            store the access-control list that FILE.json
                                 (or standard input, for -) holds in the wire
                                 JSON form, or an array of them as acl get
                                 prints it; print the ids of the entities
  help                           print this help

In the entity JSON, enumeration values may be given by their wire names
("ENTITY_ROLE_RECORD", "IMPORTANCE_OBLIGATORY", "ATOMIC_DATA_TYPE_DOUBLE")
or by their short names ("RECORD", "OBLIGATORY", "DOUBLE").

Options:
  --connection NAME              use the connection NAME of the configuration
                                 file instead of the default connection
  --json                         print the result as one JSON document on one
                                 line: entities as wire JSON objects in an
                                 array, a SELECT result as an array of objects
                                 (column name: value), a count as {"count": N},
                                 ids as [{"id": ...}], the version as an
                                 object, access-control lists as an array
  --parallel N                   upload or download up to N files at once
                                 (1 to 256; default: the connection entry's
                                 max_parallel_transfers, else 1)
  --quiet                        no progress bar (upload and download show one
                                 on stderr when it is a terminal)
  --version                      print the library's and the server's version
  --timeout SECONDS              end the command's calls after SECONDS (a
                                 decimal number; 0: no deadline) with status 4;
                                 replaces the connection's "timeout_ms"
  --retries N                    make a command that only reads (version,
                                 retrieve, query, download) up to N more times
                                 when the server cannot be reached; writes are
                                 never repeated
  -h, --help                     print this help and exit

Exit status:
  0   success
  1-38  the library's status code of the failure, for example
      4 a deadline expired (--timeout, "timeout_ms") or a transfer stalled,
      14 no connection to the server, 16 authentication failed,
      22 the server reported errors for an entity (retrieve: an id was not
      found), 23 and 24 problems with the client configuration, 21 a local
      error (unreadable file, bad JSON), 34 the local file to upload does
      not exist; 3 the server refused an argument (e.g. a query)
  64  wrong usage (no status code of the library is 64)
Errors are written to stderr in one line each.
)";

// Wrong command line: reported with a hint to --help, exit status 64.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failed operation: its exit status (a status code) and the text of the
// error line.
class Failure : public std::runtime_error {
 public:
  Failure(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// Folds line breaks so that every report stays on one line.
std::string OneLine(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  while (!text.empty() && text.back() == ' ') {
    text.pop_back();
  }
  return text;
}

// Throws a Failure for a status code that is an error (the result of a
// transaction building operation).
void Check(StatusCode code, const std::string& context = "") {
  if (tarnwick::IsError(code)) {
    throw Failure(code, context + tarnwick::get_status_description(code));
  }
}

// "entity ID: " for an entity with an id, nothing otherwise.
std::string EntityPrefix(const Entity& entity) {
  return entity.GetId().empty() ? std::string() : "entity " + entity.GetId() + ": ";
}

// All messages of one kind in the result set, each with its entity's id.
std::vector<std::string> CollectMessages(const ResultSet& result_set,
                                         const Messages& (Entity::*list)() const) {
  std::vector<std::string> texts;
  for (std::size_t index = 0; index < result_set.size(); ++index) {
    const Entity* entity = result_set.mutable_at(static_cast<int>(index));
    if (entity == nullptr) {
      continue;
    }
    const Messages& messages = (entity->*list)();
    for (int message = 0; message < messages.size(); ++message) {
      texts.push_back(EntityPrefix(*entity) + messages.mutable_at(message)->GetDescription());
    }
  }
  return texts;
}

std::string Join(const std::vector<std::string>& texts, const std::string& separator) {
  std::string joined;
  for (const std::string& text : texts) {
    if (!joined.empty()) {
      joined += separator;
    }
    joined += text;
  }
  return joined;
}

// Reports the server's warnings about the entities of a finished
// transaction on stderr, one line each.
void ReportWarnings(const Transaction& transaction) {
  for (const std::string& warning :
       CollectMessages(transaction.GetResultSet(), &Entity::GetWarnings)) {
    std::cerr << "tarnwick-cli: warning: " << OneLine(warning) << "\n";
  }
}

// Executes the transaction and waits for it; returns its final status. Only
// a refused start becomes a Failure here.
TransactionStatus Run(Transaction& transaction) {
  Check(transaction.ExecuteAsynchronously());
  return transaction.WaitForIt();
}

// Executes the transaction and waits for it. A failure becomes a Failure
// with the transaction's code; for code 22 the line names the errors the
// server attached to the entities, which say more than the status does.
// Warnings of a successful transaction go to stderr.
void Execute(Transaction& transaction) {
  const TransactionStatus status = Run(transaction);
  if (status.GetCode() == StatusCode::TRANSACTION_ERROR) {
    const std::vector<std::string> errors =
        CollectMessages(transaction.GetResultSet(), &Entity::GetErrors);
    throw Failure(status.GetCode(), errors.empty() ? status.GetDescription() : Join(errors, "; "));
  }
  if (status.IsError()) {
    throw Failure(status.GetCode(), status.GetDescription());
  }
  ReportWarnings(transaction);
}

// ---- Output ----------------------------------------------------------------

// The options that change how a command prints its result.
struct Options {
  bool json = false;
  bool quiet = false;
  // --parallel; 0: the connection's count.
  int parallel = 0;
};

// Prints one JSON document on one line.
void PrintJson(const boost::json::value& document) {
  std::cout << boost::json::serialize(document) << "\n";
}

// Prints the result of a command: `json` with --json, else `text` as is.
void Print(const Options& options, const std::function<boost::json::value()>& json,
           const std::function<std::string()>& text) {
  if (options.json) {
    PrintJson(json());
  } else {
    std::cout << text();
  }
}

// The entity as a JSON value (its wire JSON form).
boost::json::value EntityJson(const Entity& entity) {
  return boost::json::parse(entity.ToString());
}

// The JSON text of the entities: one object, or an array in the list form
// of the library (objects separated by ",\n").
std::string EntitiesAsJson(const std::vector<const Entity*>& entities, bool as_array) {
  if (!as_array && entities.size() == 1) {
    return entities[0]->ToString();
  }
  if (entities.empty()) {
    return "[]\n";
  }
  std::string text = "[\n";
  for (std::size_t index = 0; index < entities.size(); ++index) {
    text += entities[index]->ToString();
    if (index + 1 < entities.size()) {
      text.back() = ',';
      text += '\n';
    }
  }
  return text + "]\n";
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

// Prints entities: a JSON array with --json; otherwise one object, or an
// array when `as_array`.
void PrintEntities(const Options& options, const std::vector<const Entity*>& entities,
                   bool as_array) {
  Print(
      options,
      [&] {
        boost::json::array array;
        for (const Entity* entity : entities) {
          array.push_back(EntityJson(*entity));
        }
        return boost::json::value(std::move(array));
      },
      [&] { return EntitiesAsJson(entities, as_array); });
}

// Prints the id of every entity in the result set: one per line, or with
// --json as [{"id": ...}, ...].
void PrintIds(const Options& options, const ResultSet& result_set) {
  const std::vector<const Entity*> entities = EntitiesOf(result_set);
  Print(
      options,
      [&] {
        boost::json::array array;
        for (const Entity* entity : entities) {
          array.push_back(boost::json::object{{"id", entity->GetId()}});
        }
        return boost::json::value(std::move(array));
      },
      [&] {
        std::string text;
        for (const Entity* entity : entities) {
          text += entity->GetId() + "\n";
        }
        return text;
      });
}

// The shortest text that reads back as the same double.
std::string DoubleText(double number) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  return std::string(buffer, result.ptr);
}

// A value as table text: scalars as written, lists in brackets, null empty.
std::string ValueText(const AbstractValue& value) {
  if (value.IsNull()) {
    return "";
  }
  if (value.IsString()) {
    return value.GetAsString();
  }
  if (value.IsBool()) {
    return value.GetAsBool() ? "true" : "false";
  }
  if (value.IsInt64()) {
    return std::to_string(value.GetAsInt64());
  }
  if (value.IsDouble()) {
    return DoubleText(value.GetAsDouble());
  }
  if (value.IsVector()) {
    std::vector<std::string> elements;
    for (const auto& element : value.GetAsVector()) {
      elements.push_back(ValueText(element));
    }
    return "[" + Join(elements, ", ") + "]";
  }
  return "";
}

// A value as JSON: null, a string, a number, a boolean or an array.
boost::json::value ValueJson(const AbstractValue& value) {
  if (value.IsString()) {
    return boost::json::value(value.GetAsString());
  }
  if (value.IsBool()) {
    return boost::json::value(value.GetAsBool());
  }
  if (value.IsInt64()) {
    return boost::json::value(value.GetAsInt64());
  }
  if (value.IsDouble()) {
    return boost::json::value(value.GetAsDouble());
  }
  if (value.IsVector()) {
    boost::json::array elements;
    for (const auto& element : value.GetAsVector()) {
      elements.push_back(ValueJson(element));
    }
    return boost::json::value(std::move(elements));
  }
  return boost::json::value(nullptr);
}

std::vector<std::string> ColumnNames(const ResultTable& table) {
  std::vector<std::string> names;
  for (const auto& column : table.GetHeader()) {
    names.push_back(column.GetName());
  }
  return names;
}

// The table as aligned text: a header line, a rule, and one line per row;
// columns are left-aligned and separated by two blanks.
std::string TableText(const ResultTable& table) {
  const std::vector<std::string> names = ColumnNames(table);
  std::vector<std::vector<std::string>> lines{names, {}};
  for (const auto& row : table.GetRows()) {
    std::vector<std::string> cells;
    for (std::size_t column = 0; column < names.size(); ++column) {
      cells.push_back(OneLine(ValueText(row.GetValueAt(static_cast<int>(column)))));
    }
    lines.push_back(std::move(cells));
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
  std::string output;
  for (const auto& line : lines) {
    std::string text;
    for (std::size_t column = 0; column < line.size(); ++column) {
      text += line[column];
      if (column + 1 < line.size()) {
        text += std::string(widths[column] - line[column].size() + 2, ' ');
      }
    }
    output += OneLine(text) + "\n";
  }
  return output;
}

// The table as a JSON array with one object per row, its members in column
// order. A column name that occurs twice keeps its first cell, as a lookup
// by name does.
boost::json::value TableJson(const ResultTable& table) {
  const std::vector<std::string> names = ColumnNames(table);
  boost::json::array rows;
  for (const auto& row : table.GetRows()) {
    boost::json::object object;
    for (std::size_t column = 0; column < names.size(); ++column) {
      if (!object.contains(names[column])) {
        object[names[column]] = ValueJson(row.GetValueAt(static_cast<int>(column)));
      }
    }
    rows.push_back(std::move(object));
  }
  return boost::json::value(std::move(rows));
}

std::string VersionText(const tarnwick::info::VersionInfo& version) {
  std::string text = std::to_string(version.GetMajor()) + "." + std::to_string(version.GetMinor()) +
                     "." + std::to_string(version.GetPatch());
  if (!version.GetPreRelease().empty()) {
    text += "-" + version.GetPreRelease();
  }
  if (!version.GetBuild().empty()) {
    text += "+" + version.GetBuild();
  }
  return text;
}

boost::json::value VersionJson(const tarnwick::info::VersionInfo& version) {
  return boost::json::object{{"version", VersionText(version)},
                             {"major", version.GetMajor()},
                             {"minor", version.GetMinor()},
                             {"patch", version.GetPatch()},
                             {"pre_release", version.GetPreRelease()},
                             {"build", version.GetBuild()}};
}

std::string LibraryVersionText() {
  return std::to_string(tarnwick::LIBTARNWICK_VERSION_MAJOR) + "." +
         std::to_string(tarnwick::LIBTARNWICK_VERSION_MINOR) + "." +
         std::to_string(tarnwick::LIBTARNWICK_VERSION_PATCH);
}

// ---- Input -----------------------------------------------------------------

// The content of the file at `path`, or of standard input for "-".
std::string ReadInput(const std::string& path) {
  if (path == "-") {
    std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    if (std::cin.bad()) {
      throw Failure(StatusCode::GENERIC_ERROR, "cannot read standard input");
    }
    return text;
  }
  try {
    return tarnwick::utility::load_string_file(path);
  } catch (const std::exception&) {
    throw Failure(StatusCode::GENERIC_ERROR, "cannot read " + path);
  }
}

// Replaces, in `json` read as a message of type `descriptor`, every
// enumeration value given by its short name ("RECORD") with its wire name
// ("ENTITY_ROLE_RECORD"). A short name is a wire name without the prefix
// that the enumeration's UNSPECIFIED value carries. Anything else is left
// for the JSON parser to judge.
void ExpandShortEnumNames(boost::json::value& json,
                          const google::protobuf::Descriptor* descriptor) {
  using google::protobuf::FieldDescriptor;
  if (!json.is_object()) {
    return;
  }
  for (auto& member : json.as_object()) {
    const FieldDescriptor* field = nullptr;
    for (int i = 0; i < descriptor->field_count() && field == nullptr; ++i) {
      const FieldDescriptor* candidate = descriptor->field(i);
      if (member.key() == candidate->name() || member.key() == candidate->json_name()) {
        field = candidate;
      }
    }
    if (field == nullptr) {
      continue;
    }
    auto expand = [field](boost::json::value& element) {
      if (field->type() == FieldDescriptor::TYPE_MESSAGE) {
        ExpandShortEnumNames(element, field->message_type());
        return;
      }
      if (field->type() != FieldDescriptor::TYPE_ENUM || !element.is_string()) {
        return;
      }
      const google::protobuf::EnumDescriptor* type = field->enum_type();
      const std::string name(element.as_string());
      const std::string unspecified = type->value(0)->name();
      const std::string suffix = "UNSPECIFIED";
      if (type->FindValueByName(name) != nullptr || unspecified.size() <= suffix.size() ||
          unspecified.compare(unspecified.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return;
      }
      const std::string wire_name =
          unspecified.substr(0, unspecified.size() - suffix.size()) + name;
      if (type->FindValueByName(wire_name) != nullptr) {
        element = wire_name;
      }
    };
    if (member.value().is_array()) {
      for (auto& element : member.value().as_array()) {
        expand(element);
      }
    } else {
      expand(member.value());
    }
  }
}

// The entities that `path` (or standard input, for "-") holds in the wire
// JSON form: one object or an array of objects. Each views a message on
// the library's arena, like every other wire message.
std::vector<std::unique_ptr<Entity>> ReadEntities(const std::string& path) {
  const std::string source = path == "-" ? std::string("standard input") : path;
  const std::string text = ReadInput(path);
  boost::json::value document;
  try {
    document = boost::json::parse(text);
  } catch (const std::exception& error) {
    throw Failure(StatusCode::GENERIC_ERROR,
                  source + " does not hold an entity in JSON form: " + error.what());
  }
  std::vector<boost::json::value> items;
  if (document.is_array()) {
    items.assign(document.as_array().begin(), document.as_array().end());
  } else {
    items.push_back(document);
  }
  std::vector<std::unique_ptr<Entity>> entities;
  for (std::size_t index = 0; index < items.size(); ++index) {
    const std::string where =
        document.is_array() ? source + " (entity " + std::to_string(index + 1) + ")" : source;
    ExpandShortEnumNames(items[index], voskel::entity::v1::Entity::descriptor());
    auto* message = google::protobuf::Arena::CreateMessage<voskel::entity::v1::Entity>(
        tarnwick::utility::get_arena());
    const auto parsed =
        google::protobuf::util::JsonStringToMessage(boost::json::serialize(items[index]), message);
    if (!parsed.ok()) {
      throw Failure(StatusCode::GENERIC_ERROR,
                    where + " does not hold an entity in JSON form: " +
                        std::string(parsed.message().data(), parsed.message().size()));
    }
    entities.push_back(std::make_unique<Entity>(message));
  }
  if (entities.empty()) {
    throw Failure(StatusCode::GENERIC_ERROR, source + " holds no entity");
  }
  return entities;
}

// ---- Commands --------------------------------------------------------------

using Arguments = std::vector<std::string>;

// What a command works with. A command prints its result and returns the
// exit status (0), or throws a Failure.
struct Invocation {
  const Connection& connection;
  const Arguments& arguments;
  const Options& options;
};

int VersionCommand(const Invocation& call) {
  const auto& version = call.connection.RetrieveVersionInfo();
  Print(
      call.options, [&] { return VersionJson(version); },
      [&] { return VersionText(version) + "\n"; });
  return 0;
}

// --version: the library's version first (it needs no server), then the
// server's.
int VersionsCommand(const Invocation& call) {
  if (!call.options.json) {
    std::cout << "library " << LibraryVersionText() << "\n" << std::flush;
  }
  const auto& version = call.connection.RetrieveVersionInfo();
  Print(
      call.options,
      [&] {
        return boost::json::value(boost::json::object{
            {"library", boost::json::object{{"version", LibraryVersionText()},
                                            {"major", tarnwick::LIBTARNWICK_VERSION_MAJOR},
                                            {"minor", tarnwick::LIBTARNWICK_VERSION_MINOR},
                                            {"patch", tarnwick::LIBTARNWICK_VERSION_PATCH}}},
            {"server", VersionJson(version)}});
      },
      [&] { return "server " + VersionText(version) + "\n"; });
  return 0;
}

// Prints the entities found; each id that the server answered with errors
// (typically "Entity does not exist") gets its own line on stderr and makes
// the exit status 22.
int RetrieveCommand(const Invocation& call) {
  auto transaction = call.connection.CreateTransaction();
  for (const std::string& id : call.arguments) {
    Check(transaction->RetrieveById(id));
  }
  const TransactionStatus status = Run(*transaction);
  if (status.IsError() && status.GetCode() != StatusCode::TRANSACTION_ERROR) {
    throw Failure(status.GetCode(), status.GetDescription());
  }
  std::vector<const Entity*> found;
  std::vector<std::string> missing;
  for (const Entity* entity : EntitiesOf(transaction->GetResultSet())) {
    if (entity->GetErrors().size() == 0) {
      found.push_back(entity);
      continue;
    }
    std::vector<std::string> errors;
    for (int index = 0; index < entity->GetErrors().size(); ++index) {
      errors.push_back(entity->GetErrors().mutable_at(index)->GetDescription());
    }
    missing.push_back(EntityPrefix(*entity) + Join(errors, "; "));
  }
  if (!found.empty() || call.options.json) {
    PrintEntities(call.options, found, call.arguments.size() > 1);
  }
  ReportWarnings(*transaction);
  if (status.GetCode() == StatusCode::TRANSACTION_ERROR) {
    if (missing.empty()) {
      throw Failure(status.GetCode(), status.GetDescription());
    }
    std::cout.flush();
    for (const std::string& text : missing) {
      std::cerr << "tarnwick-cli: retrieve failed (status " << status.GetCode()
                << "): " << OneLine(text) << "\n";
    }
    return status.GetCode();
  }
  return 0;
}

int QueryCommand(const Invocation& call) {
  auto transaction = call.connection.CreateTransaction();
  Check(transaction->Query(call.arguments[0]));
  Execute(*transaction);
  const long count = transaction->GetCountResult();
  const ResultTable& table = transaction->GetResultTable();
  if (count >= 0) {
    Print(
        call.options,
        [&] {
          return boost::json::value(boost::json::object{{"count", count}});
        },
        [&] { return std::to_string(count) + "\n"; });
  } else if (table.GetHeader().size() > 0) {
    Print(
        call.options, [&] { return TableJson(table); }, [&] { return TableText(table); });
  } else {
    PrintEntities(call.options, EntitiesOf(transaction->GetResultSet()), true);
  }
  return 0;
}

// insert and update: every entity of the file in one transaction.
int WriteCommand(const Invocation& call, StatusCode (Transaction::*add)(Entity*)) {
  const std::vector<std::unique_ptr<Entity>> entities = ReadEntities(call.arguments[0]);
  auto transaction = call.connection.CreateTransaction();
  for (std::size_t index = 0; index < entities.size(); ++index) {
    Check((transaction.get()->*add)(entities[index].get()),
          entities.size() > 1 ? "entity " + std::to_string(index + 1) + ": " : "");
  }
  Execute(*transaction);
  PrintIds(call.options, transaction->GetResultSet());
  return 0;
}

int InsertCommand(const Invocation& call) { return WriteCommand(call, &Transaction::InsertEntity); }

int UpdateCommand(const Invocation& call) { return WriteCommand(call, &Transaction::UpdateEntity); }

int DeleteCommand(const Invocation& call) {
  auto transaction = call.connection.CreateTransaction();
  for (const std::string& id : call.arguments) {
    Check(transaction->DeleteById(id));
  }
  Execute(*transaction);
  PrintIds(call.options, transaction->GetResultSet());
  return 0;
}

// The arguments of upload and download come in pairs.
void RequirePairs(const Arguments& arguments, const char* usage) {
  if (arguments.size() % 2 != 0) {
    throw UsageError(std::string("wrong number of arguments; usage: tarnwick-cli ") + usage);
  }
}

// Executes a transaction that moves `files` files, with the parallelism of
// the options and, when stderr is a terminal and --quiet is not given, a
// progress bar there.
void ExecuteTransfers(Transaction& transaction, const Options& options, std::size_t files) {
  if (options.parallel > 0) {
    Check(transaction.SetMaxParallelTransfers(options.parallel));
  }
  std::optional<tarnwick::cli::ProgressBar> bar;
  if (!options.quiet && isatty(STDERR_FILENO) == 1) {
    bar.emplace(std::cerr, files);
    Check(transaction.SetProgressCallback(bar->Callback()));
  }
  try {
    Execute(transaction);
  } catch (...) {
    if (bar) {
      bar->Finish();
    }
    throw;
  }
  if (bar) {
    bar->Finish();
  }
}

int UploadCommand(const Invocation& call) {
  RequirePairs(call.arguments, "upload LOCAL_PATH SERVER_PATH...");
  auto transaction = call.connection.CreateTransaction();
  for (std::size_t pair = 0; pair < call.arguments.size(); pair += 2) {
    const std::string& local_path = call.arguments[pair];
    const std::string& server_path = call.arguments[pair + 1];
    Entity file;
    file.SetRole(Role::FILE);
    const std::string name = std::filesystem::path(server_path).filename().string();
    file.SetName(name.empty() ? server_path : name);
    file.SetFilePath(server_path);
    Check(file.SetLocalPath(local_path), local_path + ": ");
    Check(transaction->InsertEntity(&file));
  }
  ExecuteTransfers(*transaction, call.options, call.arguments.size() / 2);
  PrintIds(call.options, transaction->GetResultSet());
  return 0;
}

int DownloadCommand(const Invocation& call) {
  RequirePairs(call.arguments, "download ID LOCAL_PATH...");
  auto transaction = call.connection.CreateTransaction();
  for (std::size_t pair = 0; pair < call.arguments.size(); pair += 2) {
    Check(transaction->RetrieveAndDownloadFileById(call.arguments[pair], call.arguments[pair + 1]));
  }
  ExecuteTransfers(*transaction, call.options, call.arguments.size() / 2);
  const ResultSet& result_set = transaction->GetResultSet();
  for (std::size_t pair = 0; pair < call.arguments.size(); pair += 2) {
    const std::string& id = call.arguments[pair];
    const auto index = static_cast<int>(pair / 2);
    if (static_cast<std::size_t>(index) >= result_set.size() ||
        result_set.at(index).GetRole() != Role::FILE) {
      throw Failure(StatusCode::ENTITY_IS_NOT_A_FILE, "entity " + id + " is not a file entity");
    }
  }
  if (call.options.json) {
    boost::json::array downloads;
    for (std::size_t pair = 0; pair < call.arguments.size(); pair += 2) {
      const std::string& local_path = call.arguments[pair + 1];
      std::error_code error;
      const auto size = std::filesystem::file_size(local_path, error);
      downloads.push_back(boost::json::object{
          {"id", call.arguments[pair]},
          {"path", local_path},
          {"size", error ? boost::json::value(nullptr)
                         : boost::json::value(static_cast<std::uint64_t>(size))}});
    }
    // One file: the object itself, as before several could be given.
    PrintJson(downloads.size() == 1 ? downloads[0] : boost::json::value(downloads));
  }
  return 0;
}

// Runs the ACL transaction and waits for it; a failure becomes a Failure
// with its code and the status text (with the server's message).
void Execute(tarnwick::transaction::AclTransaction& transaction) {
  Check(transaction.ExecuteAsynchronously());
  const TransactionStatus status = transaction.WaitForIt();
  if (status.IsError()) {
    throw Failure(status.GetCode(), status.GetDescription());
  }
}

// The access-control lists that `json` holds: one list (a JSON object) or an
// array of them. `source` names the input in the error.
std::vector<tarnwick::acl::Acl> ParseAcls(const std::string& json, const std::string& source) {
  const auto first = json.find_first_not_of(" \t\r\n");
  const bool array = first != std::string::npos && json[first] == '[';
  voskel::entity::v1::MultiUpdateEntityACLRequest lists;
  const auto parsed =
      array ? google::protobuf::util::JsonStringToMessage("{\"acls\": " + json + "}", &lists)
            : google::protobuf::util::JsonStringToMessage(json, lists.add_acls());
  if (!parsed.ok()) {
    throw Failure(StatusCode::GENERIC_ERROR,
                  source + " does not hold an access-control list in JSON form: " +
                      std::string(parsed.message().data(), parsed.message().size()));
  }
  std::vector<tarnwick::acl::Acl> acls;
  for (voskel::entity::v1::EntityACL& message : *lists.mutable_acls()) {
    auto own = std::make_unique<voskel::entity::v1::EntityACL>();
    own->Swap(&message);
    acls.emplace_back(std::move(own));
  }
  return acls;
}

// acl get ID... | acl set FILE.json|-
int AclCommand(const Invocation& call) {
  const Arguments& arguments = call.arguments;
  const std::string& action = arguments[0];
  auto transaction = call.connection.CreateAclTransaction();
  if (action == "get") {
    Check(transaction->RetrieveAcls(arguments.begin() + 1, arguments.end()));
    Execute(*transaction);
    const std::vector<tarnwick::acl::Acl>& acls = transaction->GetAcls();
    Print(
        call.options,
        [&] {
          boost::json::array array;
          for (const tarnwick::acl::Acl& acl : acls) {
            array.push_back(boost::json::parse(acl.ToString()));
          }
          return boost::json::value(std::move(array));
        },
        [&] {
          if (arguments.size() == 2 && acls.size() == 1) {
            return acls[0].ToString();
          }
          // The list form of the library: objects separated by ",\n".
          std::string text = "[\n";
          for (std::size_t index = 0; index < acls.size(); ++index) {
            text += acls[index].ToString();
            if (index + 1 < acls.size()) {
              text.back() = ',';
              text += '\n';
            }
          }
          return acls.empty() ? std::string("[]\n") : text + "]\n";
        });
  } else if (action == "set" && arguments.size() == 2) {
    const std::string& path = arguments[1];
    const std::vector<tarnwick::acl::Acl> acls =
        ParseAcls(ReadInput(path), path == "-" ? std::string("standard input") : path);
    for (const tarnwick::acl::Acl& acl : acls) {
      Check(transaction->UpdateAcl(acl));
    }
    if (!acls.empty()) {
      Execute(*transaction);
    }
    Print(
        call.options,
        [&] {
          boost::json::array array;
          for (const tarnwick::acl::Acl& acl : acls) {
            array.push_back(boost::json::object{{"id", acl.GetEntityId()}});
          }
          return boost::json::value(std::move(array));
        },
        [&] {
          std::string text;
          for (const tarnwick::acl::Acl& acl : acls) {
            text += acl.GetEntityId() + "\n";
          }
          return text;
        });
  } else {
    throw UsageError("usage: tarnwick-cli acl get ID... | tarnwick-cli acl set FILE.json|-");
  }
  return 0;
}

struct Command {
  const char* name;
  const char* arguments;  // as shown in the usage line
  std::size_t min_arguments;
  std::size_t max_arguments;
  std::function<int(const Invocation&)> run;
};

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"version", "", 0, 0, VersionCommand},
      {"retrieve", " ID...", 1, SIZE_MAX, RetrieveCommand},
      {"query", " \"QUERY\"", 1, 1, QueryCommand},
      {"insert", " FILE.json|-", 1, 1, InsertCommand},
      {"update", " FILE.json|-", 1, 1, UpdateCommand},
      {"delete", " ID...", 1, SIZE_MAX, DeleteCommand},
      {"upload", " LOCAL_PATH SERVER_PATH...", 2, SIZE_MAX, UploadCommand},
      {"download", " ID LOCAL_PATH...", 2, SIZE_MAX, DownloadCommand},
      {"acl", " get ID... | tarnwick-cli acl set FILE.json|-", 2, SIZE_MAX, AclCommand},
  };
  return commands;
}

// The command that --version stands for.
const Command& VersionsCommandEntry() {
  static const Command command{"--version", "", 0, 0, VersionsCommand};
  return command;
}

struct CommandLine {
  bool help = false;
  // The connection named with --connection; the default one when absent.
  std::optional<std::string> connection_name;
  Options options;
  // --timeout and --retries; the connection's own settings when absent.
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<int> retries;
  const Command* command = nullptr;
  Arguments arguments;
};

// SECONDS as a decimal number of 0 or more, to the millisecond.
std::chrono::milliseconds ParseTimeout(const std::string& text) {
  double seconds = -1;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, seconds);
  if (text.empty() || result.ec != std::errc() || result.ptr != end || !(seconds >= 0) ||
      seconds > 1e9) {
    throw UsageError("--timeout needs a number of seconds, got '" + text + "'");
  }
  return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000 + 0.5));
}

int ParseRetries(const std::string& text) {
  int retries = -1;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, retries);
  if (text.empty() || result.ec != std::errc() || result.ptr != end || retries < 0 ||
      retries > 100) {
    throw UsageError("--retries needs a whole number from 0 to 100, got '" + text + "'");
  }
  return retries;
}

// The connection of the command: the connection manager's when no call
// setting is given on the command line, else one made from the connection's
// configuration with those settings.
std::shared_ptr<Connection> OpenConnection(const CommandLine& line) {
  if (!line.timeout && !line.retries) {
    // The manager keeps the connection for the rest of the process.
    return line.connection_name ? ConnectionManager::GetConnection(*line.connection_name)
                                : ConnectionManager::GetDefaultConnection();
  }
  const std::string name = line.connection_name ? *line.connection_name
                                                : ConfigurationManager::GetDefaultConnectionName();
  const auto configuration = ConfigurationManager::GetConnectionConfiguration(name);
  CallSettings settings = configuration->GetCallSettings();
  if (line.timeout) {
    settings.timeout = *line.timeout;
  }
  if (line.retries) {
    settings.retry.max_attempts = *line.retries + 1;
  }
  configuration->SetCallSettings(settings);
  return std::make_shared<Connection>(*configuration);
}

CommandLine Parse(const Arguments& words) {
  CommandLine line;
  std::size_t index = 0;
  for (; index < words.size(); ++index) {
    const std::string& word = words[index];
    if (word == "-h" || word == "--help") {
      line.help = true;
      return line;
    }
    // Options with a value: "--name VALUE" or "--name=VALUE".
    const auto value_of = [&](const char* name) -> std::optional<std::string> {
      const std::string option(name);
      if (word == option) {
        if (index + 1 == words.size()) {
          throw UsageError(option + " needs a value");
        }
        return words[++index];
      }
      if (word.rfind(option + "=", 0) == 0) {
        return word.substr(option.size() + 1);
      }
      return std::nullopt;
    };
    if (auto timeout = value_of("--timeout")) {
      line.timeout = ParseTimeout(*timeout);
      continue;
    }
    if (auto retries = value_of("--retries")) {
      line.retries = ParseRetries(*retries);
      continue;
    }
    if (word == "--connection") {
      if (index + 1 == words.size()) {
        throw UsageError("--connection needs a NAME");
      }
      line.connection_name = words[++index];
    } else if (word.rfind("--connection=", 0) == 0) {
      line.connection_name = word.substr(sizeof("--connection=") - 1);
    } else if (word == "--json") {
      line.options.json = true;
    } else if (word == "--quiet") {
      line.options.quiet = true;
    } else if (word == "--parallel" || word.rfind("--parallel=", 0) == 0) {
      std::string count;
      if (word == "--parallel") {
        if (index + 1 == words.size()) {
          throw UsageError("--parallel needs a number N from 1 to 256");
        }
        count = words[++index];
      } else {
        count = word.substr(sizeof("--parallel=") - 1);
      }
      int parsed = 0;
      const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), parsed);
      if (error != std::errc() || end != count.data() + count.size() || parsed < 1 ||
          parsed > Transaction::kMaxParallelTransfers) {
        throw UsageError("--parallel needs a number N from 1 to 256, got '" + count + "'");
      }
      line.options.parallel = parsed;
    } else if (word == "--version") {
      line.command = &VersionsCommandEntry();
    } else if (word == "--") {
      ++index;
      break;
    } else if (word.size() > 1 && word[0] == '-') {
      throw UsageError("unknown option '" + word + "'");
    } else {
      break;
    }
  }
  if (line.connection_name && line.connection_name->empty()) {
    throw UsageError("--connection needs a NAME");
  }
  if (line.command != nullptr) {
    if (index != words.size()) {
      throw UsageError("--version takes no command");
    }
    return line;
  }
  if (index == words.size()) {
    throw UsageError("no command given");
  }
  const std::string& name = words[index];
  if (name == "help") {
    line.help = true;
    return line;
  }
  for (const Command& command : Commands()) {
    if (name == command.name) {
      line.command = &command;
    }
  }
  if (line.command == nullptr) {
    throw UsageError("unknown command '" + name + "'");
  }
  line.arguments.assign(words.begin() + static_cast<std::ptrdiff_t>(index) + 1, words.end());
  if (line.arguments.size() < line.command->min_arguments ||
      line.arguments.size() > line.command->max_arguments) {
    throw UsageError(std::string("wrong number of arguments; usage: tarnwick-cli ") +
                     line.command->name + line.command->arguments);
  }
  return line;
}

// The exit status for a status code: the code itself, which fits an exit
// status for every code the library reports (1 to 38); anything else that
// is no success becomes GENERIC_ERROR, never 0 or the usage status.
int ExitStatus(int code) {
  if (code > 0 && code < kUsageExitCode) {
    return code;
  }
  return StatusCode::GENERIC_ERROR;
}

}  // namespace

int main(int argc, char** argv) {
  std::string context = "tarnwick-cli: ";
  try {
    // The program reports each failure in its own line. Without a logging
    // set-up in the client configuration file the library's default console
    // sink would print its record of the same failure as a second line, so
    // the library's records then go nowhere; a configured set-up is kept.
    if (!ConfigurationManager::HasLoggingConfiguration()) {
      tarnwick::logging::initialize_logging(
          tarnwick::logging::LoggingConfiguration(tarnwick::logging::TARNWICK_LOG_LEVEL_OFF));
    }
    const CommandLine line = Parse(Arguments(argv + 1, argv + argc));
    if (line.help) {
      std::cout << kHelp;
      return 0;
    }
    context +=
        std::string(line.command == &VersionsCommandEntry() ? "version" : line.command->name) +
        " failed";
    const std::shared_ptr<Connection> connection = OpenConnection(line);
    const int status = line.command->run(Invocation{*connection, line.arguments, line.options});
    std::cout.flush();
    if (!std::cout) {
      return StatusCode::GENERIC_ERROR;
    }
    return status == 0 ? 0 : ExitStatus(status);
  } catch (const UsageError& error) {
    std::cerr << "tarnwick-cli: " << OneLine(error.what()) << " (see tarnwick-cli --help)\n";
    return kUsageExitCode;
  } catch (const Failure& error) {
    std::cout.flush();
    std::cerr << context << " (status " << error.code() << "): " << OneLine(error.what()) << "\n";
    return ExitStatus(error.code());
  } catch (const tarnwick::exceptions::Exception& error) {
    std::cout.flush();
    const int code = error.GetCode() > 0 ? error.GetCode() : StatusCode::GENERIC_ERROR;
    std::cerr << context << " (status " << code << "): " << OneLine(error.what()) << "\n";
    return ExitStatus(code);
  } catch (const std::exception& error) {
    std::cout.flush();
    std::cerr << context << " (status " << StatusCode::GENERIC_ERROR
              << "): " << OneLine(error.what()) << "\n";
    return StatusCode::GENERIC_ERROR;
  }
}
