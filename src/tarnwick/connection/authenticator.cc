/*
 * Turns a username and password into gRPC call credentials. The header value is encoded once, at
 * construction; GetCallCredentials passes it with its key to a plugin, whose GetMetadata gRPC then
 * runs for each call to attach the pair.
 */
#include "tarnwick/authenticator.h"

#include <utility>

#include "tarnwick/utility.h"

namespace tarnwick::authentication {

namespace {
// The header name the server expects; deliberately not the usual HTTP
// authorization header.
constexpr char kAuthenticationHeader[] = "authentication";
}  // namespace

// Username a and password b give "Basic YTpi", the Base64 form of a:b.
PlainPasswordAuthenticator::PlainPasswordAuthenticator(const std::string& username,
                                                       const std::string& password)
    : basic("Basic " + utility::base64_encode(username + ":" + password)) {}

std::shared_ptr<grpc::CallCredentials> PlainPasswordAuthenticator::GetCallCredentials() const {
  return grpc::MetadataCredentialsFromPlugin(
      std::make_unique<MetadataCredentialsPluginImpl>(kAuthenticationHeader, basic));
}

MetadataCredentialsPluginImpl::MetadataCredentialsPluginImpl(std::string key, std::string value)
    : key(std::move(key)), value(std::move(value)) {}

grpc::Status MetadataCredentialsPluginImpl::GetMetadata(
    grpc::string_ref /*service_url*/, grpc::string_ref /*method_name*/,
    const grpc::AuthContext& /*channel_auth_context*/,
    std::multimap<grpc::string, grpc::string>* metadata) {
  metadata->insert(std::make_pair(key, value));
  // Any other status would make gRPC fail the call.
  return grpc::Status::OK;
}

}  // namespace tarnwick::authentication
