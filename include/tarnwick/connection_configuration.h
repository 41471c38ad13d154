#ifndef TARNWICK_CONNECTION_CONFIGURATION_H_
#define TARNWICK_CONNECTION_CONFIGURATION_H_

#include <grpcpp/security/credentials.h>

#include <memory>
#include <ostream>
#include <string>

#include "tarnwick/authenticator.h"
#include "tarnwick/certificate_provider.h"

namespace tarnwick::configuration {

// Where a server is (host and port) and how to talk to it (the gRPC channel
// credentials, composed once in the constructor). Host and port are not
// validated here; a bad one shows up as the result of the first call made
// through a connection. Immutable; safe to read from any number of threads.
class ConnectionConfiguration {
 public:
  ConnectionConfiguration(std::string host, int port);
  virtual ~ConnectionConfiguration() = default;

  std::string GetHost() const;
  int GetPort() const;

  // A one-line description that never reveals certificates or credentials.
  virtual std::string ToString() const = 0;

  // A further shared owner of the channel credentials (empty only when gRPC
  // produced none).
  virtual std::shared_ptr<grpc::ChannelCredentials> GetChannelCredentials() const = 0;

 private:
  std::string host;
  int port;
};

// Writes exactly configuration.ToString().
std::ostream& operator<<(std::ostream& out, const ConnectionConfiguration& configuration);

// Plain text, no TLS and no credentials.
class InsecureConnectionConfiguration : public ConnectionConfiguration {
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
class TlsConnectionConfiguration : public ConnectionConfiguration {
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
