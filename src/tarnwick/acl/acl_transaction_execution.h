#ifndef TARNWICK_ACL_ACL_TRANSACTION_EXECUTION_H_
#define TARNWICK_ACL_ACL_TRANSACTION_EXECUTION_H_

#include <grpcpp/channel.h>
#include <grpcpp/completion_queue.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tarnwick/acl.h"
#include "tarnwick/connection_configuration.h"
#include "tarnwick/engine/execution.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction_status.h"
#include "voskel/entity/v1/main.grpc.pb.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::transaction {
class HandlerInterface;
}  // namespace tarnwick::transaction

namespace tarnwick::acl {

using transaction::TransactionStatus;

// Everything an AclTransaction is apart from its interface: the request,
// the execution of its one call and the lists received. AclTransaction owns
// one and hands every operation to it; the operations named like
// AclTransaction's keep their contracts (see acl_transaction.h).
class AclTransactionExecution {
 public:
  explicit AclTransactionExecution(
      std::shared_ptr<voskel::entity::v1::EntityTransactionService::Stub> stub);
  AclTransactionExecution(const AclTransactionExecution&) = delete;
  AclTransactionExecution& operator=(const AclTransactionExecution&) = delete;
  ~AclTransactionExecution() = default;

  StatusCode RetrieveAcl(const std::string& entity_id);
  // All of `entity_ids` or none, one retrieval each.
  StatusCode RetrieveAcls(const std::vector<std::string>& entity_ids);
  StatusCode UpdateAcl(const Acl& acl);
  TransactionStatus GetStatus() const;
  void SetTimeout(std::chrono::milliseconds timeout);
  std::chrono::milliseconds GetTimeout() const;
  StatusCode ExecuteAsynchronously();
  TransactionStatus WaitForIt() const;
  TransactionStatus Execute();
  void Cancel();
  std::vector<Acl>& GetAcls() { return acls; }

  // Set by the connection that creates the transaction, before it is used:
  // see the members of the same names.
  void SetConnectionResources(std::shared_ptr<grpc::ChannelInterface> channel,
                              std::uint64_t answer_memory_limit) {
    answer_channel = std::move(channel);
    max_answer_memory = answer_memory_limit;
  }

 private:
  enum class Kind { NONE, RETRIEVAL, UPDATE };

  // GO_ON when a request of `kind` may be added.
  StatusCode CheckBuildable(Kind kind);
  StatusCode Proceed();

  // GO_ON becomes EXECUTING (returned); otherwise the refusal's code.
  StatusCode BeginExecution();
  // Runs a begun execution to its end and returns the final status. The
  // transaction may be released as soon as it has returned.
  TransactionStatus RunExecution();
  void DoExecute();
  bool IsExecuting() const;
  // Sets the status from the execution task unless Cancel came first.
  void SetStatusFromTask(const TransactionStatus& new_status);
  // Drives the current handler until it has finished; returns its status.
  TransactionStatus ProcessCalls();
  void ProcessTerminated();

  // The status machine, its mutex (which also guards handler and the
  // handler's state) and the completion queue of the call.
  engine::Lifecycle life;
  // The handler of the call; its address is the call's tag.
  std::unique_ptr<transaction::HandlerInterface> handler;
  Kind kind = Kind::NONE;
  std::shared_ptr<voskel::entity::v1::EntityTransactionService::Stub> stub;
  // Requests and responses belong to the transaction (not to the arena).
  voskel::entity::v1::MultiRetrieveEntityACLRequest retrieve_request;
  voskel::entity::v1::MultiRetrieveEntityACLResponse retrieve_response;
  voskel::entity::v1::MultiUpdateEntityACLRequest update_request;
  voskel::entity::v1::MultiUpdateEntityACLResponse update_response;
  std::vector<acl::Acl> acls;
  // Guarded by life.mutex.
  std::chrono::milliseconds timeout{0};
  // As for Transaction; set by the connection.
  std::shared_ptr<grpc::ChannelInterface> answer_channel;
  std::uint64_t max_answer_memory = configuration::ConnectionConfiguration::kDefaultMaxAnswerMemory;
};

}  // namespace tarnwick::acl

#endif  // TARNWICK_ACL_ACL_TRANSACTION_EXECUTION_H_
