#ifndef TARNWICK_AUTHENTICATOR_H_
#define TARNWICK_AUTHENTICATOR_H_

#include <grpcpp/security/credentials.h>
#include <grpcpp/support/config.h>
#include <grpcpp/support/status.h>
#include <grpcpp/support/string_ref.h>

#include <map>
#include <memory>
#include <string>

#include "tarnwick/export.h"

namespace tarnwick::authentication {

// Source of the per-call credentials that a TLS connection attaches to every
// call. Immutable; safe to read from any number of threads.
class TARNWICK_EXPORT Authenticator {
 public:
  virtual ~Authenticator() = default;
  virtual std::shared_ptr<grpc::CallCredentials> GetCallCredentials() const = 0;
};

// Adds the request header "authentication" with the value "Basic " followed
// by the Base64 form of user name, colon and password to every call. Only
// that finished header value is kept, never the user name or the password
// themselves, and nothing of it is ever printed or logged.
class TARNWICK_EXPORT PlainPasswordAuthenticator : public Authenticator {
 public:
  PlainPasswordAuthenticator(const std::string& username, const std::string& password);

  // A fresh gRPC metadata plug-in (owned by gRPC from then on) wrapped as
  // call credentials; they are only sent over channels with privacy and
  // integrity (TLS).
  std::shared_ptr<grpc::CallCredentials> GetCallCredentials() const override;

 private:
  std::string basic;
};

// gRPC metadata credentials plug-in that adds one fixed header to every call.
// gRPC calls GetMetadata on its own threads (the plug-in counts as blocking);
// the method only reads the two immutable texts.
class TARNWICK_EXPORT MetadataCredentialsPluginImpl : public grpc::MetadataCredentialsPlugin {
 public:
  MetadataCredentialsPluginImpl(std::string key, std::string value);

  // Inserts the pair (key, value); the arguments describing the call are
  // ignored. Never fails.
  grpc::Status GetMetadata(grpc::string_ref service_url, grpc::string_ref method_name,
                           const grpc::AuthContext& channel_auth_context,
                           std::multimap<grpc::string, grpc::string>* metadata) override;

 private:
  std::string key;
  std::string value;
};

}  // namespace tarnwick::authentication

#endif  // TARNWICK_AUTHENTICATOR_H_
