#ifndef TARNWICK_TRANSACTION_FILE_TRANSMISSION_HANDLER_H_
#define TARNWICK_TRANSACTION_FILE_TRANSMISSION_HANDLER_H_

#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/support/status.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "tarnwick/engine/call_failure_status.h"
#include "tarnwick/file_descriptor.h"
#include "tarnwick/logging.h"
#include "tarnwick/transaction/file_call_queue.h"
#include "tarnwick/transaction/handler_interface.h"
#include "tarnwick/transaction/progress_meter.h"
#include "tarnwick/transaction/transfer_failure.h"
#include "tarnwick/transaction/transfer_progress.h"
#include "tarnwick/transfer_observer.h"
#include "voskel/entity/v1/main.grpc.pb.h"

namespace tarnwick::transaction {

// The call driving shared by the upload and the download handler: one
// streaming FileTransmissionService call whose steps run through `State`,
// an enumeration that starts at State::NewCall and ends at
// State::CallComplete. Once the call has ended (ok false), has been
// cancelled or a step has failed, the call's final status is requested and
// its event passed to handleCallCompleteState.
//
// `Call` is the gRPC client reader or writer object; it is created by the
// derived class's NewCall step. A step that throws becomes GENERIC_ERROR
// with the exception's message (a TransferFailure: its status), and the call
// is cancelled.
//
// The calls on the local file run on the handler's FileCallQueue, one at a
// time: a step that needs one (runFileCall) issues no gRPC operation; the
// call's end comes back as an event of the handler's tag, and its
// continuation then takes the transfer on. A deadline that passes while a
// file call runs ends the transfer with gRPC's code 4, and Cancel ends it
// at once; the file call then finishes on its own thread and the clean-up
// (postFileCall) follows it there. So no step of the handler, and no lock
// of the transaction, ever waits for the file system.
//
// Ownership: stub, completion queue and the transmission id message belong
// to the transaction; the handler owns its call context and call object and
// shares its file-call queue with the calls queued on it.
// Threading: as for every handler, the transaction serialises Start, OnNext
// and Cancel.
template <typename Call, typename State>
class FileTransmissionHandler : public HandlerInterface {
 public:
  StepResult Start() final {
    // Cancelled before the start: nothing was sent and nothing is pending.
    if (state != State::NewCall) {
      return StepResult::Finished(TransactionStatus::CANCELLED());
    }
    movement.Moved();
    return OnNext(true);
  }

  void SetDeadline(std::chrono::system_clock::time_point deadline) final {
    call_context.set_deadline(deadline);
    call_deadline = deadline;
  }

  // A file call that does not return counts as a transfer that does not
  // move. Once the stream has ended only the commit of the local file
  // (fsync, rename) is left, which a busy disk may take a while for: that
  // counts only after kCommitStallFloor at least.
  bool IsStalled(std::chrono::milliseconds stall_timeout) const final {
    if (!finish_requested) {
      return movement.IsStalled(stall_timeout);
    }
    return file_call_pending && movement.IsStalled(std::max(stall_timeout, kCommitStallFloor));
  }

  void AwaitFileCalls() final { file_calls->WaitIdle(kCleanUpBound); }

  void RestartStallClock() final { movement.Moved(); }

  StepResult OnNext(bool ok) final {
    using logging::LoggerOutputStream;
    using logging::TARNWICK_LOG_CHANNEL_TRANSACTION;
    using logging::TARNWICK_LOG_LEVEL_ERROR;
    try {
      if (file_call_pending) {
        return onFileCallEnd();
      }
      if (finish_requested) {
        handleCallCompleteState();
        if (file_call_pending) {
          return StepResult::Pending();
        }
        return StepResult::Finished(transaction_status);
      }
      if (state == State::CallComplete || !ok) {
        // The stream ended or broke off (ok false), or Cancel came while an
        // operation was pending: collect the call's verdict.
        if (!rpc) {
          return StepResult::Finished(transaction_status);
        }
        if (!ok && state != State::CallComplete && handleFailedEvent()) {
          return StepResult::Pending();
        }
        requestFinish();
        return StepResult::Pending();
      }
      // A completed read or write of the stream: the transfer moves.
      movement.Moved();
      handleCurrentState();
      return StepResult::Pending();
    } catch (const TransferFailure& e) {
      LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_ERROR)
          << handler_name << " failed: " << e.what();
      fail(e.status);
    } catch (const std::exception& e) {
      LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_ERROR)
          << handler_name << " caught an exception: " << e.what();
      fail(e.what());
    } catch (...) {
      LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_ERROR)
          << "Transaction error: unknown exception caught";
      fail(std::string(handler_name) + " caught an unknown exception");
    }
    // The failing step issued no operation, so no event will come.
    return StepResult::Finished(transaction_status);
  }

  // Ends the call early; pending operations complete with their events and
  // the call's final status then becomes the handler's status.
  void Cancel() final {
    state = State::CallComplete;
    abandoned->store(true);
    call_context.TryCancel();
    handleFailure();
    if (file_call_pending) {
      file_calls->Release();
    }
  }

  // Asks for progress reports of this transfer, before Start. `total` is
  // the file's size when known beforehand.
  void EnableProgress(std::string entity_id, TransferDirection direction,
                      std::optional<std::uint64_t> total = std::nullopt) {
    meter.Enable(std::move(entity_id), local_path, direction);
    meter.SetTotal(total);
  }

  std::optional<FileProgress> TakeProgressReport() final { return meter.TakeReport(); }

 protected:
  // `handler_name` (static text) starts the handler's error log lines.
  // Nothing is opened or sent until Start.
  FileTransmissionHandler(const char* handler_name, HandlerTag tag,
                          voskel::entity::v1::FileTransmissionService::Stub* stub,
                          grpc::CompletionQueue* completion_queue,
                          entity::FileDescriptor file_descriptor)
      : handler_name(handler_name),
        tag(tag),
        stub(stub),
        completion_queue(completion_queue),
        file_transmission_id(file_descriptor.file_transmission_id),
        wrapped(file_descriptor.wrapped),
        local_path(std::move(file_descriptor.local_path)) {}

  // Performs the step of `state`, which is neither CallComplete nor
  // reached after a failed event, and issues the next operation.
  virtual void handleCurrentState() = 0;
  // Takes the call's final status in `status`.
  virtual void handleCallCompleteState() = 0;
  // An event with ok false came in `state` (not CallComplete). Returns true
  // when the handler has issued a further operation itself; otherwise the
  // call's final status is requested.
  virtual bool handleFailedEvent() { return false; }
  // The transfer has failed or is cancelled (a step failed, or Cancel was
  // called): undoes its local effects.
  virtual void handleFailure() noexcept {}

  // Moves to CallComplete and asks for the call's final status.
  void requestFinish() {
    state = State::CallComplete;
    finish_requested = true;
    rpc->Finish(&status, tag);
  }

  // Runs `call` (a call on the local file) on the file-call queue and
  // issues nothing else; once it has returned, its exception (if any) fails
  // the step, else `then` continues the transfer: it issues the next
  // operation and returns false, or returns true when the handler has
  // finished with transaction_status.
  void runFileCall(std::function<void()> call, std::function<bool()> then) {
    std::optional<std::chrono::system_clock::time_point> deadline;
    if (call_deadline) {
      deadline = *call_deadline;
    }
    file_calls->Run(std::move(call), completion_queue, tag, deadline);
    continuation = std::move(then);
    file_call_pending = true;
  }

  // Queues `call` after the file calls before it, with no event: the clean
  // up of the local file, which must run even after the handler is gone.
  void postFileCall(std::function<void()> call) noexcept { file_calls->Post(std::move(call)); }

  // The transfer has been given up (Cancel or a failure); read by file
  // calls that must not complete it (the rename of a download).
  const std::shared_ptr<std::atomic<bool>> abandoned = std::make_shared<std::atomic<bool>>(false);

  const char* handler_name;
  HandlerTag tag;
  voskel::entity::v1::FileTransmissionService::Stub* stub;
  grpc::CompletionQueue* completion_queue;
  grpc::ClientContext call_context;
  std::unique_ptr<Call> rpc;
  grpc::Status status;
  State state = State::NewCall;
  voskel::entity::v1::FileTransmissionId* file_transmission_id;
  voskel::entity::v1::FileDescriptor* wrapped;
  std::filesystem::path local_path;
  // Bytes moved, counted by the derived class's steps.
  ProgressMeter meter;

 private:
  void fail(const std::string& details) { fail(TransactionStatus::GENERIC_ERROR(details)); }
  void fail(const TransactionStatus& failure) {
    transaction_status = failure;
    state = State::CallComplete;
    abandoned->store(true);
    call_context.TryCancel();
    handleFailure();
  }

  // The event of a file call: it has returned, Cancel released it, or the
  // deadline has passed before it returned.
  StepResult onFileCallEnd() {
    file_call_pending = false;
    std::function<bool()> then = std::move(continuation);
    continuation = nullptr;
    if (abandoned->load()) {
      // Cancelled meanwhile: the call's verdict, if it is still running.
      if (rpc && !finish_requested) {
        requestFinish();
        return StepResult::Pending();
      }
      return StepResult::Finished(transaction_status.IsError() ? transaction_status
                                                               : TransactionStatus::CANCELLED());
    }
    if (!file_calls->Returned()) {
      // It goes on without the transfer, which ends as its deadline says.
      file_calls->Release();
      throw TransferFailure(engine::call_failure_status(
          grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded")));
    }
    if (std::exception_ptr failure = file_calls->TakeFailure()) {
      std::rethrow_exception(failure);
    }
    movement.Moved();
    if (then && then()) {
      return StepResult::Finished(transaction_status);
    }
    return StepResult::Pending();
  }

  // How long the execution waits, once the transfer has ended, for the
  // clean-up of its file (see AwaitFileCalls).
  static constexpr std::chrono::milliseconds kCleanUpBound{500};
  static constexpr std::chrono::milliseconds kCommitStallFloor{2000};

  // Finish has been issued: the next event is the end of the call.
  bool finish_requested = false;
  TransferProgress movement;
  std::optional<std::chrono::system_clock::time_point> call_deadline;
  const std::shared_ptr<FileCallQueue> file_calls = FileCallQueue::Create();
  // A file call's event is pending; `continuation` takes the transfer on
  // after it.
  bool file_call_pending = false;
  std::function<bool()> continuation;
};

}  // namespace tarnwick::transaction

#endif  // TARNWICK_TRANSACTION_FILE_TRANSMISSION_HANDLER_H_
