// Conversions from parts of the parsed client configuration file into
// logging, credential and connection objects.

#include <boost/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarnwick/configuration/configuration_functions.h"
#include "tarnwick/configuration/configuration_values.h"
#include "tarnwick/configuration_manager.h"
#include "tarnwick/connection/replica_address.h"
#include "tarnwick/exceptions.h"
#include "tarnwick/logging.h"
#include "tarnwick/utility/path_exists.h"

namespace tarnwick::configuration {

using tarnwick::authentication::Authenticator;
using tarnwick::authentication::PlainPasswordAuthenticator;
using tarnwick::exceptions::ConfigurationError;
using tarnwick::logging::ConsoleSinkConfiguration;
using tarnwick::logging::FileSinkConfiguration;
using tarnwick::logging::LoggingConfiguration;
using tarnwick::logging::SinkConfiguration;
using tarnwick::logging::SyslogSinkConfiguration;

// Names are matched exactly and in lower case: "Warn" throws instead of falling back to a default.
// The table is built once, at the first call.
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

// Text that tells the user which part is meant; an entry called main gives: connection "main".
std::string ConnectionPlace(const std::string& name) { return "connection \"" + name + "\""; }

std::string SinkPlace(const std::string& name) { return "logging sink \"" + name + "\""; }

namespace {

// The reader of a part that came from no file.
ConfigurationObject Unplaced(const boost::json::object& json, const char* place) {
  return ConfigurationObject(json, "", place);
}

// The level named by `key` (a string when present; absent is the empty
// name). An unknown name keeps the text of ConvertLogLevel.
int ReadLogLevel(const ConfigurationObject& object, const char* key) {
  return tarnwick::configuration::ConvertLogLevel(object.OptionalString(key).value_or(""));
}

// The highest port number of TCP.
constexpr std::int64_t kMaxPort = 65535;

}  // namespace

LoggingConfiguration CreateLoggingConfiguration(const ConfigurationObject& logging) {
  // Read before the sinks because it decides whether they are read at all and is the default level
  // of each sink.
  int level = ReadLogLevel(logging, "level");
  LoggingConfiguration result(level);
  // Switched off: the sinks stay unread, so a faulty sink cannot make the
  // "off" set-up fail.
  if (level == tarnwick::logging::TARNWICK_LOG_LEVEL_OFF) {
    return result;
  }
  if (auto sinks = logging.OptionalObject("sinks")) {
    for (const auto& sink : sinks->Json()) {
      const std::string name(sink.key());
      // The code below relies on Fail not returning, since get_object requires a value that is an
      // object.
      if (!sink.value().is_object()) {
        sinks->Fail(name, "must be an object (a sink)", &sink.value());
      }
      ConfigurationObject sink_object(sink.value().get_object(), logging.File(), SinkPlace(name));
      result.AddSink(CreateSinkConfiguration(sink_object, name, level));
    }
  }
  return result;
}

// For JSON that came from no file; failures are placed at "logging".
LoggingConfiguration CreateLoggingConfiguration(const boost::json::object& logging) {
  return CreateLoggingConfiguration(Unplaced(logging, "logging"));
}

std::shared_ptr<SinkConfiguration> CreateSinkConfiguration(const ConfigurationObject& sink,
                                                           const std::string& name,
                                                           int default_level) {
  // "destination" is required and read first, but its value is judged only after the level. A sink
  // with both an unknown level and an unknown destination is therefore reported for its level.
  std::string destination = sink.String("destination");
  // The sink's own level wins over the one of the logging section: with "warn" there and "debug"
  // in the sink, the sink gets debug; without a level of its own it gets warn.
  int level = default_level;
  if (sink.Has("level")) {
    level = ReadLogLevel(sink, "level");
  }
  if (destination == "file") {
    auto result = std::make_shared<FileSinkConfiguration>(name, level);
    if (auto directory = sink.OptionalString("directory")) {
      result->SetDirectory(*directory);
    }
    return result;
  }
  // "directory" is read only for file sinks; given for a console or syslog sink it has no effect.
  if (destination == "console") {
    return std::make_shared<ConsoleSinkConfiguration>(name, level);
  }
  if (destination == "syslog") {
    return std::make_shared<SyslogSinkConfiguration>(name, level);
  }
  throw ConfigurationError("Unknown sink destination: " + destination);
}

std::shared_ptr<SinkConfiguration> CreateSinkConfiguration(const boost::json::object& sink,
                                                           const std::string& name,
                                                           int default_level) {
  return CreateSinkConfiguration(ConfigurationObject(sink, "", SinkPlace(name)), name,
                                 default_level);
}

// The level comes ready made from the caller: neither "level" nor "destination" is read from
// `sink`, only the optional "directory".
std::shared_ptr<FileSinkConfiguration> CreateFileSinkConfiguration(const boost::json::object& sink,
                                                                   const std::string& name,
                                                                   int level) {
  auto result = std::make_shared<FileSinkConfiguration>(name, level);
  if (auto directory = ConfigurationObject(sink, "", SinkPlace(name)).OptionalString("directory")) {
    result->SetDirectory(*directory);
  }
  return result;
}

// The JSON is not looked at; name and level are all this sink takes.
std::shared_ptr<ConsoleSinkConfiguration> CreateConsoleSinkConfiguration(
    const boost::json::object& /*sink*/, const std::string& name, int level) {
  return std::make_shared<ConsoleSinkConfiguration>(name, level);
}

std::shared_ptr<SyslogSinkConfiguration> CreateSyslogSinkConfiguration(
    const boost::json::object& /*sink*/, const std::string& name, int level) {
  return std::make_shared<SyslogSinkConfiguration>(name, level);
}

// TLS is the default: only an explicit false selects plain text, an absent key does not.
bool IsTls(const ConfigurationObject& entry) { return entry.OptionalBool("tls").value_or(true); }

bool IsTls(const boost::json::object& entry) { return IsTls(Unplaced(entry, "connection entry")); }

// Null means that the entry names no certificate. The connection factory below takes that as a
// choice of constructor, not as an error.
std::unique_ptr<CertificateProvider> CreateCertificateProvider(const ConfigurationObject& entry) {
  auto path = entry.OptionalString("server_certificate_path");
  if (!path) {
    return nullptr;
  }
  // Tested before the provider is built, so that a mistyped path is reported together with the key
  // it came from.
  if (!utility::PathExists(*path)) {
    throw ConfigurationError("File does not exist (server_certificate_path): " + *path);
  }
  return std::make_unique<PemFileCertificateProvider>(*path);
}

std::unique_ptr<CertificateProvider> CreateCertificateProvider(const boost::json::object& entry) {
  return CreateCertificateProvider(Unplaced(entry, "connection entry"));
}

namespace {

// Holds the one prompt of the process. As a static inside a function it is constructed at first
// use, which makes it independent of the initialisation order of other statics.
PasswordPrompt& PasswordPromptSlot() {
  static PasswordPrompt prompt;
  return prompt;
}

}  // namespace

// Replaces the prompt for entries read from then on; authenticators already created keep the
// password they were given.
void SetPasswordPrompt(PasswordPrompt prompt) { PasswordPromptSlot() = std::move(prompt); }

// Looks for the password in "password", then in the variable named by "password_env", then asks
// the prompt if one is set. Returns null when the entry has no "authentication" object; once the
// object is there, a user name and a password are required.
std::unique_ptr<Authenticator> CreateAuthenticator(const ConfigurationObject& entry) {
  auto credentials = entry.OptionalObject("authentication");
  if (!credentials) {
    return nullptr;
  }
  std::string type = credentials->OptionalString("type").value_or("plain");
  if (type != "plain") {
    throw ConfigurationError("Unknow authentication type: '" + type + "'.");
  }
  std::string username = credentials->String("username");
  // The password never appears in a text, not even when it has the wrong
  // kind; nor does the value of the variable that holds it.
  std::optional<std::string> password = credentials->OptionalString("password", Shown::kKindOnly);
  if (auto variable = credentials->OptionalString("password_env")) {
    // Giving both sources is refused even if they hold the same password, so neither silently
    // takes precedence.
    if (password) {
      credentials->FailWith("\"authentication\" gives both \"password\" and \"password_env\"");
    }
    const char* value = std::getenv(variable->c_str());
    if (value == nullptr) {
      credentials->FailWith("\"authentication.password_env\" names the environment variable " +
                            *variable + ", which is not set");
    }
    // Copies the characters, so later changes to the environment do not matter. A variable that is
    // set but empty counts as a password; only an unset one fails above.
    password = value;
  }
  // Asked only when neither key gave a password. The prompt receives the entry's place and the
  // user name, so it can say which connection it is asking for.
  if (!password && PasswordPromptSlot()) {
    password = PasswordPromptSlot()(entry.Place(), username);
  }
  // The dereference in the return statement relies on the call below throwing.
  if (!password) {
    credentials->String("password", Shown::kKindOnly);  // raises the missing-key error
  }
  return std::make_unique<PlainPasswordAuthenticator>(username, *password);
}

std::unique_ptr<Authenticator> CreateAuthenticator(const boost::json::object& entry) {
  return CreateAuthenticator(Unplaced(entry, "connection entry"));
}

namespace {

// The longest duration of a connection entry, in milliseconds (gRPC takes
// its channel arguments as int).
constexpr std::int64_t kMaxMilliseconds = std::numeric_limits<int>::max();

// Overwrites `target` only when the key is present, so an absent key keeps the default. The
// accepted range is 0 to the largest int; with 32 bits that is 2147483647 ms, almost 25 days.
void ReadMilliseconds(const ConfigurationObject& object, const char* key,
                      std::chrono::milliseconds& target) {
  if (auto value = object.OptionalInteger(key, 0, kMaxMilliseconds)) {
    target = std::chrono::milliseconds(*value);
  }
}

// A number (integer or not) from `min` to `max`.
void ReadNumber(const ConfigurationObject& object, const char* key, double min, double max,
                double& target) {
  const boost::json::value* value = object.Json().if_contains(key);
  if (value == nullptr) {
    return;
  }
  // A value of another type becomes min - 1, just below the range, so that the one test below
  // rejects it too: a string given for "jitter" (0 to 1) turns into -1.
  const double number = value->is_number() ? value->to_number<double>() : min - 1;
  // Written as a negated "in range" so that a NaN, for which both comparisons are false, would be
  // rejected as well.
  if (!(number >= min && number <= max)) {
    object.Fail(key, "must be a number from " + std::to_string(min) + " to " + std::to_string(max),
                value);
  }
  target = number;
}

}  // namespace

namespace {

// The replica addresses of "hosts": a non-empty array of IP addresses with
// ports, all of one family.
std::vector<std::string> ReadHosts(const ConfigurationObject& entry) {
  const boost::json::value* value = entry.Json().if_contains("hosts");
  const char* expectation =
      "must be a non-empty array of IP addresses with ports (\"192.0.2.7:8443\", "
      "\"[2001:db8::7]:8443\"), all IPv4 or all IPv6";
  // `value` is used without a null test: the caller must have made sure that "hosts" is present.
  if (!value->is_array() || value->get_array().empty()) {
    entry.Fail("hosts", expectation, value);
  }
  std::vector<std::string> hosts;
  std::optional<bool> ipv6;
  for (const boost::json::value& element : value->get_array()) {
    const auto parsed =
        element.is_string() ? ParseReplicaAddress(std::string(element.get_string())) : std::nullopt;
    // The first element sets the address family and each later one must match it. An IPv4 address
    // followed by an IPv6 one fails at the second element, and that element, not the whole array,
    // is handed to Fail.
    if (!parsed || (ipv6 && *ipv6 != parsed->ipv6)) {
      entry.Fail("hosts", expectation, &element);
    }
    ipv6 = parsed->ipv6;
    // Keeps the text as written, not the parsed form; the caller parses the first one again to get
    // host and port.
    hosts.emplace_back(element.get_string());
  }
  return hosts;
}

}  // namespace

// Starts from the defaults of CallSettings and lets each key that is present replace one field.
// The ranges are checked key by key, the settings as a whole at the end.
CallSettings CreateCallSettings(const ConfigurationObject& entry) {
  CallSettings settings;
  ReadMilliseconds(entry, "timeout_ms", settings.timeout);
  ReadMilliseconds(entry, "stall_timeout_ms", settings.stall_timeout);
  ReadMilliseconds(entry, "initial_reconnect_backoff_ms", settings.initial_reconnect_backoff);
  ReadMilliseconds(entry, "max_reconnect_backoff_ms", settings.max_reconnect_backoff);
  ReadMilliseconds(entry, "min_reconnect_backoff_ms", settings.min_reconnect_backoff);
  ReadMilliseconds(entry, "keepalive_time_ms", settings.keepalive_time);
  ReadMilliseconds(entry, "keepalive_timeout_ms", settings.keepalive_timeout);
  if (auto retry = entry.OptionalObject("retry")) {
    RetryPolicy& policy = settings.retry;
    // At least 1; the upper limit of 1000 also keeps the cast to int free of loss.
    if (auto attempts = retry->OptionalInteger("max_attempts", 1, 1000)) {
      policy.max_attempts = static_cast<int>(*attempts);
    }
    ReadMilliseconds(*retry, "initial_backoff_ms", policy.initial_backoff);
    ReadMilliseconds(*retry, "max_backoff_ms", policy.max_backoff);
    ReadNumber(*retry, "multiplier", 1, 1000, policy.multiplier);
    ReadNumber(*retry, "jitter", 0, 1, policy.jitter);
    if (auto flag = retry->OptionalBool("retry_deadline_exceeded")) {
      policy.retry_deadline_exceeded = *flag;
    }
  }
  // Validate has to wait until all keys are read, since it judges the finished settings, defaults
  // included. Its exception is turned into a failure of this entry, so it is reported like the
  // other errors of the entry.
  try {
    settings.Validate();
  } catch (const exceptions::ConnectionConfigurationError& error) {
    entry.FailWith(error.what());
  }
  return settings;
}

std::unique_ptr<ConnectionConfiguration> CreateConnectionConfiguration(
    const ConfigurationObject& entry) {
  // Read in this order: the presence of host and port, the TLS flag, the
  // certificate (so a missing certificate file is reported even for an
  // entry that is rejected afterwards), the credentials, then the values of
  // port and host.
  // Several replicas come as "hosts" instead of "host" and "port".
  const bool replicas = entry.Has("hosts");
  // Checked first, so a mixed entry is refused whatever its addresses look like.
  if (replicas && (entry.Has("host") || entry.Has("port"))) {
    entry.FailWith("\"hosts\" replaces \"host\" and \"port\"; give either, not both");
  }
  std::vector<std::string> hosts;
  if (replicas) {
    hosts = ReadHosts(entry);
  }
  // Tests presence only: the call raises the missing-key error now, ahead of any certificate or
  // credential problem. The value is read further down.
  if (!replicas && !entry.Has("host")) {
    entry.String("host");
  }
  if (!replicas && !entry.Has("port")) {
    entry.Integer("port", 1, kMaxPort);
  }
  bool tls = IsTls(entry);
  // Certificate and credentials are read even with "tls" set to false, so faults in them still
  // fail the entry; the plain-text configuration then takes neither.
  auto provider = CreateCertificateProvider(entry);
  auto authenticator = CreateAuthenticator(entry);
  // Refused rather than wrapped: a port outside TCP's range is a typing
  // error, never a port to connect to.
  int port = 0;
  std::string host;
  if (replicas) {
    // ReadHosts returns at least one address and has parsed each of them, so front() and the
    // dereferences below are valid. The first replica also serves as the configuration's host and
    // port.
    const auto first = ParseReplicaAddress(hosts.front());
    host = first->host;
    port = first->port;
  } else {
    // A port of 70000 exceeds kMaxPort (65535) and fails here, after certificate and credentials
    // have been read. The range also makes the cast to int lossless.
    port = static_cast<int>(entry.Integer("port", 1, kMaxPort));
    host = entry.String("host");
  }
  // Null pointers stand for what the entry does not give. The two unique_ptrs keep ownership and
  // release their objects when this function returns.
  auto result = CreateConnectionConfiguration(tls, host, port, provider.get(), authenticator.get());
  if (replicas) {
    result->SetReplicas(hosts);
  }
  if (auto policy = entry.OptionalString("load_balancing")) {
    // "pick_first" is accepted but sets nothing, so it has the same effect as leaving the key out.
    if (*policy == "round_robin") {
      result->SetLoadBalancing(ConnectionConfiguration::LoadBalancing::ROUND_ROBIN);
    } else if (*policy != "pick_first") {
      entry.Fail("load_balancing", "must be \"pick_first\" or \"round_robin\"",
                 entry.Json().if_contains("load_balancing"));
    }
  }
  if (auto name = entry.OptionalString("tls_server_name")) {
    result->SetTlsServerName(*name);
  }
  // The upper bound is the largest int, so the cast below cannot change the value.
  if (auto limit =
          entry.OptionalInteger("max_receive_message_size", 1, std::numeric_limits<int>::max())) {
    result->SetMaxReceiveMessageSize(static_cast<int>(*limit));
  }
  // The largest signed 64-bit value is the limit because integers are read as signed. With a
  // minimum of 1, the conversion to unsigned cannot wrap; the same holds for the two sizes below.
  if (auto memory =
          entry.OptionalInteger("max_answer_memory", 1, std::numeric_limits<std::int64_t>::max())) {
    result->SetMaxAnswerMemory(static_cast<std::uint64_t>(*memory));
  }
  if (auto chunk_size =
          entry.OptionalInteger("upload_chunk_size", 1, std::numeric_limits<std::int64_t>::max())) {
    result->SetUploadChunkSize(static_cast<std::uint64_t>(*chunk_size));
  }
  if (auto bound =
          entry.OptionalInteger("max_download_size", 1, std::numeric_limits<std::int64_t>::max())) {
    result->SetMaxDownloadSize(static_cast<std::uint64_t>(*bound));
  }
  // The limit comes from the configuration class, so a change there applies here too.
  if (auto parallel = entry.OptionalInteger("max_parallel_transfers", 1,
                                            ConnectionConfiguration::kMaxParallelTransfers)) {
    result->SetMaxParallelTransfers(static_cast<int>(*parallel));
  }
  // Read last: a faulty timeout or retry setting is reported only once everything above has been
  // accepted.
  result->SetCallSettings(CreateCallSettings(entry));
  return result;
}

std::unique_ptr<ConnectionConfiguration> CreateConnectionConfiguration(
    const boost::json::object& entry) {
  return CreateConnectionConfiguration(Unplaced(entry, "connection entry"));
}

std::unique_ptr<ConnectionConfiguration> CreateConnectionConfiguration(
    bool tls, const std::string& host, int port, const CertificateProvider* provider,
    const Authenticator* authenticator) {
  // Credentials and a server certificate are never used on plain text.
  if (!tls) {
    return std::make_unique<InsecureConnectionConfiguration>(host, port);
  }
  // The pair has to be tested before the single cases: either of the tests below would also match
  // it and drop the other object.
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
