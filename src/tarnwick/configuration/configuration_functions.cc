// Conversions from parts of the parsed client configuration file into
// logging, credential and connection objects.

#include <boost/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "tarnwick/configuration/path_exists.h"
#include "tarnwick/configuration_manager.h"
#include "tarnwick/exceptions.h"
#include "tarnwick/logging.h"

namespace tarnwick::configuration {

using tarnwick::authentication::Authenticator;
using tarnwick::authentication::PlainPasswordAuthenticator;
using tarnwick::exceptions::ConfigurationError;
using tarnwick::logging::ConsoleSinkConfiguration;
using tarnwick::logging::FileSinkConfiguration;
using tarnwick::logging::LoggingConfiguration;
using tarnwick::logging::SinkConfiguration;
using tarnwick::logging::SyslogSinkConfiguration;

int ConvertLogLevel(const std::string& name) {
  static const std::map<std::string, int> levels = {
      {"", tarnwick::logging::TARNWICK_LOG_LEVEL_ERROR},
      {"off", tarnwick::logging::TARNWICK_LOG_LEVEL_OFF},
      {"fatal", tarnwick::logging::TARNWICK_LOG_LEVEL_FATAL},
      {"error", tarnwick::logging::TARNWICK_LOG_LEVEL_ERROR},
      {"warn", tarnwick::logging::TARNWICK_LOG_LEVEL_WARN},
      {"info", tarnwick::logging::TARNWICK_LOG_LEVEL_INFO},
      {"debug", tarnwick::logging::TARNWICK_LOG_LEVEL_DEBUG},
      {"trace", tarnwick::logging::TARNWICK_LOG_LEVEL_TRACE},
      {"all", tarnwick::logging::TARNWICK_LOG_LEVEL_ALL},
  };
  auto level = levels.find(name);
  if (level == levels.end()) {
    throw ConfigurationError("Unknown log level: " + name);
  }
  return level->second;
}

LoggingConfiguration CreateLoggingConfiguration(const boost::json::object& logging) {
  std::string level_name;
  if (logging.contains("level")) {
    level_name = logging.at("level").as_string();
  }
  int level = ConvertLogLevel(level_name);
  LoggingConfiguration result(level);
  // Switched off: the sinks stay unread, so a faulty sink cannot make the
  // "off" set-up fail.
  if (level == tarnwick::logging::TARNWICK_LOG_LEVEL_OFF) {
    return result;
  }
  if (logging.contains("sinks")) {
    for (const auto& sink : logging.at("sinks").as_object()) {
      result.AddSink(CreateSinkConfiguration(sink.value().as_object(), sink.key(), level));
    }
  }
  return result;
}

std::shared_ptr<SinkConfiguration> CreateSinkConfiguration(const boost::json::object& sink,
                                                           const std::string& name,
                                                           int default_level) {
  std::string destination(sink.at("destination").as_string());
  int level = default_level;
  if (sink.contains("level")) {
    level = ConvertLogLevel(std::string(sink.at("level").as_string()));
  }
  if (destination == "file") {
    return CreateFileSinkConfiguration(sink, name, level);
  }
  if (destination == "console") {
    return CreateConsoleSinkConfiguration(sink, name, level);
  }
  if (destination == "syslog") {
    return CreateSyslogSinkConfiguration(sink, name, level);
  }
  throw ConfigurationError("Unknown sink destination: " + destination);
}

std::shared_ptr<FileSinkConfiguration> CreateFileSinkConfiguration(const boost::json::object& sink,
                                                                   const std::string& name,
                                                                   int level) {
  auto result = std::make_shared<FileSinkConfiguration>(name, level);
  if (sink.contains("directory")) {
    result->SetDirectory(std::string(sink.at("directory").as_string()));
  }
  return result;
}

std::shared_ptr<ConsoleSinkConfiguration> CreateConsoleSinkConfiguration(
    const boost::json::object& /*sink*/, const std::string& name, int level) {
  return std::make_shared<ConsoleSinkConfiguration>(name, level);
}

std::shared_ptr<SyslogSinkConfiguration> CreateSyslogSinkConfiguration(
    const boost::json::object& /*sink*/, const std::string& name, int level) {
  return std::make_shared<SyslogSinkConfiguration>(name, level);
}

bool IsTls(const boost::json::object& entry) {
  auto tls = entry.find("tls");
  return tls == entry.end() || tls->value().as_bool();
}

std::unique_ptr<CertificateProvider> CreateCertificateProvider(const boost::json::object& entry) {
  auto certificate = entry.find("server_certificate_path");
  if (certificate == entry.end()) {
    return nullptr;
  }
  std::string path(certificate->value().as_string());
  if (!PathExists(path)) {
    throw ConfigurationError("File does not exist (server_certificate_path): " + path);
  }
  return std::make_unique<PemFileCertificateProvider>(path);
}

std::unique_ptr<Authenticator> CreateAuthenticator(const boost::json::object& entry) {
  auto authentication = entry.find("authentication");
  if (authentication == entry.end()) {
    return nullptr;
  }
  const auto& credentials = authentication->value().as_object();
  std::string type = "plain";
  if (credentials.contains("type")) {
    type = credentials.at("type").as_string();
  }
  if (type != "plain") {
    throw ConfigurationError("Unknow authentication type: '" + type + "'.");
  }
  const auto& username = credentials.at("username");
  const auto& password = credentials.at("password");
  return std::make_unique<PlainPasswordAuthenticator>(std::string(username.as_string()),
                                                      std::string(password.as_string()));
}

std::unique_ptr<ConnectionConfiguration> CreateConnectionConfiguration(
    const boost::json::object& entry) {
  const auto& host = entry.at("host");
  const auto& port = entry.at("port");
  bool tls = IsTls(entry);
  // Built before the kinds of host and port are checked, as the entry is
  // read in this order: a missing certificate file is reported even for an
  // entry that is rejected afterwards.
  auto provider = CreateCertificateProvider(entry);
  auto authenticator = CreateAuthenticator(entry);
  // Only the low 32 bits are kept; no range check.
  auto port_number = static_cast<std::int32_t>(static_cast<std::uint32_t>(port.as_int64()));
  std::string host_name(host.as_string());
  return CreateConnectionConfiguration(tls, host_name, port_number, provider.get(),
                                       authenticator.get());
}

std::unique_ptr<ConnectionConfiguration> CreateConnectionConfiguration(
    bool tls, const std::string& host, int port, const CertificateProvider* provider,
    const Authenticator* authenticator) {
  // Credentials and a server certificate are never used on plain text.
  if (!tls) {
    return std::make_unique<InsecureConnectionConfiguration>(host, port);
  }
  if (provider != nullptr && authenticator != nullptr) {
    return std::make_unique<TlsConnectionConfiguration>(host, port, *provider, *authenticator);
  }
  if (provider != nullptr) {
    return std::make_unique<TlsConnectionConfiguration>(host, port, *provider);
  }
  if (authenticator != nullptr) {
    return std::make_unique<TlsConnectionConfiguration>(host, port, *authenticator);
  }
  return std::make_unique<TlsConnectionConfiguration>(host, port);
}

}  // namespace tarnwick::configuration
