/*
 * Holds and checks what a connection is built from: host and port or a list of replicas, size
 * limits, call settings and channel credentials. Setters check a value before they store it and
 * throw ConnectionConfigurationError for one out of range, so a rejected value leaves the previous
 * one in force. The timeout, back-off, keepalive and retry setters all pass through
 * SetCallSettings. The insecure and TLS variants build their credentials once, in the constructor,
 * and return that same object on each request.
 */
#include "tarnwick/connection_configuration.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <optional>
#include <string>
#include <utility>

#include "tarnwick/connection/replica_address.h"
#include "tarnwick/exceptions.h"

namespace tarnwick::configuration {

namespace {

// Roots given here take the place of gRPC's default ones, so only servers whose certificates chain
// to them are accepted.
grpc::SslCredentialsOptions SslOptionsTrusting(std::string root_certificates_pem) {
  grpc::SslCredentialsOptions options;
  options.pem_root_certs = std::move(root_certificates_pem);
  return options;
}

// gRPC dereferences both parts unchecked, so a missing part (an authenticator
// that yields no call credentials) leaves the configuration without channel
// credentials; every call through it then fails instead of going out
// unauthenticated.
std::shared_ptr<grpc::ChannelCredentials> Compose(
    const std::shared_ptr<grpc::ChannelCredentials>& channel_credentials,
    const std::shared_ptr<grpc::CallCredentials>& call_credentials) {
  if (!channel_credentials || !call_credentials) {
    return nullptr;
  }
  return grpc::CompositeChannelCredentials(channel_credentials, call_credentials);
}

// A port outside TCP's range is a typing error, never a port to connect to
// (taken modulo 65536 it would reach some other server).
int CheckedPort(int port) {
  if (port < ConnectionConfiguration::kMinPort || port > ConnectionConfiguration::kMaxPort) {
    throw exceptions::ConnectionConfigurationError(
        "The port must be an integer from " + std::to_string(ConnectionConfiguration::kMinPort) +
        " to " + std::to_string(ConnectionConfiguration::kMaxPort) + ", got " +
        std::to_string(port) + ".");
  }
  return port;
}

}  // namespace

// Splits the address at its last colon, then checks host and port separately; any failure gives
// nullopt, and the caller words the error.
std::optional<ReplicaAddress> ParseReplicaAddress(const std::string& address) {
  // The last colon is the one before the port, since an IPv6 host has colons of its own, as in
  // "[2001:db8::7]:8443".
  const std::size_t colon = address.rfind(':');
  if (colon == std::string::npos || colon + 1 == address.size() || colon + 6 < address.size()) {
    return std::nullopt;
  }
  ReplicaAddress result;
  std::string host = address.substr(0, colon);
  // More than two characters are needed, so "[]" is not taken as IPv6. An IPv6 address without
  // brackets is tried as IPv4 below and fails.
  result.ipv6 = host.size() > 2 && host.front() == '[' && host.back() == ']';
  if (result.ipv6) {
    host = host.substr(1, host.size() - 2);
  }
  unsigned char buffer[sizeof(in6_addr)];
  // Only the verdict matters, and the parsed bytes are dropped. Host names fail here because
  // inet_pton does no lookup.
  if (inet_pton(result.ipv6 ? AF_INET6 : AF_INET, host.c_str(), buffer) != 1) {
    return std::nullopt;
  }
  int port = 0;
  // Digits only: a sign or a space, which the usual conversion functions may accept, is refused.
  // Leading zeros pass within the five digits, so "00443" gives 443.
  for (std::size_t i = colon + 1; i < address.size(); ++i) {
    if (address[i] < '0' || address[i] > '9') {
      return std::nullopt;
    }
    port = port * 10 + (address[i] - '0');
  }
  if (port < ConnectionConfiguration::kMinPort || port > ConnectionConfiguration::kMaxPort) {
    return std::nullopt;
  }
  result.host = host;
  result.port = port;
  return result;
}

// The port is checked during initialisation, so no configuration object, of a derived class
// either, comes into being with a port out of range.
ConnectionConfiguration::ConnectionConfiguration(std::string host, int port)
    : host(std::move(host)), port(CheckedPort(port)) {}

std::string ConnectionConfiguration::GetHost() const { return host; }

int ConnectionConfiguration::GetPort() const { return port; }

int ConnectionConfiguration::GetMaxReceiveMessageSize() const { return max_receive_message_size; }

void ConnectionConfiguration::SetMaxReceiveMessageSize(int bytes) {
  // Also refuses -1, which gRPC would read as no limit.
  if (bytes < 1) {
    throw exceptions::ConnectionConfigurationError(
        "The maximum receive message size must be at least 1 byte, got " + std::to_string(bytes) +
        ".");
  }
  max_receive_message_size = bytes;
}

void ConnectionConfiguration::SetUploadChunkSize(std::uint64_t bytes) {
  if (bytes == 0) {
    throw exceptions::ConnectionConfigurationError(
        "The upload chunk size must be at least 1 byte, got 0.");
  }
  upload_chunk_size = bytes;
}

std::uint64_t ConnectionConfiguration::GetUploadChunkSize() const { return upload_chunk_size; }
void ConnectionConfiguration::SetCallSettings(const CallSettings& settings) {
  // Validation comes first, so settings that it rejects by throwing do not replace the current
  // ones.
  settings.Validate();
  call_settings = settings;
}

void ConnectionConfiguration::SetTimeout(std::chrono::milliseconds timeout) {
  // Changes a copy and stores it through SetCallSettings, so the new value is validated together
  // with the settings it joins. The setters below work the same way.
  CallSettings settings = call_settings;
  settings.timeout = timeout;
  SetCallSettings(settings);
}

void ConnectionConfiguration::SetStallTimeout(std::chrono::milliseconds stall_timeout) {
  CallSettings settings = call_settings;
  settings.stall_timeout = stall_timeout;
  SetCallSettings(settings);
}

void ConnectionConfiguration::SetReconnectBackoff(std::chrono::milliseconds initial,
                                                  std::chrono::milliseconds max) {
  // Both values go into one copy, so validation sees the new pair and never a new initial value
  // beside an old maximum.
  CallSettings settings = call_settings;
  settings.initial_reconnect_backoff = initial;
  settings.max_reconnect_backoff = max;
  SetCallSettings(settings);
}

// A `time` of 0 leaves keepalive off when the channel arguments are made, and `timeout` then has
// no effect.
void ConnectionConfiguration::SetKeepalive(std::chrono::milliseconds time,
                                           std::chrono::milliseconds timeout) {
  CallSettings settings = call_settings;
  settings.keepalive_time = time;
  settings.keepalive_timeout = timeout;
  SetCallSettings(settings);
}

void ConnectionConfiguration::SetRetryPolicy(const RetryPolicy& policy) {
  CallSettings settings = call_settings;
  settings.retry = policy;
  SetCallSettings(settings);
}

void ConnectionConfiguration::SetMaxAnswerMemory(std::uint64_t bytes) {
  if (bytes == 0) {
    throw exceptions::ConnectionConfigurationError(
        "The memory limit per answer must be at least 1 byte, got 0.");
  }
  max_answer_memory = bytes;
}

std::optional<std::uint64_t> ConnectionConfiguration::GetMaxDownloadSize() const {
  return max_download_size;
}

void ConnectionConfiguration::SetMaxDownloadSize(std::optional<std::uint64_t> bytes) {
  // An absent value is accepted and clears a limit set earlier; only an explicit 0 is refused.
  if (bytes && *bytes == 0) {
    throw exceptions::ConnectionConfigurationError(
        "The maximum download size must be at least 1 byte, got 0.");
  }
  max_download_size = bytes;
}

// Replaces host and port by those of the first replica and keeps the whole list for the channel
// target. Members are written only after every address has passed, so a bad entry anywhere in the
// list changes nothing. Order and duplicates are kept.
void ConnectionConfiguration::SetReplicas(const std::vector<std::string>& addresses) {
  if (addresses.empty()) {
    throw exceptions::ConnectionConfigurationError("The list of replicas must not be empty.");
  }
  std::optional<bool> ipv6;
  std::string first_host;
  int first_port = 0;
  for (const std::string& address : addresses) {
    const std::optional<ReplicaAddress> parsed = ParseReplicaAddress(address);
    if (!parsed) {
      throw exceptions::ConnectionConfigurationError(
          "The replica address \"" + address +
          "\" is not an IP address with a port from 1 to 65535 (\"192.0.2.7:8443\" or "
          "\"[2001:db8::7]:8443\").");
    }
    // ChannelTarget picks the "ipv4:" or "ipv6:" scheme from the first address alone, so a mixed
    // list could not be expressed. For the first address `ipv6` is still unset and the test is
    // skipped.
    if (ipv6 && *ipv6 != parsed->ipv6) {
      throw exceptions::ConnectionConfigurationError(
          "The replica addresses must all be IPv4 or all IPv6; \"" + address + "\" is not.");
    }
    ipv6 = parsed->ipv6;
    // An empty first_host marks the first pass, as a parsed host is never empty.
    if (first_host.empty()) {
      first_host = parsed->host;
      first_port = parsed->port;
    }
  }
  host = first_host;
  port = first_port;
  // Stored as given, with IPv6 brackets, because ChannelTarget joins these strings unchanged;
  // `host` has no brackets.
  replicas = addresses;
}

int ConnectionConfiguration::GetMaxParallelTransfers() const { return max_parallel_transfers; }

void ConnectionConfiguration::SetMaxParallelTransfers(int count) {
  if (count < 1 || count > kMaxParallelTransfers) {
    throw exceptions::ConnectionConfigurationError(
        "The number of parallel transfers must be between 1 and " +
        std::to_string(kMaxParallelTransfers) + ", got " + std::to_string(count) + ".");
  }
  max_parallel_transfers = count;
}

std::ostream& operator<<(std::ostream& out, const ConnectionConfiguration& configuration) {
  return out << configuration.ToString();
}

InsecureConnectionConfiguration::InsecureConnectionConfiguration(const std::string& host, int port)
    : ConnectionConfiguration(host, port), credentials(grpc::InsecureChannelCredentials()) {}

std::string InsecureConnectionConfiguration::ToString() const {
  return "InsecureConnectionConfiguration(" + GetHost() + "," + std::to_string(GetPort()) + ")";
}

std::shared_ptr<grpc::ChannelCredentials> InsecureConnectionConfiguration::GetChannelCredentials()
    const {
  return credentials;
}

TlsConnectionConfiguration::TlsConnectionConfiguration(const std::string& host, int port)
    : ConnectionConfiguration(host, port),
      credentials(grpc::SslCredentials(grpc::SslCredentialsOptions())) {}

TlsConnectionConfiguration::TlsConnectionConfiguration(
    const std::string& host, int port, const authentication::Authenticator& authenticator)
    : ConnectionConfiguration(host, port),
      credentials(Compose(grpc::SslCredentials(grpc::SslCredentialsOptions()),
                          authenticator.GetCallCredentials())) {}

TlsConnectionConfiguration::TlsConnectionConfiguration(
    const std::string& host, int port, const CertificateProvider& certificate_provider)
    : ConnectionConfiguration(host, port),
      credentials(
          grpc::SslCredentials(SslOptionsTrusting(certificate_provider.GetCertificatePem()))) {}

TlsConnectionConfiguration::TlsConnectionConfiguration(
    const std::string& host, int port, const CertificateProvider& certificate_provider,
    const authentication::Authenticator& authenticator)
    : ConnectionConfiguration(host, port) {
  // The provider is asked before the authenticator.
  auto ssl = grpc::SslCredentials(SslOptionsTrusting(certificate_provider.GetCertificatePem()));
  // The order of evaluation of function arguments is not fixed in C++, hence the separate
  // statement for the SSL part above.
  credentials = Compose(ssl, authenticator.GetCallCredentials());
}

std::string TlsConnectionConfiguration::ToString() const {
  return "TlsConnectionConfiguration(" + GetHost() + "," + std::to_string(GetPort()) + ",)";
}

// Null if the authenticator supplied no call credentials (see Compose).
std::shared_ptr<grpc::ChannelCredentials> TlsConnectionConfiguration::GetChannelCredentials()
    const {
  return credentials;
}

}  // namespace tarnwick::configuration
