#include "tarnwick/engine/execution.h"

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

TransactionStatus EndExecution(std::mutex& mutex, std::condition_variable& ended, bool& running,
                               const TransactionStatus& status) {
  std::lock_guard<std::mutex> lock(mutex);
  running = false;
  ended.notify_all();
  return status;
}

TransactionStatus WaitForEnd(std::mutex& mutex, std::condition_variable& ended, const bool& running,
                             const TransactionStatus& status) {
  std::unique_lock<std::mutex> lock(mutex);
  ended.wait(lock, [&running] { return !running; });
  return status;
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
  return {QueueWait::Kind::CLOSED, false};
}

TransactionStatus InvalidTagStatus() {
  return TransactionStatus(StatusCode::RPC_ERROR, get_status_description(StatusCode::RPC_ERROR) +
                                                      " Original error: " + kInvalidTag);
}

}  // namespace tarnwick::engine
