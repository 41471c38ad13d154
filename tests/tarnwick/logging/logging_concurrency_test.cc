// Concurrent use of the process-wide logger (run under ThreadSanitizer by
// scripts/test.sh).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "tarnwick/logging.h"
#include "tarnwick/logging_configuration.h"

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
    threads.emplace_back([&channel] {
      for (int i = 0; i < kRecordsPerThread; ++i) {
        LoggerOutputStream(channel, 400) << channel << " #" << i;
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  auto records = capture.Records();
  ASSERT_THAT(records, SizeIs(channels.size() * kRecordsPerThread));
  for (const auto& record : records) {
    EXPECT_EQ(record.message.substr(0, record.message.find(" #")), record.channel);
  }
}

}  // namespace
