#include "tarnwick/utility/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tarnwick::utility {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Polls `done` until it holds or a generous bound has passed.
bool Eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

// Pools live as long as the process, as the shared one does: a pool is
// never destroyed while one of its workers may still be waiting on it.
WorkerPool& LongIdlePool() {
  static WorkerPool* const pool = new WorkerPool(seconds(60));
  return *pool;
}

TEST(WorkerPoolTest, ATaskAfterAFinishedOneRunsOnTheSameWorker) {
  WorkerPool& pool = LongIdlePool();
  std::mutex mutex;
  std::thread::id first;
  std::thread::id second;
  pool.Submit([&] {
    std::lock_guard<std::mutex> lock(mutex);
    first = std::this_thread::get_id();
  });
  ASSERT_TRUE(Eventually([&] { return pool.IdleWorkers() == 1; }));
  pool.Submit([&] {
    std::lock_guard<std::mutex> lock(mutex);
    second = std::this_thread::get_id();
  });
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return second != std::thread::id();
  }));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(first, second);
  EXPECT_NE(first, std::this_thread::get_id());
}

TEST(WorkerPoolTest, WaitingTasksNeverHoldUpAnother) {
  WorkerPool& pool = LongIdlePool();
  constexpr int kTasks = 6;
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  std::atomic<int> running{0};
  for (int i = 0; i < kTasks; ++i) {
    pool.Submit([&] {
      ++running;
      std::unique_lock<std::mutex> lock(mutex);
      released.wait(lock, [&] { return release; });
      --running;
    });
  }
  // Every task runs at once, each on a worker of its own.
  EXPECT_TRUE(Eventually([&] { return running.load() == kTasks; }));
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  released.notify_all();
  ASSERT_TRUE(Eventually([&] { return running.load() == 0; }));
  EXPECT_TRUE(Eventually([&] { return pool.IdleWorkers() >= kTasks; }));
}

TEST(WorkerPoolTest, AnIdleWorkerEndsAfterTheIdleTimeout) {
  static WorkerPool* const pool = new WorkerPool(milliseconds(20));
  std::atomic<bool> ran{false};
  pool->Submit([&] { ran = true; });
  ASSERT_TRUE(Eventually([&] { return ran.load(); }));
  EXPECT_TRUE(Eventually([&] { return pool->IdleWorkers() == 0; }));
  // A new task after that gets a new worker.
  std::atomic<bool> ran_again{false};
  pool->Submit([&] { ran_again = true; });
  EXPECT_TRUE(Eventually([&] { return ran_again.load(); }));
}

}  // namespace
}  // namespace tarnwick::utility
