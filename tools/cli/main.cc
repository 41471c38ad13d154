// tarnwick-cli: runs one command against a server named in the client
// configuration file.
//
// Output contract, relied on by scripts:
//   - results go to stdout: entities as the wire JSON form, select results as
//     aligned columns, counts as a number, new or deleted ids one per line;
//   - a failure is reported on stderr in exactly one line, starting with
//     "tarnwick-cli: ", and the exit status is the library's status code of
//     the failure (2 for wrong usage); warnings that the server attached to
//     entities go to stderr as well, one line each.

#include <google/protobuf/arena.h>
#include <google/protobuf/util/json_util.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tarnwick/acl.h"
#include "tarnwick/acl_transaction.h"
#include "tarnwick/arena.h"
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
#include "tarnwick/version_info.h"
#include "voskel/entity/v1/main.pb.h"

namespace {

using tarnwick::StatusCode;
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

constexpr int kUsageExitCode = 2;

const char kHelp[] = R"(Usage: tarnwick-cli [--connection NAME] COMMAND [ARGUMENT...]

Runs one command against a server named in the client configuration file
(the file that TARNWICK_CLIENT_CONFIGURATION names, else the first of
tarnwick_client.json, tarnwick-client.json, ... in the working directory
and in the home directory).

Commands:
  version                        print the server's version
  retrieve ID...                 print the entity as JSON (wire form); for
                                 several ids a JSON array, in the order given
  query "QUERY"                  run one query: entities found (FIND) as a JSON
                                 array, a SELECT result as aligned columns,
                                 a COUNT result as a number
  insert FILE.json               insert the entity that FILE.json holds in the
                                 wire JSON form; print its new id
  delete ID...                   delete the entities; print their ids
  upload LOCAL_PATH SERVER_PATH  insert a file entity at SERVER_PATH with the
                                 content of LOCAL_PATH; print its new id
  download ID LOCAL_PATH         write the content of file entity ID to
                                 LOCAL_PATH (replacing what is there)
  acl get ID...                  print the access-control list of the entity as
                                 JSON (wire form); for several ids a JSON array
  acl set FILE.json|-            store the access-control list that FILE.json
                                 (or standard input, for -) holds in the wire
                                 JSON form, or an array of them as acl get
                                 prints it; print the ids of the entities
  help                           print this help

Options:
  --connection NAME              use the connection NAME of the configuration
                                 file instead of the default connection
  -h, --help                     print this help and exit

Exit status:
  0   success
  2   wrong usage (also gRPC code 2, UNKNOWN, from a server: rare)
  N   otherwise the library's status code of the failure, for example
      14 no connection to the server, 16 authentication failed,
      22 the server reported errors for an entity, 23 and 24 problems with
      the client configuration, 21 a local error (unreadable file, bad JSON),
      34 the local file to upload does not exist.
Errors are written to stderr in one line.
)";

// Wrong command line: reported with a hint to --help, exit status 2.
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

// Executes the transaction and waits for it. A failure becomes a Failure
// with the transaction's code; for code 22 the line names the errors the
// server attached to the entities, which say more than the status does.
// Warnings of a successful transaction go to stderr.
void Execute(Transaction& transaction) {
  Check(transaction.ExecuteAsynchronously());
  const TransactionStatus status = transaction.WaitForIt();
  if (status.GetCode() == StatusCode::TRANSACTION_ERROR) {
    const std::vector<std::string> errors =
        CollectMessages(transaction.GetResultSet(), &Entity::GetErrors);
    throw Failure(status.GetCode(), errors.empty() ? status.GetDescription() : Join(errors, "; "));
  }
  if (status.IsError()) {
    throw Failure(status.GetCode(), status.GetDescription());
  }
  for (const std::string& warning :
       CollectMessages(transaction.GetResultSet(), &Entity::GetWarnings)) {
    std::cerr << "tarnwick-cli: warning: " << OneLine(warning) << "\n";
  }
}

// The JSON text of the entities: one object, or an array in the list form
// of the library (objects separated by ",\n").
std::string EntitiesAsJson(const ResultSet& result_set, bool as_array) {
  if (!as_array && result_set.size() == 1) {
    return result_set.at(0).ToString();
  }
  if (result_set.size() == 0) {
    return "[]\n";
  }
  std::string text = "[\n";
  for (std::size_t index = 0; index < result_set.size(); ++index) {
    text += result_set.at(static_cast<int>(index)).ToString();
    if (index + 1 < result_set.size()) {
      text.back() = ',';
      text += '\n';
    }
  }
  return text + "]\n";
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
    // The shortest text that reads back as the same double.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value.GetAsDouble());
    return std::string(buffer, result.ptr);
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

// Prints the table with a header line, a rule, and one line per row; columns
// are left-aligned and separated by two blanks.
void PrintTable(const ResultTable& table) {
  std::vector<std::string> names;
  for (const auto& column : table.GetHeader()) {
    names.push_back(column.GetName());
  }
  std::vector<std::vector<std::string>> lines{names, {}};
  for (const auto& row : table.GetRows()) {
    std::vector<std::string> cells;
    for (const std::string& name : names) {
      cells.push_back(OneLine(ValueText(row.GetValue(name))));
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
  for (const auto& line : lines) {
    std::string text;
    for (std::size_t column = 0; column < line.size(); ++column) {
      text += line[column];
      if (column + 1 < line.size()) {
        text += std::string(widths[column] - line[column].size() + 2, ' ');
      }
    }
    std::cout << OneLine(text) << "\n";
  }
}

std::string ReadLocalFile(const std::string& path) {
  try {
    return tarnwick::utility::load_string_file(path);
  } catch (const std::exception&) {
    throw Failure(StatusCode::GENERIC_ERROR, "cannot read " + path);
  }
}

using Arguments = std::vector<std::string>;

void VersionCommand(const Connection& connection, const Arguments&) {
  const auto& version = connection.RetrieveVersionInfo();
  std::cout << version.GetMajor() << "." << version.GetMinor() << "." << version.GetPatch();
  if (!version.GetPreRelease().empty()) {
    std::cout << "-" << version.GetPreRelease();
  }
  if (!version.GetBuild().empty()) {
    std::cout << "+" << version.GetBuild();
  }
  std::cout << "\n";
}

void RetrieveCommand(const Connection& connection, const Arguments& ids) {
  auto transaction = connection.CreateTransaction();
  for (const std::string& id : ids) {
    Check(transaction->RetrieveById(id));
  }
  Execute(*transaction);
  std::cout << EntitiesAsJson(transaction->GetResultSet(), ids.size() > 1);
}

void QueryCommand(const Connection& connection, const Arguments& arguments) {
  auto transaction = connection.CreateTransaction();
  Check(transaction->Query(arguments[0]));
  Execute(*transaction);
  if (transaction->GetCountResult() >= 0) {
    std::cout << transaction->GetCountResult() << "\n";
  } else if (transaction->GetResultTable().GetHeader().size() > 0) {
    PrintTable(transaction->GetResultTable());
  } else {
    std::cout << EntitiesAsJson(transaction->GetResultSet(), true);
  }
}

// Prints the id of every entity in the result set, one per line.
void PrintIds(const ResultSet& result_set) {
  for (const Entity& entity : result_set) {
    std::cout << entity.GetId() << "\n";
  }
}

void InsertCommand(const Connection& connection, const Arguments& arguments) {
  const std::string& path = arguments[0];
  const std::string json = ReadLocalFile(path);
  // The entity views the message, so the message lives on the library's
  // arena like every other wire message.
  auto* message = google::protobuf::Arena::CreateMessage<voskel::entity::v1::Entity>(
      tarnwick::utility::get_arena());
  const auto parsed = google::protobuf::util::JsonStringToMessage(json, message);
  if (!parsed.ok()) {
    throw Failure(StatusCode::GENERIC_ERROR,
                  path + " does not hold an entity in JSON form: " +
                      std::string(parsed.message().data(), parsed.message().size()));
  }
  Entity entity(message);
  auto transaction = connection.CreateTransaction();
  Check(transaction->InsertEntity(&entity));
  Execute(*transaction);
  PrintIds(transaction->GetResultSet());
}

void DeleteCommand(const Connection& connection, const Arguments& ids) {
  auto transaction = connection.CreateTransaction();
  for (const std::string& id : ids) {
    Check(transaction->DeleteById(id));
  }
  Execute(*transaction);
  PrintIds(transaction->GetResultSet());
}

void UploadCommand(const Connection& connection, const Arguments& arguments) {
  const std::string& local_path = arguments[0];
  const std::string& server_path = arguments[1];
  Entity file;
  file.SetRole(Role::FILE);
  const std::string name = std::filesystem::path(server_path).filename().string();
  file.SetName(name.empty() ? server_path : name);
  file.SetFilePath(server_path);
  Check(file.SetLocalPath(local_path), local_path + ": ");
  auto transaction = connection.CreateTransaction();
  Check(transaction->InsertEntity(&file));
  Execute(*transaction);
  PrintIds(transaction->GetResultSet());
}

void DownloadCommand(const Connection& connection, const Arguments& arguments) {
  const std::string& id = arguments[0];
  auto transaction = connection.CreateTransaction();
  Check(transaction->RetrieveAndDownloadFileById(id, arguments[1]));
  Execute(*transaction);
  const ResultSet& result_set = transaction->GetResultSet();
  if (result_set.size() != 1 || result_set.at(0).GetRole() != Role::FILE) {
    throw Failure(StatusCode::ENTITY_IS_NOT_A_FILE, "entity " + id + " is not a file entity");
  }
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
void AclCommand(const Connection& connection, const Arguments& arguments) {
  const std::string& action = arguments[0];
  auto transaction = connection.CreateAclTransaction();
  if (action == "get") {
    Check(transaction->RetrieveAcls(arguments.begin() + 1, arguments.end()));
    Execute(*transaction);
    const std::vector<tarnwick::acl::Acl>& acls = transaction->GetAcls();
    if (arguments.size() == 2 && acls.size() == 1) {
      std::cout << acls[0].ToString();
      return;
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
    std::cout << (acls.empty() ? std::string("[]\n") : text + "]\n");
  } else if (action == "set" && arguments.size() == 2) {
    const std::string& path = arguments[1];
    std::string json;
    if (path == "-") {
      std::ostringstream input;
      input << std::cin.rdbuf();
      json = input.str();
    } else {
      json = ReadLocalFile(path);
    }
    const std::vector<tarnwick::acl::Acl> acls =
        ParseAcls(json, path == "-" ? std::string("standard input") : path);
    for (const tarnwick::acl::Acl& acl : acls) {
      Check(transaction->UpdateAcl(acl));
    }
    if (!acls.empty()) {
      Execute(*transaction);
    }
    for (const tarnwick::acl::Acl& acl : acls) {
      std::cout << acl.GetEntityId() << "\n";
    }
  } else {
    throw UsageError("usage: tarnwick-cli acl get ID... | tarnwick-cli acl set FILE.json|-");
  }
}

struct Command {
  const char* name;
  const char* arguments;  // as shown in the usage line
  std::size_t min_arguments;
  std::size_t max_arguments;
  std::function<void(const Connection&, const Arguments&)> run;
};

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"version", "", 0, 0, VersionCommand},
      {"retrieve", " ID...", 1, SIZE_MAX, RetrieveCommand},
      {"query", " \"QUERY\"", 1, 1, QueryCommand},
      {"insert", " FILE.json", 1, 1, InsertCommand},
      {"delete", " ID...", 1, SIZE_MAX, DeleteCommand},
      {"upload", " LOCAL_PATH SERVER_PATH", 2, 2, UploadCommand},
      {"download", " ID LOCAL_PATH", 2, 2, DownloadCommand},
      {"acl", " get ID... | tarnwick-cli acl set FILE.json|-", 2, SIZE_MAX, AclCommand},
  };
  return commands;
}

struct CommandLine {
  bool help = false;
  // The connection named with --connection; the default one when absent.
  std::optional<std::string> connection_name;
  const Command* command = nullptr;
  Arguments arguments;
};

CommandLine Parse(const Arguments& words) {
  CommandLine line;
  std::size_t index = 0;
  for (; index < words.size(); ++index) {
    const std::string& word = words[index];
    if (word == "-h" || word == "--help") {
      line.help = true;
      return line;
    }
    if (word == "--connection") {
      if (index + 1 == words.size()) {
        throw UsageError("--connection needs a NAME");
      }
      line.connection_name = words[++index];
    } else if (word.rfind("--connection=", 0) == 0) {
      line.connection_name = word.substr(sizeof("--connection=") - 1);
    } else if (word == "--") {
      ++index;
      break;
    } else if (word.size() > 1 && word[0] == '-') {
      throw UsageError("unknown option '" + word + "'");
    } else {
      break;
    }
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
  if (line.connection_name && line.connection_name->empty()) {
    throw UsageError("--connection needs a NAME");
  }
  return line;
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
    context += std::string(line.command->name) + " failed";
    // The manager keeps the connection for the rest of the process.
    const std::shared_ptr<Connection>& connection =
        line.connection_name ? ConnectionManager::GetConnection(*line.connection_name)
                             : ConnectionManager::GetDefaultConnection();
    line.command->run(*connection, line.arguments);
    std::cout.flush();
    return std::cout ? 0 : static_cast<int>(StatusCode::GENERIC_ERROR);
  } catch (const UsageError& error) {
    std::cerr << "tarnwick-cli: " << OneLine(error.what()) << " (see tarnwick-cli --help)\n";
    return kUsageExitCode;
  } catch (const Failure& error) {
    std::cerr << context << " (status " << error.code() << "): " << OneLine(error.what()) << "\n";
    return error.code();
  } catch (const tarnwick::exceptions::Exception& error) {
    const int code = error.GetCode() > 0 ? error.GetCode() : StatusCode::GENERIC_ERROR;
    std::cerr << context << " (status " << code << "): " << OneLine(error.what()) << "\n";
    return code;
  } catch (const std::exception& error) {
    std::cerr << context << " (status " << StatusCode::GENERIC_ERROR
              << "): " << OneLine(error.what()) << "\n";
    return StatusCode::GENERIC_ERROR;
  }
}
