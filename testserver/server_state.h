#ifndef TARNWICK_TESTSERVER_SERVER_STATE_H_
#define TARNWICK_TESTSERVER_SERVER_STATE_H_

#include <grpcpp/server_context.h>
#include <grpcpp/support/status.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "entity_scenario.h"

namespace tarnwick::testserver {

// The user name and password every call must present.
struct Credentials {
  std::string user;
  std::string password;
};

// A gRPC status that a method answers instead of doing its work.
struct Fault {
  grpc::StatusCode code = grpc::StatusCode::UNKNOWN;
  std::string message;
};

// What GeneralInfoService.GetVersionInfo answers.
struct VersionReply {
  // False: the response carries no version_info message at all.
  bool present = true;
  int major = 0;
  int minor = 9;
  int patch = 0;
  std::string pre_release;
  std::string build = "tarnwick-testserver";
};

// Everything that shapes the server's behaviour. Services grow their own
// settings here.
struct ServerOptions {
  // 0: an ephemeral port chosen by the system.
  int port = 0;
  // Both set: serve TLS with this certificate chain and private key (PEM).
  std::filesystem::path tls_certificate;
  std::filesystem::path tls_key;
  // Set: every call must carry the header "authentication" with the value
  // "Basic " + Base64(user ":" password).
  std::optional<Credentials> credentials;
  // Faults by full method path, e.g. "/voskel.info.v1.GeneralInfoService/GetVersionInfo".
  std::map<std::string, Fault> faults;
  // Pauses by full method path: every call of the method is admitted only
  // after this time (earlier when the call is cancelled or its deadline
  // passes meanwhile, and then refused with CANCELLED): a slow server.
  std::map<std::string, std::chrono::milliseconds> delays;
  VersionReply version;
  // Fault scenarios of EntityTransactionService.MultiTransaction.
  EntityScenario entity;
};

// One call as it arrived: full method path and request headers.
struct ReceivedCall {
  std::string method;
  std::multimap<std::string, std::string> headers;
  // gRPC's name of the client's end of the connection the call came on
  // ("ipv4:127.0.0.1:<port>"): calls with equal peers shared a connection.
  std::string peer;
  // Set when the server ended the call as cancelled by the client.
  bool cancelled = false;
  // Tells the calls apart, in arrival order from 1.
  std::uint64_t serial = 0;

  // All values of the header `name`, in arrival order.
  std::vector<std::string> HeaderValues(const std::string& name) const;
};

// The messages of the UNAUTHENTICATED answers.
inline constexpr char kMissingAuthenticationMessage[] =
    "Authentication required: the request carries no \"authentication\" header.";
inline constexpr char kWrongCredentialsMessage[] =
    "Authentication failed: wrong user name or password.";

// State shared by all services of one server: the settings, the changeable
// scenario (faults, version reply) and the record of received calls.
// Thread-safe: gRPC runs the services on several threads.
class ServerState {
 public:
  explicit ServerState(ServerOptions options);

  // The settings as given at construction (the changeable parts are read
  // through the accessors below).
  const ServerOptions& options() const { return options_; }
  bool tls() const { return !options_.tls_certificate.empty() && !options_.tls_key.empty(); }

  // First step of every method: the authentication check, the delay and then
  // the fault configured for `method`. A non-OK result is what the method
  // answers.
  grpc::Status Admit(const grpc::ServerContext& context, const std::string& method) const;
  grpc::Status CheckAuthentication(const grpc::ServerContext& context) const;

  std::optional<Fault> FaultFor(const std::string& method) const;
  void SetFault(const std::string& method, Fault fault);
  void ClearFault(const std::string& method);

  VersionReply version() const;
  void SetVersion(VersionReply version);

  // Records the call and returns its serial.
  std::uint64_t RecordCall(ReceivedCall call);
  void RecordCancelled(std::uint64_t serial);
  // All calls received so far, oldest first.
  std::vector<ReceivedCall> calls() const;
  std::vector<ReceivedCall> CallsTo(const std::string& method) const;
  void ClearCalls();

 private:
  const ServerOptions options_;
  // "Basic " + Base64(user:password) when credentials are required.
  const std::optional<std::string> expected_authentication_;

  mutable std::mutex mutex_;
  std::map<std::string, Fault> faults_;
  VersionReply version_;
  std::vector<ReceivedCall> calls_;
  std::uint64_t next_serial_ = 1;
};

// Base64 (RFC 4648, standard alphabet, padded) of `bytes`; the server's own
// encoder, independent of the library's.
std::string Base64(const std::string& bytes);

}  // namespace tarnwick::testserver

#endif  // TARNWICK_TESTSERVER_SERVER_STATE_H_
