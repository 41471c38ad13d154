#ifndef TARNWICK_CONFIGURATION_CONFIGURATION_FUNCTIONS_H_
#define TARNWICK_CONFIGURATION_CONFIGURATION_FUNCTIONS_H_

// Conversions from parts of the parsed configuration file (see the
// conventions in configuration_manager.h: a missing required key, a value of
// the wrong kind and an out-of-range number raise ConfigurationError).

#include <boost/json/object.hpp>

#include <memory>
#include <string>

#include "tarnwick/authenticator.h"
#include "tarnwick/certificate_provider.h"
#include "tarnwick/configuration_manager.h"
#include "tarnwick/connection_configuration.h"
#include "tarnwick/logging_configuration.h"

namespace tarnwick::configuration {

// The logging set-up of a "logging" object. With level "off" the sinks are
// not read at all.
tarnwick::logging::LoggingConfiguration CreateLoggingConfiguration(
    const boost::json::object& logging);

// One sink description; `default_level` applies unless the sink has its own
// "level". Throws ConfigurationError "Unknown sink destination: <text>" for a
// destination other than "file", "console" and "syslog".
std::shared_ptr<tarnwick::logging::SinkConfiguration> CreateSinkConfiguration(
    const boost::json::object& sink, const std::string& name, int default_level);
std::shared_ptr<tarnwick::logging::FileSinkConfiguration> CreateFileSinkConfiguration(
    const boost::json::object& sink, const std::string& name, int level);
std::shared_ptr<tarnwick::logging::ConsoleSinkConfiguration> CreateConsoleSinkConfiguration(
    const boost::json::object& sink, const std::string& name, int level);
std::shared_ptr<tarnwick::logging::SyslogSinkConfiguration> CreateSyslogSinkConfiguration(
    const boost::json::object& sink, const std::string& name, int level);

// True when the entry has no "tls" key, else its boolean value.
bool IsTls(const boost::json::object& entry);

// The provider of the entry's "server_certificate_path" (read now), or null
// when the entry names none. Throws ConfigurationError "File does not exist
// (server_certificate_path): <path>" when the file is missing.
std::unique_ptr<CertificateProvider> CreateCertificateProvider(const boost::json::object& entry);

// The authenticator of the entry's "authentication" object, or null when
// there is none. Throws ConfigurationError "Unknow authentication type:
// '<type>'." for any type other than "plain" (the default).
std::unique_ptr<tarnwick::authentication::Authenticator> CreateAuthenticator(
    const boost::json::object& entry);

// The configuration of one connection entry ("host", "port" from 1 to
// 65535, "tls", "server_certificate_path", "authentication",
// "max_receive_message_size", and the call settings: "timeout_ms",
// "stall_timeout_ms", "initial_reconnect_backoff_ms",
// "max_reconnect_backoff_ms", "min_reconnect_backoff_ms",
// "keepalive_time_ms", "keepalive_timeout_ms" and the object "retry" with
// "max_attempts", "initial_backoff_ms", "max_backoff_ms", "multiplier",
// "jitter" and "retry_deadline_exceeded"; absent keys keep CallSettings'
// defaults). The certificate and credentials are used only on TLS.
std::unique_ptr<ConnectionConfiguration> CreateConnectionConfiguration(
    const boost::json::object& entry);

}  // namespace tarnwick::configuration

#endif  // TARNWICK_CONFIGURATION_CONFIGURATION_FUNCTIONS_H_
