/*
 * Carries one execution from its start to its final status, on a pool worker or on the calling
 * thread. Begin claims the execution, Run carries out its body and wakes those in Wait, and Cancel
 * may cut in from another thread between two steps. Status and flags change under one mutex, and
 * once cancelled is set, a result from the body no longer counts. WaitOnQueue turns what the
 * completion queue delivers into the cases that a polling loop acts on.
 */
#include "tarnwick/engine/execution.h"

#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "tarnwick/logging.h"
#include "tarnwick/utility/worker_pool.h"

namespace tarnwick::engine {

using logging::LoggerOutputStream;
using logging::TARNWICK_LOG_CHANNEL_TRANSACTION;
using logging::TARNWICK_LOG_LEVEL_DEBUG;
using logging::TARNWICK_LOG_LEVEL_ERROR;
using logging::TARNWICK_LOG_LEVEL_FATAL;

namespace {

const std::string kInvalidTag = "Invalid tag delivered by notification queue.";

}  // namespace

StatusCode StartOnWorker(StatusCode begun, std::function<void()> run) {
  if (begun != StatusCode::EXECUTING) {
    return begun;
  }
  try {
    // Passed without std::move, so that `run` is still intact for the fallback below.
    utility::WorkerPool::Shared().Submit(run);
  } catch (const std::system_error&) {
    run();
  }
  return StatusCode::EXECUTING;
}

TransactionStatus RunOnCallingThread(StatusCode begun,
                                     const std::function<TransactionStatus()>& run) {
  if (begun > 0) {
    TransactionStatus::ThrowExceptionIfError(begun, get_status_description(begun));
  }
  const TransactionStatus final_status = run();
  TransactionStatus::ThrowExceptionIfError(final_status.GetCode(), final_status.GetDescription());
  return final_status;
}

void LogRejection(StatusCode code, const std::string& message) {
  LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_ERROR)
      << "StatusCode (" << static_cast<int>(code) << ") " << get_status_description(code) << ": "
      << message;
}

StatusCode Lifecycle::CheckBuildable() const {
  std::lock_guard<std::mutex> lock(mutex);
  const StatusCode code = status.GetCode();
  if (code != StatusCode::INITIAL && code != StatusCode::GO_ON) {
    return StatusCode::TRANSACTION_STATUS_ERROR;
  }
  return StatusCode::GO_ON;
}

// Doesn't look at the old status, so CheckBuildable has to come first: after a start this would
// overwrite EXECUTING.
StatusCode Lifecycle::Proceed() {
  std::lock_guard<std::mutex> lock(mutex);
  status = TransactionStatus::GO_ON();
  return status.GetCode();
}

StatusCode Lifecycle::Begin(bool ready_starts, const std::function<StatusCode()>& refusal) {
  std::lock_guard<std::mutex> lock(mutex);
  const StatusCode code = status.GetCode();
  // Of two racing callers one gets through; the other finds EXECUTING or a later status here.
  if (code != StatusCode::GO_ON && !(ready_starts && code == StatusCode::READY)) {
    return StatusCode::TRANSACTION_STATUS_ERROR;
  }
  if (refusal) {
    // EXECUTING means no objection. A refusal leaves the status as it was, so Begin can be tried
    // again. The mutex is held, so `refusal` must not call members that lock it.
    const StatusCode refused = refusal();
    if (refused != StatusCode::EXECUTING) {
      return refused;
    }
  }
  status = TransactionStatus::EXECUTING();
  // Set before the body is handed over, so that Wait already blocks while the execution is queued.
  // Each successful Begin therefore needs a Run, or Wait never returns.
  running = true;
  return StatusCode::EXECUTING;
}

TransactionStatus Lifecycle::Run(const std::function<void()>& body) {
  try {
    body();
    if (IsExecuting()) {
      SetStatusFromTask(TransactionStatus::GENERIC_ERROR("The execution ended without a result."));
    }
  } catch (const std::exception& e) {
    LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_ERROR)
        << "The execution of a transaction failed: " << e.what();
    SetStatusFromTask(TransactionStatus::GENERIC_ERROR(e.what()));
  } catch (...) {
    SetStatusFromTask(TransactionStatus::GENERIC_ERROR("The execution failed unexpectedly."));
  }
  std::lock_guard<std::mutex> lock(mutex);
  running = false;
  // Notified under the lock: a waiter, which may go on to destroy this object, can't proceed until
  // the returned copy of the status has been made.
  ended.notify_all();
  return status;
}

TransactionStatus Lifecycle::Wait() const {
  std::unique_lock<std::mutex> lock(mutex);
  // Returns at once for an execution that was never begun.
  ended.wait(lock, [this] { return !running; });
  return status;
}

TransactionStatus Lifecycle::GetStatus() const {
  std::lock_guard<std::mutex> lock(mutex);
  return status;
}

bool Lifecycle::IsExecuting() const {
  std::lock_guard<std::mutex> lock(mutex);
  return status.GetCode() == StatusCode::EXECUTING;
}

void Lifecycle::SetStatusFromTask(const TransactionStatus& new_status) {
  std::lock_guard<std::mutex> lock(mutex);
  if (!cancelled) {
    status = new_status;
  }
}

void Lifecycle::Cancel(const std::function<void()>& cancel_calls, bool wait) {
  std::unique_lock<std::mutex> lock(mutex);
  // Also after a cancellation from inside the execution, the caller may
  // rely on the execution having ended.
  if (!cancelled) {
    CancelLocked(TransactionStatus::CANCELLED(), cancel_calls);
  }
  // Not for the execution's own thread: `running` is cleared only after the body has returned, so
  // it would wait for itself.
  if (wait) {
    ended.wait(lock, [this] { return !running; });
  }
}

void Lifecycle::CancelLocked(const TransactionStatus& final_status,
                             const std::function<void()>& cancel_calls) {
  cancelled = true;
  cancel_signal.notify_all();
  // Comes before the drain, which waits for pending operations with the mutex held; cancelled
  // calls complete soon.
  cancel_calls();
  status = final_status;
  // Next blocks on an empty queue that is still open, so the shutdown must precede the drain.
  queue.Shutdown();
  DrainQueue(queue);
}

void DrainQueue(grpc::CompletionQueue& queue) {
  void* tag = nullptr;
  bool ok = false;
  // Tags are dropped without being followed, so no call takes another step.
  while (queue.Next(&tag, &ok)) {
  }
}

bool Lifecycle::Evaluated() const {
  // Read directly, since GetStatus would lock the mutex a second time.
  const StatusCode code = status.GetCode();
  return code == StatusCode::SUCCESS || code == StatusCode::TRANSACTION_ERROR;
}

bool Lifecycle::WaitUntilCancelled(std::chrono::steady_clock::time_point end) {
  std::unique_lock<std::mutex> lock(mutex);
  // The condition is tested before waiting, so an earlier cancellation returns true at once, even
  // when `end` has passed.
  return cancel_signal.wait_until(lock, end, [this] { return cancelled; });
}

QueueWait WaitOnQueue(grpc::CompletionQueue& queue, const void* expected_tag, gpr_timespec poll,
                      bool shutdown_expected) {
  void* tag = nullptr;
  bool ok = false;
  switch (queue.AsyncNext(&tag, &ok, poll)) {
    case grpc::CompletionQueue::GOT_EVENT:
      if (tag != expected_tag) {
        LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_ERROR)
            << kInvalidTag;
        return {QueueWait::Kind::INVALID_TAG, ok};
      }
      // A false `ok` is still an event: the operation completed without success, and the call's
      // OnNext judges it.
      return {QueueWait::Kind::EVENT, ok};
    case grpc::CompletionQueue::TIMEOUT:
      LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_DEBUG)
          << "Timeout, waiting...";
      return {QueueWait::Kind::IDLE, false};
    case grpc::CompletionQueue::SHUTDOWN:
      if (!shutdown_expected) {
        LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_ERROR)
            << "Notification queue has been shut down unexpectedly.";
      }
      return {QueueWait::Kind::CLOSED, false};
  }
  LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_FATAL)
      << "Got an invalid NextStatus from CompletionQueue.";
  // CLOSED makes DriveCall end instead of polling again.
  return {QueueWait::Kind::CLOSED, false};
}

TransactionStatus InvalidTagStatus() {
  return TransactionStatus(StatusCode::RPC_ERROR, get_status_description(StatusCode::RPC_ERROR) +
                                                      " Original error: " + kInvalidTag);
}

}  // namespace tarnwick::engine
