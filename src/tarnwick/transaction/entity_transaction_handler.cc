/*
 * Sends one MultiTransaction request and has gRPC write the answer into the transaction's response
 * message.
 */
#include "tarnwick/transaction/entity_transaction_handler.h"

#include "tarnwick/logging.h"

namespace tarnwick::transaction {

EntityTransactionHandler::EntityTransactionHandler(
    HandlerTag tag, voskel::entity::v1::EntityTransactionService::Stub* stub,
    grpc::CompletionQueue* completion_queue, voskel::entity::v1::MultiTransactionRequest* request,
    voskel::entity::v1::MultiTransactionResponse* response)
    : UnaryRpcHandler(completion_queue),
      tag(tag),
      stub(stub),
      request(request),
      response(response) {}

void EntityTransactionHandler::handleNewCallState() {
  logging::TraceEnterLeaveLogger trace(logging::TARNWICK_LOG_CHANNEL_TRANSACTION,
                                       "EntityTransactionHandler::handleNewCallState()");
  rpc = stub->PrepareAsyncMultiTransaction(&call_context, *request, completion_queue);
  // Set before the call starts: Finish is the sole operation here with a tag, so the next event is
  // already the end of the call.
  state = CallState::CallComplete;
  rpc->StartCall();
  // gRPC fills `response` and `status` later, so both must stay alive until `tag` comes out of the
  // queue.
  rpc->Finish(response, &status, tag);
}

}  // namespace tarnwick::transaction
