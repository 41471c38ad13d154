#include "tarnwick/utility/worker_pool.h"

#include <thread>
#include <utility>

namespace tarnwick::utility {

WorkerPool::WorkerPool(std::chrono::milliseconds idle_timeout) : idle_timeout(idle_timeout) {}

WorkerPool& WorkerPool::Shared() {
  static WorkerPool* const pool = new WorkerPool(std::chrono::seconds(10));
  return *pool;
}

void WorkerPool::Submit(std::function<void()> task) {
  std::unique_lock<std::mutex> lock(mutex);
  tasks.push_back(std::move(task));
  // Every idle worker takes one task when it wakes: the queued tasks beyond
  // the idle workers need a new worker.
  if (tasks.size() <= idle) {
    task_available.notify_one();
    return;
  }
  try {
    // A lambda rather than a member pointer: the thread's state type then
    // names nothing that the library would export.
    std::thread([this] { Work(); }).detach();
  } catch (...) {
    tasks.pop_back();
    throw;
  }
}

std::size_t WorkerPool::IdleWorkers() const {
  std::lock_guard<std::mutex> lock(mutex);
  return idle;
}

void WorkerPool::Work() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    ++idle;
    const bool has_task =
        task_available.wait_for(lock, idle_timeout, [this] { return !tasks.empty(); });
    --idle;
    if (!has_task) {
      return;
    }
    std::function<void()> task = std::move(tasks.front());
    tasks.pop_front();
    lock.unlock();
    task();
    // The task's captures go before the next wait.
    task = nullptr;
    lock.lock();
  }
}

}  // namespace tarnwick::utility
