// Concurrent use of the process-wide arena (run under ThreadSanitizer by
// scripts/test.sh).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tarnwick/arena.h"
#include "voskel/entity/v1/main.pb.h"

namespace {

// Eight threads allocate messages on the one arena without a lock of their own, and every message
// is read back afterwards to show that none was overwritten.
TEST(ArenaConcurrencyTest, ConcurrentAllocationIsSafe) {
  using voskel::entity::v1::Entity;
  constexpr int kThreads = 8;
  constexpr int kMessages = 2000;
  std::vector<std::thread> threads;
  std::vector<std::vector<Entity*>> created(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &created] {
      for (int i = 0; i < kMessages; ++i) {
        auto* entity =
            google::protobuf::Arena::CreateMessage<Entity>(tarnwick::utility::get_arena());
        entity->set_id(std::to_string(t) + ":" + std::to_string(i));
        // The outer vector has its full size before the threads start and each thread appends only
        // to its own inner one, so the bookkeeping needs no lock.
        created[t].push_back(entity);
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kMessages; ++i) {
      ASSERT_EQ(created[t][i]->id(), std::to_string(t) + ":" + std::to_string(i));
    }
  }
}

}  // namespace
