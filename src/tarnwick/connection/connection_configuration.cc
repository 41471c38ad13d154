#include "tarnwick/connection_configuration.h"

#include <string>
#include <utility>

#include "tarnwick/exceptions.h"

namespace tarnwick::configuration {

namespace {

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

ConnectionConfiguration::ConnectionConfiguration(std::string host, int port)
    : host(std::move(host)), port(CheckedPort(port)) {}

std::string ConnectionConfiguration::GetHost() const { return host; }

int ConnectionConfiguration::GetPort() const { return port; }

int ConnectionConfiguration::GetMaxReceiveMessageSize() const { return max_receive_message_size; }

void ConnectionConfiguration::SetMaxReceiveMessageSize(int bytes) {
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
  settings.Validate();
  call_settings = settings;
}

void ConnectionConfiguration::SetTimeout(std::chrono::milliseconds timeout) {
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
  CallSettings settings = call_settings;
  settings.initial_reconnect_backoff = initial;
  settings.max_reconnect_backoff = max;
  SetCallSettings(settings);
}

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

std::optional<std::uint64_t> ConnectionConfiguration::GetMaxDownloadSize() const {
  return max_download_size;
}

void ConnectionConfiguration::SetMaxDownloadSize(std::optional<std::uint64_t> bytes) {
  if (bytes && *bytes == 0) {
    throw exceptions::ConnectionConfigurationError(
        "The maximum download size must be at least 1 byte, got 0.");
  }
  max_download_size = bytes;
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
  credentials = Compose(ssl, authenticator.GetCallCredentials());
}

std::string TlsConnectionConfiguration::ToString() const {
  return "TlsConnectionConfiguration(" + GetHost() + "," + std::to_string(GetPort()) + ",)";
}

std::shared_ptr<grpc::ChannelCredentials> TlsConnectionConfiguration::GetChannelCredentials()
    const {
  return credentials;
}

}  // namespace tarnwick::configuration
