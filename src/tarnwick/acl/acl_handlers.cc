/*
 * Starts the asynchronous gRPC calls that retrieve and store access-control lists. The state step
 * of each handler issues the call on the given completion queue under the handler's tag, which is
 * how the event that ends the call finds its way back. Retrieval has a second route through a
 * BudgetedCall, taken when a channel for it was supplied. Stub, queue, request and response are
 * only borrowed and must outlive the call.
 */
#include "tarnwick/acl/acl_handlers.h"

#include <utility>

#include "tarnwick/logging.h"

namespace tarnwick::transaction {

namespace v1 = voskel::entity::v1;

using logging::TARNWICK_LOG_CHANNEL_TRANSACTION;
using logging::TraceEnterLeaveLogger;

AclRetrievalHandler::AclRetrievalHandler(HandlerTag tag, v1::EntityTransactionService::Stub* stub,
                                         grpc::CompletionQueue* completion_queue,
                                         const v1::MultiRetrieveEntityACLRequest* request,
                                         v1::MultiRetrieveEntityACLResponse* response,
                                         std::optional<AnswerBudget> budget)
    : UnaryRpcHandler(completion_queue),
      tag(tag),
      stub(stub),
      request(request),
      response(response),
      budget(std::move(budget)) {}

void AclRetrievalHandler::handleNewCallState() {
  TraceEnterLeaveLogger trace(TARNWICK_LOG_CHANNEL_TRANSACTION,
                              "AclRetrievalHandler::handleNewCallState()");
  // A budget without a channel is not enough: the call then goes through the stub and
  // budgeted_call is never started.
  if (budget && budget->channel) {
    state = CallState::CallComplete;
    budgeted_call.Start(*budget, BudgetedCall::Method::ACL_RETRIEVAL, &call_context, *request,
                        response, completion_queue, &status, tag);
    return;
  }
  rpc = stub->PrepareAsyncMultiRetrieveEntityACL(&call_context, *request, completion_queue);
  state = CallState::CallComplete;
  rpc->StartCall();
  rpc->Finish(response, &status, tag);
}

// Consulted on both routes, so budgeted_call also passes on the status of a call it did not start.
TransactionStatus AclRetrievalHandler::outcome(const TransactionStatus& call_status) const {
  return budgeted_call.Outcome(call_status);
}

AclUpdateHandler::AclUpdateHandler(HandlerTag tag, v1::EntityTransactionService::Stub* stub,
                                   grpc::CompletionQueue* completion_queue,
                                   const v1::MultiUpdateEntityACLRequest* request,
                                   v1::MultiUpdateEntityACLResponse* response)
    : UnaryRpcHandler(completion_queue),
      tag(tag),
      stub(stub),
      request(request),
      response(response) {}

void AclUpdateHandler::handleNewCallState() {
  TraceEnterLeaveLogger trace(TARNWICK_LOG_CHANNEL_TRANSACTION,
                              "AclUpdateHandler::handleNewCallState()");
  rpc = stub->PrepareAsyncMultiUpdateEntityACL(&call_context, *request, completion_queue);
  state = CallState::CallComplete;
  // A prepared call does nothing until StartCall, which gRPC requires before Finish.
  rpc->StartCall();
  rpc->Finish(response, &status, tag);
}

}  // namespace tarnwick::transaction
