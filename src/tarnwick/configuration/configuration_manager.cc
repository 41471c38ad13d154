#include "tarnwick/configuration_manager.h"

#include <boost/json.hpp>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>

#include "tarnwick/configuration/path_exists.h"
#include "tarnwick/connection_manager.h"
#include "tarnwick/exceptions.h"
#include "tarnwick/logging.h"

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
  if (candidate == "$TARNWICK_CLIENT_CONFIGURATION") {
    const char* value = std::getenv("TARNWICK_CLIENT_CONFIGURATION");
    if (value == nullptr) {
      return std::nullopt;
    }
    return std::filesystem::path(value);
  }
  std::filesystem::path result;
  for (const auto& element : std::filesystem::path(candidate)) {
    if (element == "$HOME") {
      auto home = HomeDirectory();
      if (!home) {
        return std::nullopt;
      }
      result /= *home;
    } else {
      result /= element;
    }
  }
  return result;
}

// The first existing candidate, or nothing.
std::optional<std::filesystem::path> FindConfigurationFile() {
  for (const char* candidate : kCandidates) {
    auto path = CandidatePath(candidate);
    if (path && PathExists(*path)) {
      return path;
    }
  }
  return std::nullopt;
}

const boost::json::value* Get(const tarnwick::utility::JsonValue& json) {
  return static_cast<const boost::json::value*>(json.GetJsonValue());
}

}  // namespace

ConfigurationManager& ConfigurationManager::GetInstance() {
  // Created on first use, so that the arena exists before any static
  // initialisation that allocates on it, whatever the order of translation
  // units; destroyed at process exit.
  static ConfigurationManager instance;
  return instance;
}

int ConfigurationManager::mReset() {
  mClear();
  return InitializeDefaults();
}

int ConfigurationManager::mClear() {
  json_configuration.Reset();
  tarnwick::connection::ConnectionManager::Reset();
  return 0;
}

void ConfigurationManager::mLoadSingleJSONConfiguration(const std::filesystem::path& path) {
  if (!json_configuration.IsEmpty()) {
    throw ConfigurationError("This Tarnwick client has already been configured.");
  }
  if (!PathExists(path)) {
    throw ConfigurationError("Configuration file does not exist.");
  }
  json_configuration = tarnwick::utility::load_json_file(path);
}

int ConfigurationManager::InitializeDefaults() {
  auto path = FindConfigurationFile();
  if (path) {
    mLoadSingleJSONConfiguration(*path);
  }

  const boost::json::value* configuration = Get(json_configuration);
  const boost::json::object* top = configuration != nullptr ? configuration->if_object() : nullptr;
  if (top != nullptr && top->contains("logging")) {
    tarnwick::logging::initialize_logging(
        CreateLoggingConfiguration(top->at("logging").as_object()));
  } else {
    tarnwick::logging::initialize_logging_defaults();
    LoggerOutputStream(TARNWICK_LOG_CHANNEL_CONFIGURATION,
                       tarnwick::logging::TARNWICK_LOG_LEVEL_INFO)
        << "No logging configuration has been found. We are using the default configuration";
  }

  if (path && top != nullptr) {
    LoggerOutputStream(TARNWICK_LOG_CHANNEL_CONFIGURATION,
                       tarnwick::logging::TARNWICK_LOG_LEVEL_INFO)
        << "Loaded configuration from " << *path << ".";
  }
  return 0;
}

const boost::json::object& ConfigurationManager::mGetConnections() const {
  const boost::json::value* configuration = Get(json_configuration);
  if (configuration == nullptr) {
    throw ConfigurationError("This Tarnwick client has not been configured.");
  }
  const auto& top = configuration->as_object();
  auto connections = top.find("connections");
  if (connections == top.end() || connections->value().is_null() ||
      (connections->value().is_object() && connections->value().get_object().empty())) {
    throw ConfigurationError("This Tarnwick client hasn't any configured connections.");
  }
  return connections->value().as_object();
}

std::unique_ptr<ConnectionConfiguration> ConfigurationManager::mGetConnectionConfiguration(
    const std::string& name) const {
  const auto& connections = mGetConnections();
  auto entry = connections.find(name);
  if (entry == connections.end()) {
    throw ConfigurationError("The connection '" + name + "' has not been defined.");
  }
  return CreateConnectionConfiguration(entry->value().as_object());
}

std::string ConfigurationManager::mGetDefaultConnectionName() const {
  const auto& connections = mGetConnections();
  auto default_entry = connections.find("default");
  if (default_entry != connections.end()) {
    if (default_entry->value().is_object()) {
      return "default";
    }
    return std::string(default_entry->value().as_string());
  }
  if (connections.size() == 1) {
    return std::string(connections.begin()->key());
  }
  throw ConfigurationError("Could not determine the default connection.");
}

}  // namespace tarnwick::configuration
