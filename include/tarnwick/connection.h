#ifndef TARNWICK_CONNECTION_H_
#define TARNWICK_CONNECTION_H_

#include <grpcpp/channel.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/call_settings.h"
#include "tarnwick/connection_configuration.h"
#include "tarnwick/export.h"
#include "tarnwick/transaction_status.h"
#include "tarnwick/version_info.h"
#include "voskel/entity/v1/main.grpc.pb.h"
#include "voskel/info/v1/main.grpc.pb.h"

namespace tarnwick::acl {
class Acl;
class AclTransaction;
}  // namespace tarnwick::acl

namespace tarnwick::transaction {
class Transaction;
}  // namespace tarnwick::transaction

namespace tarnwick::connection {

class TransferChannels;

// The library's handle on one server: one gRPC channel and the stubs of the
// information service and of the two entity services on it. Nothing is sent
// on construction; gRPC connects on the first call, so an unreachable server,
// a refused TLS handshake or bad credentials show up as the result of that
// call.
//
// Not copyable. No lock of its own: creating transactions may happen from
// several threads at once, but version retrievals (which replace the cached
// VersionInfo) must be serialised by the caller, also against readers of a
// VersionInfo returned earlier.
class TARNWICK_EXPORT Connection {
 public:
  // Opens the channel to "<host>:<port>" with the configuration's channel
  // Opens the channel to "<host>:<port>" with the configuration's channel
  // credentials and limits (the receive limit) and the channel arguments of
  // its call settings; the configuration is not kept, its call settings are
  // copied.
  explicit Connection(const configuration::ConnectionConfiguration& configuration);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Asks the server for its version with one blocking call. Success replaces
  // the cached VersionInfo; a failure leaves it as it was and is reported
  // only through the result: 14 (no connection, the plain description of
  // 14), 16 (authentication refused, with " Original error: " and the
  // server's message) or 20 (any other gRPC code n, with " Original error: ",
  // n, " - " and gRPC's message).
  // With a timeout in the call settings, a call that has not completed in
  // time ends with 4 (DEADLINE_EXCEEDED) and a text naming the version call
  // and the timeout. With a retry policy, an attempt that failed with 14
  // (or 4, when the policy says so) is repeated after the policy's pause
  // (which blocks the caller) up to its number of attempts; the text of a
  // final failure then ends with the number of attempts.
  transaction::TransactionStatus RetrieveVersionInfoNoExceptions() const;

  // As RetrieveVersionInfoNoExceptions, but throws on failure as
  // TransactionStatus::ThrowExceptionIfError does (ConnectionError,
  // AuthenticationError, Exception with code 20). The reference refers to
  // the cached VersionInfo and is invalidated by the next successful
  // retrieval.
  const info::VersionInfo& RetrieveVersionInfo() const;

  // The version read by the last successful retrieval; empty before the
  // first one.
  const std::unique_ptr<info::VersionInfo>& GetVersionInfo() const;

  // A new transaction holding its own shares of the two entity service stubs
  // (so it stays usable after the connection is gone), with the timeout,
  // stall timeout and retry policy of the call settings; nothing is sent.
  std::unique_ptr<transaction::Transaction> CreateTransaction() const;

  // Access-control lists (tarnwick/acl.h, tarnwick/acl_transaction.h).
  // A new exchange of access-control lists, holding its own share of the
  // entity transaction stub like a transaction, with the timeout of the call
  // settings; nothing is sent. This is the
  // asynchronous form: build it, ExecuteAsynchronously, WaitForIt or Cancel.
  std::unique_ptr<acl::AclTransaction> CreateAclTransaction() const;
  // Blocking forms, throwing like Transaction::Execute (for example
  // exceptions::Exception with code NOT_FOUND when the server knows one of
  // the entities not). RetrieveAcls returns one list per id in the server's
  // order; StoreAcls sends the lists as they are. An empty argument sends
  // nothing and succeeds.
  std::vector<acl::Acl> RetrieveAcls(const std::vector<std::string>& entity_ids) const;
  void StoreAcls(const std::vector<acl::Acl>& acls) const;

  const configuration::CallSettings& GetCallSettings() const { return call_settings; }

 private:
  // One attempt of the version call.
  transaction::TransactionStatus RetrieveVersionInfoOnce() const;

  configuration::CallSettings call_settings;
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<voskel::info::v1::GeneralInfoService::Stub> general_info_service;
  std::shared_ptr<voskel::entity::v1::EntityTransactionService::Stub> entity_transaction_service;
  std::shared_ptr<voskel::entity::v1::FileTransmissionService::Stub> file_transmission_service;
  // The channels of transfers that run side by side, shared with the
  // transactions.
  std::shared_ptr<TransferChannels> transfer_channels;
  // The client's largest upload message, from the configuration.
  std::uint64_t upload_chunk_size;
  // The memory limit per answer, from the configuration.
  std::uint64_t max_answer_memory;
  int max_parallel_transfers;
  std::optional<std::uint64_t> max_download_size;
  // Cache, not part of the connection's value: replaced by const retrievals.
  mutable std::unique_ptr<info::VersionInfo> version_info;
};

}  // namespace tarnwick::connection

#endif  // TARNWICK_CONNECTION_H_
