/*
 * Sends the transaction's MultiTransaction request by one of two routes, a BudgetedCall or the
 * stub, and lets the budgeted call have its say on the final status.
 */
#include "tarnwick/transaction/entity_transaction_handler.h"

#include <utility>

#include "tarnwick/logging.h"

namespace tarnwick::transaction {

EntityTransactionHandler::EntityTransactionHandler(
    HandlerTag tag, voskel::entity::v1::EntityTransactionService::Stub* stub,
    grpc::CompletionQueue* completion_queue, voskel::entity::v1::MultiTransactionRequest* request,
    voskel::entity::v1::MultiTransactionResponse* response, std::optional<AnswerBudget> budget)
    : UnaryRpcHandler(completion_queue),
      tag(tag),
      stub(stub),
      request(request),
      response(response),
      budget(std::move(budget)) {}

void EntityTransactionHandler::handleNewCallState() {
  logging::TraceEnterLeaveLogger trace(logging::TARNWICK_LOG_CHANNEL_TRANSACTION,
                                       "EntityTransactionHandler::handleNewCallState()");
  // A budget without a channel falls through to the stub, where the budget plays no part.
  if (budget && budget->channel) {
    state = CallState::CallComplete;
    budgeted_call.Start(*budget, BudgetedCall::Method::MULTI_TRANSACTION, &call_context, *request,
                        response, completion_queue, &status, tag);
    return;
  }
  rpc = stub->PrepareAsyncMultiTransaction(&call_context, *request, completion_queue);
  // Set before the call is started, so that the event of Finish already finds the handler in its
  // last state.
  state = CallState::CallComplete;
  rpc->StartCall();
  rpc->Finish(response, &status, tag);
}

// Also asked after the stub route, so Outcome must cope with a BudgetedCall that was never
// started.
TransactionStatus EntityTransactionHandler::outcome(const TransactionStatus& call_status) const {
  return budgeted_call.Outcome(call_status);
}

}  // namespace tarnwick::transaction
