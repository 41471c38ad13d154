#ifndef TARNWICK_CONFIGURATION_MANAGER_H_
#define TARNWICK_CONFIGURATION_MANAGER_H_

#include <google/protobuf/arena.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tarnwick/arena.h"
#include "tarnwick/authenticator.h"
#include "tarnwick/certificate_provider.h"
#include "tarnwick/connection_configuration.h"
#include "tarnwick/export.h"
#include "tarnwick/json_value.h"
#include "tarnwick/logging_configuration.h"

namespace tarnwick::configuration {

// The process-wide holder of the client configuration file.
//
// The library configures itself while it is loaded: the connection manager's
// instance and then this instance are created, and `Reset` runs once, which
// searches the client configuration file, keeps its content and installs
// the logging set-up it describes (or the default logging). If that fails
// (malformed file, unknown level, a sink the logging library refuses), the
// error is logged at error level through the default logging and the
// library continues unconfigured; a later explicit `Reset` throws the same
// error to its caller. A connection entry's certificate file is read only
// when its configuration is asked for, so a missing one is reported then.
//
// The file is the first existing one of these candidates:
//   "$TARNWICK_CLIENT_CONFIGURATION" (the variable's value; skipped when unset),
//   "tarnwick_client.json", "tarnwick-client.json", ".tarnwick_client.json",
//   ".tarnwick-client.json", the same four names in "$HOME",
//   "$VOSKEL_CLIENT_CONFIGURATION" (a file of that literal name in the working
//   directory), "voskel_client.json", "voskel-client.json",
//   ".voskel_client.json", ".voskel-client.json", the same four in "$HOME".
// "$HOME" is the value of USERPROFILE, or of HOME when USERPROFILE is unset
// or empty; when neither names a directory the "$HOME" candidates are
// skipped.
//
// Every failure is reported by an exception (see the operations). No lock is
// taken: `Reset`, `Clear` and `LoadSingleJSONConfiguration` change state that
// the connection manager shares and must not run concurrently with any other
// use of either manager; the reading operations may run concurrently with
// each other.
//
// The first member is the process-wide Protocol Buffers arena that
// `tarnwick::utility::get_arena` returns. The instance is created on first
// use (at the latest while the library is loaded), so the arena exists
// before anything can allocate on it, and it lives until process exit.
class TARNWICK_EXPORT ConfigurationManager {
 public:
  ConfigurationManager(const ConfigurationManager&) = delete;
  ConfigurationManager& operator=(const ConfigurationManager&) = delete;

  static ConfigurationManager& GetInstance();

  // Drops the configuration and the connection manager's cache, searches the
  // configuration file again, loads it and installs its logging set-up (or
  // the default logging). Returns 0; throws on failure, leaving whatever was
  // stored before the failure stored.
  static int Reset() { return GetInstance().mReset(); }

  // Drops the configuration and the connection manager's cache; the arena is
  // not touched. Returns 0.
  static int Clear() { return GetInstance().mClear(); }

  // Loads `path` as the configuration without touching logging. Throws
  // ConfigurationError when a configuration is already held (call `Clear`
  // first) or the file does not exist, and the JSON library's error for a
  // malformed file.
  static void LoadSingleJSONConfiguration(const std::filesystem::path& path) {
    GetInstance().mLoadSingleJSONConfiguration(path);
  }

  // A new configuration for the connection entry `name`, built on every
  // call (a certificate file is read again each time).
  static std::unique_ptr<ConnectionConfiguration> GetConnectionConfiguration(
      const std::string& name) {
    return GetInstance().mGetConnectionConfiguration(name);
  }

  // The name of the default connection: the "default" entry's name or alias,
  // or the single entry's name.
  static std::string GetDefaultConnectionName() {
    return GetInstance().mGetDefaultConnectionName();
  }

  // Whether the held configuration has a "logging" object, i.e. whether the
  // logging in place is the file's set-up rather than the default one (as
  // far as the last Reset installed it). False when unconfigured.
  static bool HasLoggingConfiguration() { return GetInstance().mHasLoggingConfiguration(); }

 private:
  friend google::protobuf::Arena* tarnwick::utility::get_arena();

  ConfigurationManager() = default;
  ~ConfigurationManager() = default;

  int mReset();
  int mClear();
  void mLoadSingleJSONConfiguration(const std::filesystem::path& path);
  std::unique_ptr<ConnectionConfiguration> mGetConnectionConfiguration(
      const std::string& name) const;
  std::string mGetDefaultConnectionName() const;
  bool mHasLoggingConfiguration() const;

  // Searches the file, loads it if found and installs logging. Returns 0.
  int InitializeDefaults();

  // Loads `path` as the configuration (the checks of
  // LoadSingleJSONConfiguration, no logging).
  void LoadFile(const std::filesystem::path& path);
  // The warning about a password in a file that others may read.
  void WarnAboutExposedPassword() const;

  google::protobuf::Arena arena;
  tarnwick::utility::JsonValue json_configuration;
  // The file the configuration came from (empty when none is held).
  std::filesystem::path configuration_file;
  // The candidates that the last search tried, for the record that a
  // request without configuration writes; empty when no search has run
  // since the last Clear.
  std::string searched_candidates;
};

// Supplies the password of a connection entry whose "authentication" has a
// "username" but neither "password" nor "password_env" (the name of an
// environment variable that holds the password), for example by asking the
// user. Called while the entry's configuration is built (see
// GetConnectionConfiguration), with the entry's place as error texts show
// it (connection "main") and the user name; nothing: the entry is refused
// as without the prompt, with the missing-password error. The library never
// logs what it returns. Set it before connections are requested; an empty
// function removes it. Not synchronised, like the managers' changing
// operations.
using PasswordPrompt = std::function<std::optional<std::string>(const std::string& place,
                                                                const std::string& username)>;
TARNWICK_EXPORT void SetPasswordPrompt(PasswordPrompt prompt);

// Conversions from parts of the parsed configuration file. A missing
// required key, a value of the wrong kind and an out-of-range number raise
// ConfigurationError with a text naming the key, what was expected and what
// was found (and, for parts read by the manager, the file and the
// connection or sink).

// The level of a level name: "" and "error" 600, "off" 1000000, "fatal" 700,
// "warn" 500, "info" 400, "debug" 300, "trace" 200, "all" 0. Throws
// ConfigurationError "Unknown log level: <name>" for any other name.
TARNWICK_EXPORT int ConvertLogLevel(const std::string& name);

// Plain text when `tls` is false (provider and authenticator are ignored);
// otherwise TLS with the provider's certificate and the authenticator's
// credentials where given. Neither pointer is kept.
TARNWICK_EXPORT std::unique_ptr<ConnectionConfiguration> CreateConnectionConfiguration(
    bool tls, const std::string& host, int port, const CertificateProvider* provider,
    const tarnwick::authentication::Authenticator* authenticator);

}  // namespace tarnwick::configuration

#endif  // TARNWICK_CONFIGURATION_MANAGER_H_
