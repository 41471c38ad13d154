#ifndef TARNWICK_UTILITY_WORKER_POOL_H_
#define TARNWICK_UTILITY_WORKER_POOL_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace tarnwick::utility {

// Runs tasks on reused threads. A submitted task starts at once: on an idle
// worker if there is one, otherwise on a new worker, so that a task that
// waits long (a call the server never answers) never holds up another. A
// worker that finds no task for `idle_timeout` ends.
//
// Thread-safe. A task must not let an exception escape.
class WorkerPool {
 public:
  explicit WorkerPool(std::chrono::milliseconds idle_timeout);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The process-wide pool. It is never destroyed: idle workers may still be
  // waiting on it while static objects are destroyed at exit.
  static WorkerPool& Shared();

  // Throws std::system_error when no worker is idle and no new one can be
  // started; the task has not run then.
  void Submit(std::function<void()> task);

  // Workers waiting for a task at this moment.
  std::size_t IdleWorkers() const;

 private:
  void Work();

  const std::chrono::milliseconds idle_timeout;
  mutable std::mutex mutex;
  std::condition_variable task_available;
  std::deque<std::function<void()>> tasks;
  std::size_t idle = 0;
};

}  // namespace tarnwick::utility

#endif  // TARNWICK_UTILITY_WORKER_POOL_H_
