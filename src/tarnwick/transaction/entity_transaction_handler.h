#ifndef TARNWICK_TRANSACTION_ENTITY_TRANSACTION_HANDLER_H_
#define TARNWICK_TRANSACTION_ENTITY_TRANSACTION_HANDLER_H_

#include <grpcpp/completion_queue.h>
#include <grpcpp/support/async_unary_call.h>

#include <memory>
#include <optional>

#include "tarnwick/transaction/answer_budget.h"
#include "tarnwick/transaction/unary_rpc_handler.h"
#include "voskel/entity/v1/main.grpc.pb.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::transaction {

// Drives the MultiTransaction call that carries all sub-requests of a
// transaction. Stub, queue, request and response belong to the transaction;
// the response is filled by gRPC and evaluated by the transaction.
class EntityTransactionHandler : public UnaryRpcHandler {
 public:
  // Nothing is sent until Start. With `budget`, the call goes on its
  // channel and an answer whose objects would exceed the budget is refused
  // (RESOURCE_EXHAUSTED) before it is parsed; without, through the stub.
  EntityTransactionHandler(HandlerTag tag, voskel::entity::v1::EntityTransactionService::Stub* stub,
                           grpc::CompletionQueue* completion_queue,
                           voskel::entity::v1::MultiTransactionRequest* request,
                           voskel::entity::v1::MultiTransactionResponse* response,
                           std::optional<AnswerBudget> budget = std::nullopt);
  ~EntityTransactionHandler() override = default;

 protected:
  void handleNewCallState() override;
  TransactionStatus outcome(const TransactionStatus& call_status) const override;

 private:
  HandlerTag tag;
  voskel::entity::v1::EntityTransactionService::Stub* stub;
  std::unique_ptr<grpc::ClientAsyncResponseReader<voskel::entity::v1::MultiTransactionResponse>>
      rpc;
  voskel::entity::v1::MultiTransactionRequest* request;
  voskel::entity::v1::MultiTransactionResponse* response;
  std::optional<AnswerBudget> budget;
  BudgetedCall budgeted_call;
};

}  // namespace tarnwick::transaction

#endif  // TARNWICK_TRANSACTION_ENTITY_TRANSACTION_HANDLER_H_
