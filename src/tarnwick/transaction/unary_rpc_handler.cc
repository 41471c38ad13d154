#include "tarnwick/transaction/unary_rpc_handler.h"

#include <exception>
#include <string>

#include "tarnwick/engine/call_failure_status.h"
#include "tarnwick/logging.h"

namespace tarnwick::transaction {

using engine::call_failure_status;

using logging::LoggerOutputStream;
using logging::TARNWICK_LOG_CHANNEL_TRANSACTION;
using logging::TARNWICK_LOG_LEVEL_ERROR;
using logging::TARNWICK_LOG_LEVEL_TRACE;
using logging::TraceEnterLeaveLogger;

UnaryRpcHandler::UnaryRpcHandler(grpc::CompletionQueue* completion_queue)
    : state(CallState::NewCall), completion_queue(completion_queue) {}

StepResult UnaryRpcHandler::Start() {
  // Cancelled before the start: nothing was sent and nothing is pending.
  if (state != CallState::NewCall) {
    return finished();
  }
  transaction_status = TransactionStatus::EXECUTING();
  // No event has arrived yet; passing true runs the first step here, so that an exception while
  // issuing the call meets the same catch blocks as later ones.
  return OnNext(true);
}

StepResult UnaryRpcHandler::OnNext(bool ok) {
  TraceEnterLeaveLogger trace(TARNWICK_LOG_CHANNEL_TRANSACTION, "UnaryRpcHandler::OnNext(bool)");
  try {
    if (!ok) {
      // The call has ended, but its answer could not be read (gRPC reports
      // a response that does not parse this way, with an OK status): the
      // half-read response must never be evaluated.
      handleFailedCall();
      return finished();
    }
    // The derived class must leave NewCall in this step, or the completion event would issue the
    // call a second time.
    if (state == CallState::NewCall) {
      handleNewCallState();
      return StepResult::Pending();
    }
    handleCallCompleteState();
    return finished();
  } catch (const std::exception& e) {
    LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_ERROR)
        << "UnaryRpcHandler caught an exception: " << e.what();
    transaction_status = TransactionStatus::GENERIC_ERROR(e.what());
  } catch (...) {
    LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_ERROR)
        << "Transaction error: unknown exception caught";
    transaction_status =
        TransactionStatus::GENERIC_ERROR("UnaryRpcHandler caught an unknown exception");
  }
  // The failing step issued no operation, so no event will come.
  state = CallState::CallComplete;
  call_context.TryCancel();
  return finished();
}

// An override also sees results that gRPC did not produce, such as CANCELLED from Cancel() or
// GENERIC_ERROR from an exception.
TransactionStatus UnaryRpcHandler::outcome(const TransactionStatus& call_status) const {
  return call_status;
}

StepResult UnaryRpcHandler::finished() const {
  return StepResult::Finished(outcome(transaction_status));
}

void UnaryRpcHandler::handleCallCompleteState() {
  TraceEnterLeaveLogger trace(TARNWICK_LOG_CHANNEL_TRANSACTION,
                              "UnaryRpcHandler::handleCallCompleteState()");
  if (!status.ok()) {
    transaction_status = call_failure_status(status);
    logFailure();
    return;
  }
  LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_TRACE)
      << "UnaryRpcHandler finished successfully.";
}

void UnaryRpcHandler::handleFailedCall() {
  state = CallState::CallComplete;
  if (!status.ok()) {
    handleCallCompleteState();
    return;
  }
  transaction_status = TransactionStatus(
      StatusCode::INTERNAL, get_status_description(StatusCode::INTERNAL) +
                                " Original message: The server's answer could not be read (it "
                                "is no valid message of the expected type).");
  logFailure();
}

void UnaryRpcHandler::logFailure() const {
  // What the step ends with: an answer refused by the handler (for its
  // memory, say) names that refusal, not the transport's code for it.
  const TransactionStatus reported = outcome(transaction_status);
  LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_ERROR)
      << "UnaryRpcHandler finished with an error (Code " << static_cast<int>(reported.GetCode())
      << "): " << reported.GetDescription();
}

// Before Start, the changed state makes Start finish at once with CANCELLED. Once the call is
// issued, its event is still due, and a non-OK gRPC status then replaces the CANCELLED set here.
void UnaryRpcHandler::Cancel() {
  state = CallState::CallComplete;
  transaction_status = TransactionStatus::CANCELLED();
  call_context.TryCancel();
}

}  // namespace tarnwick::transaction
