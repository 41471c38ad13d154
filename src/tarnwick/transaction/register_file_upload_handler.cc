/*
 * Issues a single unary gRPC call on the transaction's completion queue and judges it by the
 * response's status field as well as by the call status. The request and response are borrowed
 * pointers, so both must outlive the pending call.
 */
#include "tarnwick/transaction/register_file_upload_handler.h"

#include "tarnwick/engine/call_limits.h"
#include "tarnwick/logging.h"

namespace tarnwick::transaction {

using logging::LoggerOutputStream;
using logging::TARNWICK_LOG_CHANNEL_TRANSACTION;
using logging::TARNWICK_LOG_LEVEL_TRACE;

RegisterFileUploadHandler::RegisterFileUploadHandler(
    HandlerTag tag, voskel::entity::v1::FileTransmissionService::Stub* stub,
    grpc::CompletionQueue* completion_queue, voskel::entity::v1::RegisterFileUploadRequest* request,
    voskel::entity::v1::RegisterFileUploadResponse* response)
    : UnaryRpcHandler(completion_queue),
      tag(tag),
      stub(stub),
      request(request),
      response(response) {}

void RegisterFileUploadHandler::handleNewCallState() {
  LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_TRACE)
      << "Enter RegisterFileUploadHandler::handleNewCallState.";
  rpc = stub->PrepareAsyncRegisterFileUpload(&call_context, *request, completion_queue);
  state = CallState::CallComplete;
  rpc->StartCall();
  // Must follow StartCall. gRPC fills the response and status before the tag comes back from the
  // queue, so neither may be read earlier.
  rpc->Finish(response, &status, tag);
  LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_TRACE)
      << "Leave RegisterFileUploadHandler::handleNewCallState";
}

TransactionStatus RegisterFileUploadHandler::outcome(const TransactionStatus& call_status) const {
  // gRPC's own expiry stays visible, so that the call is named by its step.
  if (engine::IsGrpcExpiry(call_status)) {
    return call_status;
  }
  // Must come after the expiry check: an expired call normally leaves the response unfilled and
  // would otherwise end as FILE_UPLOAD_ERROR too.
  if (response->status() != voskel::entity::v1::REGISTRATION_STATUS_ACCEPTED) {
    return TransactionStatus::FILE_UPLOAD_ERROR();
  }
  return call_status;
}

}  // namespace tarnwick::transaction
