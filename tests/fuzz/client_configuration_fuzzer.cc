// libFuzzer target: arbitrary bytes as a client configuration file, through
// the configuration manager and the connection manager.
//
// Each input is written to a file, loaded with LoadSingleJSONConfiguration,
// and then every operation that reads the configuration runs: the default
// connection's name, the configuration and the connection of every entry
// (and of the default), and the logging set-up of the "logging" object
// (built, never installed: the input must not choose where this process
// writes files). Every failure must be one of the errors that the
// configuration manager specifies; anything else, a crash or a sanitizer
// report is a finding.

#include <stdlib.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <boost/system/system_error.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <ios>
#include <stdexcept>
#include <string>
#include <vector>

#include "tarnwick/configuration/configuration_functions.h"
#include "tarnwick/configuration_manager.h"
#include "tarnwick/connection.h"
#include "tarnwick/connection_manager.h"
#include "tarnwick/exceptions.h"
#include "tarnwick/logging.h"
#include "tarnwick/logging_configuration.h"
#include "tarnwick/status_code.h"

namespace {

using tarnwick::configuration::ConfigurationManager;
using tarnwick::connection::ConnectionManager;

// A certificate file that inputs may name as "certificate.pem" (the
// fuzzer runs in its own working directory). Its content is never checked
// before a handshake, so any text does.
constexpr char kCertificate[] =
    "-----BEGIN CERTIFICATE-----\nMIIBfake\n-----END CERTIFICATE-----\n";

struct Environment {
  Environment() {
    tarnwick::logging::initialize_logging(
        tarnwick::logging::LoggingConfiguration(tarnwick::logging::TARNWICK_LOG_LEVEL_OFF));
    std::ofstream("certificate.pem") << kCertificate;
    char pattern[] = "/tmp/tarnwick-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    directory = pattern;
    file = directory + "/client.json";
  }
  ~Environment() {
    std::remove(file.c_str());
    rmdir(directory.c_str());
  }

  std::string directory;
  std::string file;
};

[[noreturn]] void Unexpected(const char* kind, const char* what) {
  std::fprintf(stderr, "unexpected %s from the configuration: %s\n", kind, what);
  std::abort();
}

// Runs `operation`; lets through exactly the errors that reading a client
// configuration may raise.
template <class Operation>
void Expect(Operation operation) {
  try {
    operation();
  } catch (const tarnwick::exceptions::Exception& error) {
    const auto code = error.GetCode();
    if (code != tarnwick::StatusCode::CONFIGURATION_ERROR &&
        code != tarnwick::StatusCode::CONNECTION_CONFIGURATION_ERROR) {
      Unexpected("library exception", error.what());
    }
  } catch (const std::length_error&) {                  // an impossibly large certificate file
  } catch (const std::filesystem::filesystem_error&) {  // a path that cannot be queried
  } catch (const std::ios_base::failure&) {             // a certificate file that cannot be read
  } catch (const boost::system::system_error&) {        // malformed JSON
  } catch (const std::runtime_error& error) {
    if (std::string(error.what()).rfind("File not found: ", 0) != 0) {
      Unexpected("runtime_error", error.what());
    }
  } catch (const std::exception& error) {
    Unexpected("exception", error.what());
  }
}

void Touch(const tarnwick::connection::Connection& connection) {
  // Reading the cached version sends nothing.
  static_cast<void>(connection.GetVersionInfo());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Environment environment;
  {
    std::ofstream out(environment.file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  ConfigurationManager::Clear();
  Expect([&] { ConfigurationManager::LoadSingleJSONConfiguration(environment.file); });

  // The entry names and the logging object, as a reader of the file sees
  // them; the manager is asked for each.
  std::vector<std::string> names{"default", ""};
  const boost::json::object* logging = nullptr;
  boost::system::error_code parse_error;
  const boost::json::value parsed =
      boost::json::parse(std::string_view(reinterpret_cast<const char*>(data), size), parse_error);
  if (!parse_error && parsed.is_object()) {
    const auto& top = parsed.get_object();
    if (const auto* connections = top.if_contains("connections");
        connections != nullptr && connections->is_object()) {
      for (const auto& entry : connections->get_object()) {
        names.emplace_back(entry.key());
      }
    }
    if (const auto* value = top.if_contains("logging"); value != nullptr && value->is_object()) {
      logging = &value->get_object();
    }
  }

  Expect([] { static_cast<void>(ConfigurationManager::GetDefaultConnectionName()); });
  Expect([] { Touch(*ConnectionManager::GetDefaultConnection()); });
  for (const std::string& name : names) {
    Expect([&] {
      const auto configuration = ConfigurationManager::GetConnectionConfiguration(name);
      static_cast<void>(configuration->ToString());
      static_cast<void>(configuration->GetHost());
      static_cast<void>(configuration->GetPort());
      static_cast<void>(configuration->GetChannelCredentials());
    });
    Expect([&] { Touch(*ConnectionManager::GetConnection(name)); });
  }
  if (logging != nullptr) {
    Expect([&] {
      const auto configuration = tarnwick::configuration::CreateLoggingConfiguration(*logging);
      for (const auto& sink : configuration.GetSinks()) {
        static_cast<void>(sink->GetName());
        static_cast<void>(sink->GetDestination());
        static_cast<void>(sink->GetLevel());
      }
    });
  }
  ConfigurationManager::Clear();
  return 0;
}
