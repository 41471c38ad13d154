#ifndef TARNWICK_CONNECTION_VERSION_CALL_H_
#define TARNWICK_CONNECTION_VERSION_CALL_H_

#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/support/async_unary_call.h>
#include <grpcpp/support/status.h>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "tarnwick/engine/call_limits.h"
#include "tarnwick/transaction_status.h"
#include "tarnwick/version_info.h"
#include "voskel/info/v1/main.grpc.pb.h"

namespace tarnwick::connection {

// One attempt of the version call as a call object on engine::DriveCall:
// it owns its context, request, response, reader and final status, and the
// address of the pointer that owns it is the tag of its one operation.
// Thread safety: none; the loop serialises Start and OnNext.
class VersionCall {
 public:
  // What a step leaves behind; the call has one event, so its one step
  // always finishes it.
  class Step {
   public:
    explicit Step(transaction::TransactionStatus status) : status(std::move(status)) {}
    bool IsFinished() const { return true; }
    const transaction::TransactionStatus& GetStatus() const { return status; }

   private:
    transaction::TransactionStatus status;
  };

  // `timeout` (0: none) bounds the attempt; `stub` and `queue` outlive the
  // call.
  VersionCall(voskel::info::v1::GeneralInfoService::Stub* stub, grpc::CompletionQueue* queue,
              std::chrono::milliseconds timeout);
  VersionCall(const VersionCall&) = delete;
  VersionCall& operator=(const VersionCall&) = delete;

  // Starts the call and requests its end with `tag`.
  void Start(void* tag);
  // The end of the call: SUCCESS with the version kept for TakeVersionInfo,
  // CONNECTION_ERROR for an unavailable server, the timeout's text for an
  // expiry of the attempt's own deadline, AUTHENTICATION_ERROR or RPC_ERROR
  // with gRPC's text otherwise.
  Step OnNext(bool ok);
  void OnIdle() {}

  // The version of a successful call, taken once.
  std::unique_ptr<info::VersionInfo> TakeVersionInfo() { return std::move(version_info); }

 private:
  transaction::TransactionStatus Outcome();

  voskel::info::v1::GeneralInfoService::Stub* stub;
  grpc::CompletionQueue* queue;
  std::chrono::milliseconds timeout;
  engine::Deadline deadline;
  grpc::ClientContext context;
  voskel::info::v1::GetVersionInfoRequest request;
  voskel::info::v1::GetVersionInfoResponse response;
  std::unique_ptr<grpc::ClientAsyncResponseReader<voskel::info::v1::GetVersionInfoResponse>> reader;
  grpc::Status status;
  std::unique_ptr<info::VersionInfo> version_info;
};

}  // namespace tarnwick::connection

#endif  // TARNWICK_CONNECTION_VERSION_CALL_H_
