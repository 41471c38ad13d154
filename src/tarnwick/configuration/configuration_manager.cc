#include "tarnwick/configuration_manager.h"

#include <boost/json.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include "tarnwick/arena.h"
#include "tarnwick/configuration/configuration_functions.h"
#include "tarnwick/configuration/configuration_values.h"
#include "tarnwick/connection_manager.h"
#include "tarnwick/exceptions.h"
#include "tarnwick/logging.h"
#include "tarnwick/utility/path_exists.h"

namespace tarnwick::configuration {

using tarnwick::exceptions::ConfigurationError;
using tarnwick::logging::LoggerOutputStream;
using tarnwick::logging::TARNWICK_LOG_CHANNEL_CONFIGURATION;

namespace {

// The candidates of the client configuration file, in the order of the
// search. The first is the value of the environment variable it names; in
// all others a "$HOME" element is the home directory and every other element
// is literal (the tenth is a file named "$VOSKEL_CLIENT_CONFIGURATION").
constexpr std::array<const char*, 18> kCandidates = {
    "$TARNWICK_CLIENT_CONFIGURATION",
    "tarnwick_client.json",
    "tarnwick-client.json",
    ".tarnwick_client.json",
    ".tarnwick-client.json",
    "$HOME/tarnwick_client.json",
    "$HOME/tarnwick-client.json",
    "$HOME/.tarnwick_client.json",
    "$HOME/.tarnwick-client.json",
    "$VOSKEL_CLIENT_CONFIGURATION",
    "voskel_client.json",
    "voskel-client.json",
    ".voskel_client.json",
    ".voskel-client.json",
    "$HOME/voskel_client.json",
    "$HOME/voskel-client.json",
    "$HOME/.voskel_client.json",
    "$HOME/.voskel-client.json",
};

// USERPROFILE, else HOME; nothing when neither names a directory (an empty
// value names none: it would turn the "$HOME" candidates into duplicates of
// the working-directory ones).
std::optional<std::filesystem::path> HomeDirectory() {
  // USERPROFILE wins when both are set. An empty USERPROFILE does not end the loop, so HOME is
  // still tried.
  for (const char* variable : {"USERPROFILE", "HOME"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') {
      return std::filesystem::path(value);
    }
  }
  return std::nullopt;
}

// The path to test for one candidate; nothing when the candidate is skipped.
std::optional<std::filesystem::path> CandidatePath(const std::string& candidate) {
  // The variable's value is used as it stands: this branch returns before the loop below, so a
  // "$HOME" inside the value is not replaced.
  if (candidate == "$TARNWICK_CLIENT_CONFIGURATION") {
    const char* value = std::getenv("TARNWICK_CLIENT_CONFIGURATION");
    if (value == nullptr) {
      return std::nullopt;
    }
    return std::filesystem::path(value);
  }
  std::filesystem::path result;
  // Iterating a path gives its elements, so "$HOME" is replaced only as a whole element. With
  // HOME=/home/a, "$HOME/tarnwick_client.json" becomes /home/a/tarnwick_client.json, while
  // "tarnwick_client.json" stays relative to the working directory.
  for (const auto& element : std::filesystem::path(candidate)) {
    if (element == "$HOME") {
      auto home = HomeDirectory();
      if (!home) {
        // Without a home directory the whole candidate is dropped; keeping the rest would test a
        // file in the working directory instead.
        return std::nullopt;
      }
      result /= *home;
    } else {
      result /= element;
    }
  }
  return result;
}

// Both paths can be set at once: the variable names a missing file and a later candidate exists.
struct SearchResult {
  // The first existing candidate, or nothing.
  std::optional<std::filesystem::path> path;
  // The candidates tried, in order, as one line of text.
  std::string searched;
  // TARNWICK_CLIENT_CONFIGURATION names a file that does not exist.
  std::optional<std::filesystem::path> missing_named_file;
};

// Tests the candidates in order and stops at the first hit, so the order of kCandidates is the
// precedence. Finding nothing is not an error here; the caller gets an empty path and the list of
// what was tried.
SearchResult FindConfigurationFile() {
  SearchResult result;
  bool first = true;
  for (const char* candidate : kCandidates) {
    auto path = CandidatePath(candidate);
    if (!path) {
      continue;
    }
    // Added before the test, so the list also holds the candidate that is found. Skipped
    // candidates, such as an unset variable, do not appear in it.
    result.searched += (result.searched.empty() ? "" : ", ") + path->string();
    if (utility::PathExists(*path)) {
      result.path = path;
      return result;
    }
    // Reached only when the path does not exist, so a match here means that the variable is set
    // but its file is missing. The search still goes on to the other candidates.
    if (first && std::string(candidate) == "$TARNWICK_CLIENT_CONFIGURATION") {
      result.missing_named_file = path;
    }
    first = false;
  }
  return result;
}

// Whether a connection entry of the configuration holds a password.
bool HoldsPassword(const boost::json::object& top) {
  // Parts of the wrong kind are passed over without an error, since this check only decides about
  // a warning. The connection readers report such parts when a connection is requested.
  auto connections = top.find("connections");
  if (connections == top.end() || !connections->value().is_object()) {
    return false;
  }
  for (const auto& entry : connections->value().get_object()) {
    const auto* fields = entry.value().if_object();
    if (fields == nullptr) {
      continue;
    }
    auto authentication = fields->find("authentication");
    if (authentication != fields->end() && authentication->value().is_object() &&
        authentication->value().get_object().contains("password")) {
      return true;
    }
  }
  return false;
}

// A FIFO, a device or a directory is never read: opening a FIFO blocks until
// another process opens its other end, which would hang the program that
// loads the library. (load_json_file opens without blocking and checks the
// opened file again, so a file swapped in after this check cannot block
// either.)
void RequireRegularFile(const std::filesystem::path& path) {
  std::error_code error;
  const auto type = std::filesystem::status(path, error).type();
  if (error || type == std::filesystem::file_type::regular) {
    return;  // A failing query is reported by the load itself.
  }
  const char* kind = "not a regular file";
  switch (type) {
    case std::filesystem::file_type::fifo:
      kind = "a FIFO";
      break;
    case std::filesystem::file_type::directory:
      kind = "a directory";
      break;
    case std::filesystem::file_type::character:
    case std::filesystem::file_type::block:
      kind = "a device";
      break;
    case std::filesystem::file_type::socket:
      kind = "a socket";
      break;
    default:
      break;
  }
  throw ConfigurationError("The client configuration file " + path.string() + " is " + kind +
                           ", not a regular file; it is not read.");
}

// The mask keeps the permission and set-id/sticky bits, at most four octal digits, so the text
// fits the buffer: owner read-write plus read for all others gives "0644".
std::string OctalMode(std::filesystem::perms permissions) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o",
                static_cast<unsigned>(permissions & std::filesystem::perms::mask));
  return text;
}

// The pointer comes untyped from JsonValue, so this cast must match the type stored there. Callers
// test the result for null before using it.
const boost::json::value* Get(const tarnwick::utility::JsonValue& json) {
  return static_cast<const boost::json::value*>(json.GetJsonValue());
}

// The top level of the configuration, which must be an object.
ConfigurationObject TopObject(const boost::json::value& configuration,
                              const std::filesystem::path& file) {
  if (!configuration.is_object()) {
    // A ConfigurationObject must refer to some object, and here the document has none to offer.
    // The empty one stands in just to give FailWith the file name for its text.
    static const boost::json::object no_members;
    ConfigurationObject(no_members, file.string(), "")
        .FailWith("the configuration must be a JSON object, got " + DescribeFound(configuration));
  }
  return ConfigurationObject(configuration.get_object(), file.string(), "");
}

}  // namespace

// C++ guards the initialisation of a local static, so concurrent first calls still create one
// instance.
ConfigurationManager& ConfigurationManager::GetInstance() {
  // Created on first use, so that the arena exists before any static
  // initialisation that allocates on it, whatever the order of translation
  // units; destroyed at process exit.
  static ConfigurationManager instance;
  return instance;
}

// Clearing must come first: with a document still held, LoadFile would throw as soon as the search
// found a file.
int ConfigurationManager::mReset() {
  mClear();
  return InitializeDefaults();
}

// Forgets the document, its path and the search text together, as they describe one load.
// connections_of reads an empty search text as "cleared, nothing loaded since". The connection
// manager is reset too.
int ConfigurationManager::mClear() {
  json_configuration.Reset();
  configuration_file.clear();
  searched_candidates.clear();
  tarnwick::connection::ConnectionManager::Reset();
  return 0;
}

// Skips the search and installs no logging, unlike InitializeDefaults. The warning comes second
// because it examines the document and path that LoadFile stores.
void ConfigurationManager::mLoadSingleJSONConfiguration(const std::filesystem::path& path) {
  LoadFile(path);
  WarnAboutExposedPassword();
}

void ConfigurationManager::LoadFile(const std::filesystem::path& path) {
  if (!json_configuration.IsEmpty()) {
    throw ConfigurationError("This Tarnwick client has already been configured.");
  }
  if (!utility::PathExists(path)) {
    throw ConfigurationError("Configuration file does not exist.");
  }
  RequireRegularFile(path);
  json_configuration = tarnwick::utility::load_json_file(path);
  configuration_file = path;
}

void ConfigurationManager::WarnAboutExposedPassword() const {
  const boost::json::value* configuration = Get(json_configuration);
  if (configuration == nullptr) {
    return;
  }
  std::error_code error;
  const auto permissions = std::filesystem::status(configuration_file, error).permissions();
  if (error) {
    return;
  }
  using std::filesystem::perms;
  // A file that others can change can send the connections, and the
  // password, to another server, whether it holds a password or not.
  const bool writable = (permissions & (perms::group_write | perms::others_write)) != perms::none;
  const bool exposes_password =
      (permissions & (perms::group_read | perms::others_read)) != perms::none &&
      configuration->is_object() && HoldsPassword(configuration->get_object());
  if (!writable && !exposes_password) {
    return;
  }
  // As ssh and libpq do, but the file is still used: refusing it would
  // break set-ups that work today. Written at error level, so that the
  // default set-up (one console sink at error level) shows it.
  LoggerOutputStream record(TARNWICK_LOG_CHANNEL_CONFIGURATION,
                            tarnwick::logging::TARNWICK_LOG_LEVEL_ERROR);
  record << "The client configuration file " << configuration_file;
  if (exposes_password) {
    record << " holds a password and can be read";
    if (writable) {
      record << " and changed";
    }
  } else {
    record << " can be changed";
  }
  record << " by other users (mode " << OctalMode(permissions) << "); make it "
         << (exposes_password ? "readable" : "writable") << " by its owner only (chmod "
         << (exposes_password ? "600" : "go-w") << ").";
}

int ConfigurationManager::InitializeDefaults() {
  auto search = FindConfigurationFile();
  const auto& path = search.path;
  // Kept beyond this call so that a later connection request can log where the search looked.
  searched_candidates = search.searched;
  if (search.missing_named_file) {
    searched_candidates += "; TARNWICK_CLIENT_CONFIGURATION names " +
                           search.missing_named_file->string() + ", which does not exist";
  }
  // Finding no file is accepted here; the first request for a connection raises the error.
  if (path) {
    LoadFile(*path);
  }

  const boost::json::value* configuration = Get(json_configuration);
  // Stays null for no document and also for a root that is not an object. The latter gets default
  // logging here and is refused by TopObject when a connection is requested.
  const boost::json::object* top = configuration != nullptr ? configuration->if_object() : nullptr;
  if (top != nullptr && top->contains("logging")) {
    // The mere presence of the key selects this branch, so "logging": null raises an error instead
    // of falling back to the defaults.
    tarnwick::logging::initialize_logging(CreateLoggingConfiguration(
        TopObject(*configuration, configuration_file).Object("logging")));
  } else {
    tarnwick::logging::initialize_logging_defaults();
    LoggerOutputStream(TARNWICK_LOG_CHANNEL_CONFIGURATION,
                       tarnwick::logging::TARNWICK_LOG_LEVEL_INFO)
        << "No logging configuration has been found. We are using the default configuration";
  }

  // Written once logging is installed, so that they reach its sinks.
  if (search.missing_named_file) {
    LoggerOutputStream(TARNWICK_LOG_CHANNEL_CONFIGURATION,
                       tarnwick::logging::TARNWICK_LOG_LEVEL_WARN)
        << "TARNWICK_CLIENT_CONFIGURATION names " << *search.missing_named_file
        << ", which does not exist; the search for a client configuration file goes on.";
  }
  if (path && top != nullptr) {
    LoggerOutputStream(TARNWICK_LOG_CHANNEL_CONFIGURATION,
                       tarnwick::logging::TARNWICK_LOG_LEVEL_INFO)
        << "Loaded configuration from " << *path << ".";
  }
  WarnAboutExposedPassword();
  return 0;
}

namespace {

// The "connections" object of the held configuration, after the checks every
// connection request makes first.
const boost::json::object& connections_of(const utility::JsonValue& json_configuration,
                                          const std::filesystem::path& configuration_file,
                                          const std::string& searched_candidates) {
  const boost::json::value* configuration = Get(json_configuration);
  if (configuration == nullptr) {
    LoggerOutputStream record(TARNWICK_LOG_CHANNEL_CONFIGURATION,
                              tarnwick::logging::TARNWICK_LOG_LEVEL_ERROR);
    record << "This Tarnwick client has not been configured: ";
    // Empty text means that no search has run since mClear; otherwise the search ran and found
    // nothing.
    if (searched_candidates.empty()) {
      record << "no client configuration file has been loaded since the configuration was "
                "cleared.";
    } else {
      record << "no client configuration file was found. Searched: " << searched_candidates << ".";
    }
    throw ConfigurationError("This Tarnwick client has not been configured.");
  }
  const ConfigurationObject top = TopObject(*configuration, configuration_file);
  const auto* connections = top.Json().if_contains("connections");
  // An absent key, null and {} all count as "no connections". Any other kind, such as an array,
  // goes on to Object below, which reports it as malformed.
  if (connections == nullptr || connections->is_null() ||
      (connections->is_object() && connections->get_object().empty())) {
    throw ConfigurationError("This Tarnwick client hasn't any configured connections.");
  }
  // The reference points into the held document, not into the temporary ConfigurationObject, so it
  // outlives this call but not a clearing of the configuration.
  return top.Object("connections").Json();
}

}  // namespace

// Looks the name up literally. With "default": "local", asking for "default" raises an error,
// since the string is not followed here; mGetDefaultConnectionName does that step.
std::unique_ptr<ConnectionConfiguration> ConfigurationManager::mGetConnectionConfiguration(
    const std::string& name) const {
  const auto& connections =
      connections_of(json_configuration, configuration_file, searched_candidates);
  auto entry = connections.find(name);
  if (entry == connections.end()) {
    throw ConfigurationError("The connection '" + name + "' has not been defined.");
  }
  if (!entry->value().is_object()) {
    ConfigurationObject(connections, configuration_file.string(), "")
        .Fail("connections." + name, "must be an object (a connection entry)", &entry->value());
  }
  return CreateConnectionConfiguration(ConfigurationObject(
      entry->value().get_object(), configuration_file.string(), ConnectionPlace(name)));
}

// Tries three cases in order: a "default" entry that is itself a connection, a "default" string
// naming one, and a sole connection under any name. Two entries without "default" are ambiguous
// and raise an error.
std::string ConfigurationManager::mGetDefaultConnectionName() const {
  const auto& connections =
      connections_of(json_configuration, configuration_file, searched_candidates);
  auto default_entry = connections.find("default");
  if (default_entry != connections.end()) {
    if (default_entry->value().is_object()) {
      return "default";
    }
    if (!default_entry->value().is_string()) {
      ConfigurationObject(connections, configuration_file.string(), "")
          .Fail("connections.default",
                "must be the name of a connection (a string) or a connection entry (an object)",
                &default_entry->value());
    }
    // Whether this name exists is not checked here; mGetConnectionConfiguration raises an error
    // for an undefined one.
    return std::string(default_entry->value().get_string());
  }
  if (connections.size() == 1) {
    return std::string(connections.begin()->key());
  }
  throw ConfigurationError("Could not determine the default connection.");
}

// Tests only for the key, whatever its value, and gives false instead of raising when nothing is
// loaded or the root is not an object.
bool ConfigurationManager::mHasLoggingConfiguration() const {
  const boost::json::value* configuration = Get(json_configuration);
  return configuration != nullptr && configuration->is_object() &&
         configuration->get_object().contains("logging");
}

}  // namespace tarnwick::configuration

namespace tarnwick::utility {

// The process-wide arena of arena.h is the first member of the configuration manager, which is
// created on first use: namespace-scope objects of other translation units
// may use the arena during static initialisation whatever the order of
// initialisation, and the library's load-time configuration creates it
// while the library is loaded even if nothing asks for it then. Destruction
// at exit follows the reverse order of creation, so every static object that
// allocated on the arena after it was created is gone before the arena.
google::protobuf::Arena* get_arena() {
  return &tarnwick::configuration::ConfigurationManager::GetInstance().arena;
}

void reset_arena() { get_arena()->Reset(); }

}  // namespace tarnwick::utility
