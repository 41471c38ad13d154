// Concurrent use of the process-wide logger and arena (run under
// ThreadSanitizer by scripts/test.sh).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "tarnwick/arena.h"
#include "tarnwick/logging.h"
#include "tarnwick/logging_configuration.h"
#include "voskel/entity/v1/main.pb.h"

namespace {

using tarnwick::logging::LoggerOutputStream;
using tarnwick::testing::LogCapture;
using ::testing::SizeIs;

// Records written concurrently on different channels through the one shared
// logger each keep their own channel and their whole message.
TEST(LoggerConcurrencyTest, ConcurrentWritersKeepChannelAndMessageTogether) {
  tarnwick::logging::initialize_logging(
      tarnwick::logging::LoggingConfiguration(tarnwick::logging::TARNWICK_LOG_LEVEL_OFF));
  LogCapture capture;
  const std::vector<std::string> channels{tarnwick::logging::TARNWICK_LOG_CHANNEL_ENTITY,
                                          tarnwick::logging::TARNWICK_LOG_CHANNEL_TRANSACTION,
                                          tarnwick::logging::TARNWICK_LOG_CHANNEL_CTARNWICK,
                                          "fourth"};
  constexpr int kRecordsPerThread = 500;
  std::vector<std::thread> threads;
  for (const auto& channel : channels) {
    // Holding channel by reference is fine because channels is constant and outlives the threads,
    // which are joined below.
    threads.emplace_back([&channel] {
      for (int i = 0; i < kRecordsPerThread; ++i) {
        LoggerOutputStream(channel, 400) << channel << " #" << i;
      }
    });
  }
  // All writers must be finished before the records are read, or the count of 4 * 500 = 2000 could
  // come up short.
  for (auto& thread : threads) {
    thread.join();
  }
  auto records = capture.Records();
  ASSERT_THAT(records, SizeIs(channels.size() * kRecordsPerThread));
  for (const auto& record : records) {
    // The text before " #" is the channel the writer used: "fourth #12" gives "fourth", so a
    // message paired with another thread's channel would differ.
    EXPECT_EQ(record.message.substr(0, record.message.find(" #")), record.channel);
  }
}

TEST(ArenaConcurrencyTest, ConcurrentAllocationIsSafe) {
  using voskel::entity::v1::Entity;
  constexpr int kThreads = 8;
  constexpr int kMessages = 2000;
  std::vector<std::thread> threads;
  // Sized before the threads start, so the outer vector never moves; each thread appends only to
  // its own inner vector and no lock is needed.
  std::vector<std::vector<Entity*>> created(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &created] {
      for (int i = 0; i < kMessages; ++i) {
        // The arena owns the messages, so nothing here deletes them, and they are still valid
        // after the threads have ended.
        auto* entity =
            google::protobuf::Arena::CreateMessage<Entity>(tarnwick::utility::get_arena());
        entity->set_id(std::to_string(t) + ":" + std::to_string(i));
        created[t].push_back(entity);
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kMessages; ++i) {
      // Ids are unique, such as "3:17", so memory handed to two threads at once would show up as a
      // wrong id.
      ASSERT_EQ(created[t][i]->id(), std::to_string(t) + ":" + std::to_string(i));
    }
  }
}

}  // namespace
