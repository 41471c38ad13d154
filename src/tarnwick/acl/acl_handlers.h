#ifndef TARNWICK_ACL_ACL_HANDLERS_H_
#define TARNWICK_ACL_ACL_HANDLERS_H_

#include <grpcpp/completion_queue.h>
#include <grpcpp/support/async_unary_call.h>

#include <memory>
#include <optional>

#include "tarnwick/transaction/answer_budget.h"
#include "tarnwick/transaction/unary_rpc_handler.h"
#include "voskel/entity/v1/main.grpc.pb.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::transaction {

// Drives the MultiRetrieveEntityACL call of an AclTransaction. Stub, queue,
// request and response belong to the transaction; the response is filled
// by gRPC and evaluated by the transaction.
class AclRetrievalHandler : public UnaryRpcHandler {
 public:
  // Nothing is sent until Start. `budget` as for EntityTransactionHandler.
  AclRetrievalHandler(HandlerTag tag, voskel::entity::v1::EntityTransactionService::Stub* stub,
                      grpc::CompletionQueue* completion_queue,
                      const voskel::entity::v1::MultiRetrieveEntityACLRequest* request,
                      voskel::entity::v1::MultiRetrieveEntityACLResponse* response,
                      std::optional<AnswerBudget> budget = std::nullopt);
  ~AclRetrievalHandler() override = default;

 protected:
  void handleNewCallState() override;
  TransactionStatus outcome(const TransactionStatus& call_status) const override;

 private:
  HandlerTag tag;
  voskel::entity::v1::EntityTransactionService::Stub* stub;
  std::unique_ptr<
      grpc::ClientAsyncResponseReader<voskel::entity::v1::MultiRetrieveEntityACLResponse>>
      rpc;
  const voskel::entity::v1::MultiRetrieveEntityACLRequest* request;
  voskel::entity::v1::MultiRetrieveEntityACLResponse* response;
  std::optional<AnswerBudget> budget;
  BudgetedCall budgeted_call;
};

// Drives the MultiUpdateEntityACL call of an AclTransaction, like
// AclRetrievalHandler.
class AclUpdateHandler : public UnaryRpcHandler {
 public:
  // Nothing is sent until Start.
  AclUpdateHandler(HandlerTag tag, voskel::entity::v1::EntityTransactionService::Stub* stub,
                   grpc::CompletionQueue* completion_queue,
                   const voskel::entity::v1::MultiUpdateEntityACLRequest* request,
                   voskel::entity::v1::MultiUpdateEntityACLResponse* response);
  ~AclUpdateHandler() override = default;

 protected:
  void handleNewCallState() override;

 private:
  HandlerTag tag;
  voskel::entity::v1::EntityTransactionService::Stub* stub;
  std::unique_ptr<grpc::ClientAsyncResponseReader<voskel::entity::v1::MultiUpdateEntityACLResponse>>
      rpc;
  const voskel::entity::v1::MultiUpdateEntityACLRequest* request;
  voskel::entity::v1::MultiUpdateEntityACLResponse* response;
};

}  // namespace tarnwick::transaction

#endif  // TARNWICK_ACL_ACL_HANDLERS_H_
