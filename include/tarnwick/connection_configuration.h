#ifndef TARNWICK_CONNECTION_CONFIGURATION_H_
#define TARNWICK_CONNECTION_CONFIGURATION_H_

#include <grpcpp/security/credentials.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tarnwick/authenticator.h"
#include "tarnwick/call_settings.h"
#include "tarnwick/certificate_provider.h"
#include "tarnwick/export.h"

namespace tarnwick::configuration {

// Where a server is (host and port) and how to talk to it (the gRPC channel
// credentials, composed once in the constructor, and the channel's limits).
// The port must be a TCP port, 1 to 65535: the constructors throw
// exceptions::ConnectionConfigurationError (24) for any other (as the client
// configuration file refuses it), never wrapping it into that range. The
// host is not validated here; a bad one shows up as the result of the first
// call made through a connection. The setters are for building a
// configuration before a connection is made from it (the call settings:
// deadlines, stall detection, reconnection, keepalive, retries, are copied
// by the connection); a configuration that nobody changes is safe to read
// from any number of threads.
class TARNWICK_EXPORT ConnectionConfiguration {
 public:
  // The default receive limit, 256 MiB: far above real results, but not
  // unlimited, because every byte of an answer costs several in memory once
  // it is parsed.
  static constexpr int kDefaultMaxReceiveMessageSize = 256 * 1024 * 1024;

  // The client's largest upload message by default.
  static constexpr std::uint64_t kDefaultUploadChunkSize = 65536;

  // The range of TCP ports.
  static constexpr int kMinPort = 1;
  static constexpr int kMaxPort = 65535;

  // Throws exceptions::ConnectionConfigurationError (24) for a port outside
  // kMinPort to kMaxPort.
  ConnectionConfiguration(std::string host, int port);
  virtual ~ConnectionConfiguration() = default;

  std::string GetHost() const;
  int GetPort() const;

  // The largest message, in bytes, that a connection made from this
  // configuration accepts from the server (a response, or one message of a
  // download stream); a larger one fails its call with code 8
  // (RESOURCE_EXHAUSTED) and a text naming this limit. Default
  // kDefaultMaxReceiveMessageSize; "max_receive_message_size" of a connection
  // entry of the client configuration file.
  int GetMaxReceiveMessageSize() const;
  // Throws exceptions::ConnectionConfigurationError (24) for a size below 1.
  void SetMaxReceiveMessageSize(int bytes);

  // The most memory, in bytes, that the objects built from one answer of
  // the server (a transaction's response, a retrieval of access-control
  // lists) may take. The receive limit above bounds an answer's bytes on the
  // wire only, while a byte costs much more once parsed (a two-byte empty
  // entity response becomes a message object and an Entity of about 1 KiB):
  // the client estimates the memory from the answer's bytes before it
  // builds anything, and refuses an answer over this limit with code 8
  // (RESOURCE_EXHAUSTED) and a text naming "max_answer_memory". Default
  // kDefaultMaxAnswerMemory; "max_answer_memory" of a connection entry of
  // the client configuration file.
  static constexpr std::uint64_t kDefaultMaxAnswerMemory = std::uint64_t{1} << 30;
  std::uint64_t GetMaxAnswerMemory() const { return max_answer_memory; }
  // Throws exceptions::ConnectionConfigurationError (24) for 0.
  void SetMaxAnswerMemory(std::uint64_t bytes);

  // The largest number of file bytes the client puts into one upload
  // message. An upload uses the smaller of this and the maximum chunk size
  // that the server advertises when the upload is registered (4096 when the
  // server advertises none). Default kDefaultUploadChunkSize;
  // "upload_chunk_size" of a connection entry of the client configuration
  // file.
  std::uint64_t GetUploadChunkSize() const;
  // Throws exceptions::ConnectionConfigurationError (24) for 0.
  void SetUploadChunkSize(std::uint64_t bytes);
  // The setters take effect for connections made afterwards. Each throws
  // exceptions::ConnectionConfigurationError (24) (and changes nothing) for a value that
  // CallSettings::Validate refuses; 0 means "none" for every duration.
  void SetCallSettings(const CallSettings& settings);
  void SetTimeout(std::chrono::milliseconds timeout);
  void SetStallTimeout(std::chrono::milliseconds stall_timeout);
  void SetReconnectBackoff(std::chrono::milliseconds initial, std::chrono::milliseconds max);
  void SetKeepalive(std::chrono::milliseconds time, std::chrono::milliseconds timeout);
  void SetRetryPolicy(const RetryPolicy& policy);
  const CallSettings& GetCallSettings() const { return call_settings; }

  // How many file transfers of one transaction run at once (see
  // Transaction::SetMaxParallelTransfers); a connection's transactions
  // start with it. Default 1: one after another; "max_parallel_transfers"
  // of a connection entry of the client configuration file.
  static constexpr int kMaxParallelTransfers = 256;
  int GetMaxParallelTransfers() const;
  // Throws exceptions::ConnectionConfigurationError (24) for a count outside
  // 1 to kMaxParallelTransfers.
  void SetMaxParallelTransfers(int count);

  // The most bytes a download may bring when the server declares no size
  // for the file (a download with a declared size is held to that size);
  // more fail the download with FILE_DOWNLOAD_ERROR (36) and a text naming
  // "max_download_size". Default none: no bound. "max_download_size" of a
  // connection entry of the client configuration file.
  std::optional<std::uint64_t> GetMaxDownloadSize() const;
  // Throws exceptions::ConnectionConfigurationError (24) for 0; nothing
  // removes the bound.
  void SetMaxDownloadSize(std::optional<std::uint64_t> bytes);

  // Several replicas of one server. A connection made from this
  // configuration sends its calls to these addresses instead of host:port,
  // through gRPC's own address resolver and load balancing (see
  // SetLoadBalancing). Each address is an IP literal with a port,
  // "192.0.2.7:8443" or "[2001:db8::7]:8443", all of one family. (One DNS
  // name with several address records needs no list: host:port reaches all
  // of them.) The first becomes host and port; with TLS the certificate of
  // every replica must name GetTlsServerName(). Throws
  // exceptions::ConnectionConfigurationError (24), changing nothing, for an
  // empty list, an address that is not an IP literal with a port from 1 to
  // 65535, or mixed families.
  void SetReplicas(const std::vector<std::string>& addresses);
  // Empty unless SetReplicas was called.
  const std::vector<std::string>& GetReplicas() const { return replicas; }

  // How calls are spread over the addresses of the server (the replicas, or
  // the addresses its host name resolves to): PICK_FIRST sends every call to
  // the first address that answers (the default); ROUND_ROBIN keeps a
  // connection to each and spreads the calls over those that are up.
  enum class LoadBalancing { PICK_FIRST, ROUND_ROBIN };
  void SetLoadBalancing(LoadBalancing policy) { load_balancing = policy; }
  LoadBalancing GetLoadBalancing() const { return load_balancing; }

  // The name TLS checks the server's certificate against: by default the
  // host; SetTlsServerName replaces it (useful with replicas given by
  // address, whose certificates name the service). Ignored without TLS.
  void SetTlsServerName(std::string name) { tls_server_name = std::move(name); }
  std::string GetTlsServerName() const { return tls_server_name.empty() ? host : tls_server_name; }

  // A one-line description that never reveals certificates or credentials.
  virtual std::string ToString() const = 0;

  // A further shared owner of the channel credentials (empty only when gRPC
  // produced none).
  virtual std::shared_ptr<grpc::ChannelCredentials> GetChannelCredentials() const = 0;

 private:
  std::string host;
  int port;
  int max_receive_message_size = kDefaultMaxReceiveMessageSize;
  std::uint64_t upload_chunk_size = kDefaultUploadChunkSize;
  std::uint64_t max_answer_memory = kDefaultMaxAnswerMemory;
  int max_parallel_transfers = 1;
  std::optional<std::uint64_t> max_download_size;
  std::vector<std::string> replicas;
  LoadBalancing load_balancing = LoadBalancing::PICK_FIRST;
  std::string tls_server_name;
  CallSettings call_settings;
};

// Writes exactly configuration.ToString().
TARNWICK_EXPORT std::ostream& operator<<(std::ostream& out,
                                         const ConnectionConfiguration& configuration);

// Plain text, no TLS and no credentials.
class TARNWICK_EXPORT InsecureConnectionConfiguration : public ConnectionConfiguration {
 public:
  InsecureConnectionConfiguration(const std::string& host, int port);

  // "InsecureConnectionConfiguration(<host>,<port>)"
  std::string ToString() const override;
  std::shared_ptr<grpc::ChannelCredentials> GetChannelCredentials() const override;

 private:
  std::shared_ptr<grpc::ChannelCredentials> credentials;
};

// TLS, trusting the default roots or the certificate of a provider, and
// optionally carrying an authenticator's per-call credentials. Provider and
// authenticator are read during construction only (the provider first) and
// may be destroyed as soon as the constructor has returned. Client
// certificates are not offered.
class TARNWICK_EXPORT TlsConnectionConfiguration : public ConnectionConfiguration {
 public:
  TlsConnectionConfiguration(const std::string& host, int port);
  TlsConnectionConfiguration(const std::string& host, int port,
                             const authentication::Authenticator& authenticator);
  TlsConnectionConfiguration(const std::string& host, int port,
                             const CertificateProvider& certificate_provider);
  TlsConnectionConfiguration(const std::string& host, int port,
                             const CertificateProvider& certificate_provider,
                             const authentication::Authenticator& authenticator);

  // "TlsConnectionConfiguration(<host>,<port>,)": the third field is always
  // empty; neither certificate nor credentials are printed.
  std::string ToString() const override;
  std::shared_ptr<grpc::ChannelCredentials> GetChannelCredentials() const override;

 private:
  std::shared_ptr<grpc::ChannelCredentials> credentials;
};

}  // namespace tarnwick::configuration

#endif  // TARNWICK_CONNECTION_CONFIGURATION_H_
