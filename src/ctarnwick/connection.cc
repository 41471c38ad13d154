// C functions for constants, status texts, environment lookup, credentials,
// connection configurations, connections, the connection manager and the
// server version.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "ctarnwick.h"
#include "ctarnwick/common.h"
#include "tarnwick/authenticator.h"
#include "tarnwick/certificate_provider.h"
#include "tarnwick/connection.h"
#include "tarnwick/connection_configuration.h"
#include "tarnwick/connection_manager.h"
#include "tarnwick/logging.h"
#include "tarnwick/status_code.h"
#include "tarnwick/version.h"
#include "tarnwick/version_info.h"

using tarnwick::authentication::Authenticator;
using tarnwick::authentication::PlainPasswordAuthenticator;
using tarnwick::configuration::CertificateProvider;
using tarnwick::configuration::ConnectionConfiguration;
using tarnwick::configuration::InsecureConnectionConfiguration;
using tarnwick::configuration::PemFileCertificateProvider;
using tarnwick::configuration::TlsConnectionConfiguration;
using tarnwick::connection::Connection;
using tarnwick::connection::ConnectionManager;
using tarnwick::ctarnwick::Call;
using tarnwick::ctarnwick::Delete;
using tarnwick::ctarnwick::Fill;
using tarnwick::ctarnwick::Guard;

namespace {

// A port outside 1 to 65535 is refused as the client configuration file
// refuses it: CONNECTION_CONFIGURATION_ERROR, the reason logged, *out
// untouched.
bool RefusePort(int port) {
  if (port >= ConnectionConfiguration::kMinPort && port <= ConnectionConfiguration::kMaxPort) {
    return false;
  }
  tarnwick::logging::LoggerOutputStream(tarnwick::logging::TARNWICK_LOG_CHANNEL_CTARNWICK,
                                        tarnwick::logging::TARNWICK_LOG_LEVEL_ERROR)
      << "The port must be an integer from " << ConnectionConfiguration::kMinPort << " to "
      << ConnectionConfiguration::kMaxPort << ", got " << port << ".";
  return true;
}

}  // namespace

extern "C" {

// Gives C callers version constants, status texts and environment lookup, and manages the objects
// needed to reach a server. Authenticators and certificate providers feed a configuration, a
// configuration feeds a connection, and a connection can report its server's version. The create
// functions fill a handle that owns its object, and the matching delete function destroys it; the
// connection manager functions only lend a connection. The plain lookups return their value
// directly, while the functions that work on handles run inside Guard and return 0 or a status
// code.
int tarnwick_constants_LIBTARNWICK_VERSION_MAJOR(void) {
  return tarnwick::LIBTARNWICK_VERSION_MAJOR;
}
int tarnwick_constants_LIBTARNWICK_VERSION_MINOR(void) {
  return tarnwick::LIBTARNWICK_VERSION_MINOR;
}
int tarnwick_constants_LIBTARNWICK_VERSION_PATCH(void) {
  return tarnwick::LIBTARNWICK_VERSION_PATCH;
}
int tarnwick_constants_COMPATIBLE_SERVER_VERSION_MAJOR(void) {
  return tarnwick::COMPATIBLE_SERVER_VERSION_MAJOR;
}
int tarnwick_constants_COMPATIBLE_SERVER_VERSION_MINOR(void) {
  return tarnwick::COMPATIBLE_SERVER_VERSION_MINOR;
}
int tarnwick_constants_COMPATIBLE_SERVER_VERSION_PATCH(void) {
  return tarnwick::COMPATIBLE_SERVER_VERSION_PATCH;
}
// Returns the library's own string without copying it, so the caller must not free it.
const char* tarnwick_constants_COMPATIBLE_SERVER_VERSION_PRE_RELEASE(void) {
  return tarnwick::COMPATIBLE_SERVER_VERSION_PRE_RELEASE;
}

int tarnwick_status_code_OTHER_CLIENT_ERROR(void) { return tarnwick::OTHER_CLIENT_ERROR; }

const char* tarnwick_get_status_description(int code) {
  // The texts live in process-wide storage until the program ends.
  return tarnwick::get_status_description(code).c_str();
}

const char* tarnwick_get_last_error_text(void) {
  return tarnwick::ctarnwick::ThreadLastError().text.c_str();
}

// The result is borrowed: it is either the environment's own storage or the very pointer passed as
// fallback, so the caller must not free it, and a later change to the environment may invalidate
// it. A variable that is set but empty yields the empty string, not the fallback. A null fallback
// is allowed and then comes back as null.
const char* tarnwick_utility_get_env_fallback(const char* name, const char* fallback) {
  // std::getenv must not be given a null pointer, so this case is settled first.
  if (name == nullptr) {
    return fallback;
  }
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

int tarnwick_authentication_create_plain_password_authenticator(
    tarnwick_authentication_authenticator* out, const char* username, const char* password) {
  return Guard(
      "int tarnwick_authentication_create_plain_password_authenticator( "
      "tarnwick_authentication_authenticator *out, const char *username, const char *password)",
      [&](const Call& call) {
        // All arguments are checked before anything is allocated, so a rejected call leaves the
        // handle as it was and has nothing to release.
        call.Require(out, "out");
        call.Require(username, "username");
        call.Require(password, "password");
        // The pointer is held as the base class because Unwrap and Delete later cast the untyped
        // pointer back to Authenticator. Storing a pointer of the derived type could give them a
        // wrong address.
        Authenticator* object = new PlainPasswordAuthenticator(username, password);
        // Passing true makes the handle the owner. Fill overwrites the handle without destroying
        // what it held, so a handle that still owns an object has to be deleted before it is
        // reused.
        Fill(out, object, true);
        return 0;
      });
}

int tarnwick_authentication_delete_authenticator(
    tarnwick_authentication_authenticator* authenticator) {
  // Delete clears the handle afterwards, so a second call on the same handle destroys nothing and
  // returns 0. A copy of the handle struct is not cleared and would still point to the destroyed
  // object. A null handle pointer is an error, not a no-op.
  return Delete<Authenticator>(
      "int tarnwick_authentication_delete_authenticator( "
      "tarnwick_authentication_authenticator *authenticator)",
      authenticator, "authenticator");
}

int tarnwick_connection_create_pem_file_certificate_provider(
    tarnwick_connection_certificate_provider* out, const char* path) {
  return Guard(
      "int tarnwick_connection_create_pem_file_certificate_provider( "
      "tarnwick_connection_certificate_provider *out, const char *path)",
      [&](const Call& call) {
        call.Require(out, "out");
        call.Require(path, "path");
        // Held as CertificateProvider for the same reason as the authenticator: later casts from
        // the untyped pointer assume the base class.
        CertificateProvider* object = new PemFileCertificateProvider(std::filesystem::path(path));
        Fill(out, object, true);
        return 0;
      });
}

int tarnwick_connection_delete_certificate_provider(
    tarnwick_connection_certificate_provider* provider) {
  return Delete<CertificateProvider>(
      "int tarnwick_connection_delete_certificate_provider( "
      "tarnwick_connection_certificate_provider *provider)",
      provider, "provider");
}

int tarnwick_connection_create_insecure_connection_configuration(
    tarnwick_connection_connection_configuration* out, const char* host, const int port) {
  return Guard(
      "int tarnwick_connection_create_insecure_connection_configuration( "
      "tarnwick_connection_connection_configuration *out, const char *host, const int port)",
      [&](const Call& call) {
        call.Require(out, "out");
        call.Require(host, "host");
        if (RefusePort(port)) {
          return static_cast<int>(tarnwick::StatusCode::CONNECTION_CONFIGURATION_ERROR);
        }
        ConnectionConfiguration* object = new InsecureConnectionConfiguration(host, port);
        Fill(out, object, true);
        return 0;
      });
}

int tarnwick_connection_create_tls_connection_configuration(
    tarnwick_connection_connection_configuration* out, const char* host, const int port,
    tarnwick_authentication_authenticator* authenticator,
    tarnwick_connection_certificate_provider* provider) {
  return Guard(
      "int tarnwick_connection_create_tls_connection_configuration( "
      "tarnwick_connection_connection_configuration *out, const char *host, const int port, "
      "tarnwick_authentication_authenticator *authenticator, "
      "tarnwick_connection_certificate_provider *provider)",
      [&](const Call& call) {
        call.Require(out, "out");
        call.Require(host, "host");
        // A null handle pointer means "none"; a handle that is given must wrap
        // an object, or credentials would be dropped without notice.
        const Authenticator* auth = authenticator != nullptr
                                        ? call.Unwrap<Authenticator>(authenticator, "authenticator")
                                        : nullptr;
        const CertificateProvider* cert =
            provider != nullptr ? call.Unwrap<CertificateProvider>(provider, "provider") : nullptr;
        if (RefusePort(port)) {
          return static_cast<int>(tarnwick::StatusCode::CONNECTION_CONFIGURATION_ERROR);
        }
        ConnectionConfiguration* object = nullptr;
        if (auth != nullptr && cert != nullptr) {
          object = new TlsConnectionConfiguration(host, port, *cert, *auth);
        } else if (auth != nullptr) {
          object = new TlsConnectionConfiguration(host, port, *auth);
        } else if (cert != nullptr) {
          object = new TlsConnectionConfiguration(host, port, *cert);
        } else {
          object = new TlsConnectionConfiguration(host, port);
        }
        Fill(out, object, true);
        return 0;
      });
}

int tarnwick_connection_delete_connection_configuration(
    tarnwick_connection_connection_configuration* configuration) {
  return Delete<ConnectionConfiguration>(
      "int tarnwick_connection_delete_connection_configuration( "
      "tarnwick_connection_connection_configuration *configuration)",
      configuration, "configuration");
}

int tarnwick_connection_create_connection(
    tarnwick_connection_connection* out,
    const tarnwick_connection_connection_configuration* configuration) {
  return Guard(
      "int tarnwick_connection_create_connection( tarnwick_connection_connection *out, const "
      "tarnwick_connection_connection_configuration *configuration)",
      [&](const Call& call) {
        call.Require(out, "out");
        // The handle is const here, so the object is unwrapped as const too: creating a connection
        // only reads the configuration.
        const auto* config =
            call.Unwrap<const ConnectionConfiguration>(configuration, "configuration");
        // The connection is fully constructed before Fill runs, so a throwing constructor leaves
        // the handle unchanged. On success the handle owns the connection, unlike those from the
        // connection manager functions.
        Fill(out, new Connection(*config), true);
        return 0;
      });
}

int tarnwick_connection_delete_connection(tarnwick_connection_connection* connection) {
  return Delete<Connection>(
      "int tarnwick_connection_delete_connection(tarnwick_connection_connection *connection)",
      connection, "connection");
}

int tarnwick_connection_connection_manager_get_default_connection(
    tarnwick_connection_connection* out) {
  return Guard(
      "int tarnwick_connection_connection_manager_get_default_connection( "
      "tarnwick_connection_connection *out)",
      [&](const Call& call) {
        call.Require(out, "out");
        // The manager keeps the connection for the rest of the process.
        Fill(out, ConnectionManager::GetDefaultConnection().get(), false);
        return 0;
      });
}

int tarnwick_connection_connection_manager_get_connection(tarnwick_connection_connection* out,
                                                          const char* name) {
  return Guard(
      "int tarnwick_connection_connection_manager_get_connection(tarnwick_connection_connection "
      "*out, const char *name)",
      [&](const Call& call) {
        call.Require(out, "out");
        call.Require(name, "name");
        // The handle is marked as not deletable because the connection belongs to the manager.
        // Passing it to tarnwick_connection_delete_connection clears the handle but leaves the
        // connection alive.
        Fill(out, ConnectionManager::GetConnection(name).get(), false);
        return 0;
      });
}

int tarnwick_connection_get_version_info(tarnwick_info_version_info* out,
                                         const tarnwick_connection_connection* connection) {
  return Guard(
      "int tarnwick_connection_get_version_info(tarnwick_info_version_info *out, const "
      "tarnwick_connection_connection *connection)",
      [&](const Call& call) {
        call.Require(out, "out");
        const auto* target = call.Unwrap<const Connection>(connection, "connection");
        const auto status = target->RetrieveVersionInfoNoExceptions();
        if (status.GetCode() > 0) {
          tarnwick::ctarnwick::NoteError(status.GetDescription());
          return static_cast<int>(status.GetCode());
        }
        const auto& version = target->GetVersionInfo();
        if (!version) {
          throw std::logic_error(call.FunctionName() + ": the connection holds no version.");
        }
        // Both copies are made before `out` changes, so a failed allocation
        // leaves it untouched.
        char* pre_release = nullptr;
        char* build = nullptr;
        try {
          tarnwick::ctarnwick::SetString(&pre_release, version->GetPreRelease());
          tarnwick::ctarnwick::SetString(&build, version->GetBuild());
        } catch (...) {
          std::free(pre_release);
          throw;
        }
        out->major = version->GetMajor();
        out->minor = version->GetMinor();
        out->patch = version->GetPatch();
        out->pre_release = pre_release;
        out->build = build;
        return 0;
      });
}

}  // extern "C"
