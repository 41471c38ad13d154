#include "tarnwick/connection/version_call.h"

#include <string>

#include "tarnwick/engine/call_failure_status.h"
#include "tarnwick/status_code.h"

namespace tarnwick::connection {

using transaction::TransactionStatus;

VersionCall::VersionCall(voskel::info::v1::GeneralInfoService::Stub* stub,
                         grpc::CompletionQueue* queue, std::chrono::milliseconds timeout)
    : stub(stub), queue(queue), timeout(timeout), deadline(engine::DeadlineAfter(timeout)) {
  if (deadline) {
    context.set_deadline(engine::CallDeadlineFor(*deadline));
  }
}

void VersionCall::Start(void* tag) {
  reader = stub->AsyncGetVersionInfo(&context, request, queue);
  reader->Finish(&response, &status, tag);
}

VersionCall::Step VersionCall::OnNext(bool /*ok*/) {
  // The event of Finish always succeeds; the call's outcome is `status`.
  return Step(Outcome());
}

TransactionStatus VersionCall::Outcome() {
  // Only our own deadline makes it 4; a server answering 4 stays an RPC
  // error as always.
  if (engine::IsExpiry(status, deadline)) {
    return engine::TimeoutStatus("version call", timeout);
  }
  switch (status.error_code()) {
    case grpc::StatusCode::OK:
      // The response is the call's own, not on an arena, so the released
      // message is a heap object that VersionInfo may own.
      version_info = std::make_unique<info::VersionInfo>(response.release_version_info());
      return TransactionStatus::SUCCESS();
    case grpc::StatusCode::UNAVAILABLE:
      return TransactionStatus::CONNECTION_ERROR();
    case grpc::StatusCode::UNAUTHENTICATED:
      return TransactionStatus(StatusCode::AUTHENTICATION_ERROR,
                               get_status_description(StatusCode::AUTHENTICATION_ERROR) +
                                   " Original error: " + status.error_message());
    default:
      return TransactionStatus(
          StatusCode::RPC_ERROR,
          get_status_description(StatusCode::RPC_ERROR) +
              " Original error: " + std::to_string(static_cast<int>(status.error_code())) + " - " +
              status.error_message() + engine::receive_limit_explanation(status));
  }
}

}  // namespace tarnwick::connection
