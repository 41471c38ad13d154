#include "tarnwick/transaction/file_call_queue.h"

#include <grpc/support/time.h>

#include <exception>
#include <utility>

#include "tarnwick/logging.h"
#include "tarnwick/utility/worker_pool.h"

namespace tarnwick::transaction {

using logging::LoggerOutputStream;
using logging::TARNWICK_LOG_CHANNEL_TRANSACTION;
using logging::TARNWICK_LOG_LEVEL_ERROR;

std::shared_ptr<FileCallQueue> FileCallQueue::Create() {
  std::shared_ptr<FileCallQueue> created(new FileCallQueue());
  created->self = created;
  return created;
}

FileCallQueue::~FileCallQueue() = default;

void FileCallQueue::Run(std::function<void()> call, grpc::CompletionQueue* queue, void* tag,
                        std::optional<std::chrono::system_clock::time_point> deadline) {
  std::uint64_t number = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    number = ++runs;
    failure = nullptr;
  }
  Task task{std::move(call), true};
  try {
    Enqueue(task);
  } catch (...) {
    std::lock_guard<std::mutex> lock(mutex);
    --runs;
    throw;
  }
  std::lock_guard<std::mutex> lock(mutex);
  // The previous alarm's event has been taken: it may go.
  alarm = std::make_unique<grpc::Alarm>();
  if (deadline) {
    alarm->Set(queue, *deadline, tag);
  } else {
    alarm->Set(queue, gpr_inf_future(GPR_CLOCK_REALTIME), tag);
  }
  armed = true;
  if (returned >= number) {
    // The call was faster than the alarm.
    alarm->Cancel();
    armed = false;
  }
}

bool FileCallQueue::Returned() const {
  std::lock_guard<std::mutex> lock(mutex);
  return returned >= runs;
}

std::exception_ptr FileCallQueue::TakeFailure() {
  std::lock_guard<std::mutex> lock(mutex);
  return std::exchange(failure, nullptr);
}

void FileCallQueue::Release() {
  std::lock_guard<std::mutex> lock(mutex);
  if (returned < runs) {
    stuck_run = runs;
  }
  if (armed) {
    alarm->Cancel();
    armed = false;
  }
}

bool FileCallQueue::WaitIdle(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex);
  return progress.wait_for(
             lock, bound,
             [this] { return (tasks.empty() && !draining) || returned < stuck_run; }) &&
         tasks.empty() && !draining;
}

void FileCallQueue::Post(std::function<void()> call) noexcept {
  Task task{std::move(call), false};
  try {
    Enqueue(task);
    return;
  } catch (const std::exception& error) {
    LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_ERROR)
        << "No thread for the clean-up of a transfer's file, which runs at once: " << error.what();
  } catch (...) {
  }
  // Only reached when no call of this queue is running (a thread could be
  // had for the first one): running it here keeps the order.
  try {
    task.call();
  } catch (...) {
  }
}

void FileCallQueue::Enqueue(Task& task) {
  bool start = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    tasks.push_back(std::move(task));
    start = !draining;
    draining = true;
  }
  if (!start) {
    return;
  }
  try {
    utility::WorkerPool::Shared().Submit([keep = self.lock()] { keep->Drain(); });
  } catch (...) {
    std::lock_guard<std::mutex> lock(mutex);
    // Nothing was draining, so this task is the first; the calls of one
    // queue come from one thread at a time.
    task = std::move(tasks.front());
    tasks.pop_front();
    draining = false;
    throw;
  }
}

void FileCallQueue::Drain() {
  for (;;) {
    Task task;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (tasks.empty()) {
        draining = false;
        progress.notify_all();
        return;
      }
      task = std::move(tasks.front());
      tasks.pop_front();
    }
    std::exception_ptr thrown;
    try {
      task.call();
    } catch (...) {
      thrown = std::current_exception();
    }
    // The captures (a file's last owner, for one) go here, on this thread.
    task.call = nullptr;
    if (task.signals) {
      std::lock_guard<std::mutex> lock(mutex);
      ++returned;
      failure = thrown;
      if (armed) {
        alarm->Cancel();
        armed = false;
      }
      progress.notify_all();
    }
  }
}

}  // namespace tarnwick::transaction
