// Log callbacks added and removed while other threads log (run under
// ThreadSanitizer by scripts/test.sh).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tarnwick/logging.h"
#include "tarnwick/logging_configuration.h"

namespace {

using tarnwick::logging::LoggerOutputStream;

// What one installed callback touches; destroyed right after its removal,
// so a call after the removal would touch freed memory.
struct Receiver {
  std::atomic<int> calls{0};
  int last_level = 0;  // written under the callback's serialisation only
  std::string last_message;
};

TEST(LogCallbackConcurrencyTest, CallbacksComeAndGoWhileThreadsLog) {
  tarnwick::logging::initialize_logging(
      tarnwick::logging::LoggingConfiguration(tarnwick::logging::TARNWICK_LOG_LEVEL_OFF));
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([t, &stop] {
      const std::string channel = t % 2 == 0 ? tarnwick::logging::TARNWICK_LOG_CHANNEL_ENTITY
                                             : tarnwick::logging::TARNWICK_LOG_CHANNEL_CTARNWICK;
      for (int i = 0; !stop.load(); ++i) {
        LoggerOutputStream(channel, 200 + 100 * (i % 6)) << "record " << i;
      }
    });
  }

  int total_calls = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int round = 0; round < 200 && std::chrono::steady_clock::now() < deadline; ++round) {
    auto receiver = std::make_unique<Receiver>();
    Receiver* target = receiver.get();
    const int id = tarnwick::logging::add_log_callback(
        [target](int level, const std::string&, const std::string& message) {
          ++target->calls;
          target->last_level = level;
          target->last_message = message;
        },
        round % 2 == 0 ? 0 : 600);
    // Let some records arrive (bounded: the writers never stop on their own).
    const auto wait_until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (target->calls.load() < 3 && std::chrono::steady_clock::now() < wait_until) {
      std::this_thread::yield();
    }
    ASSERT_TRUE(tarnwick::logging::remove_log_callback(id));
    total_calls += receiver->calls.load();
    if (receiver->calls.load() > 0) {
      EXPECT_GE(receiver->last_level, round % 2 == 0 ? 200 : 600);
      EXPECT_EQ(receiver->last_message.rfind("record ", 0), 0u);
    }
    receiver.reset();
  }
  stop = true;
  for (auto& writer : writers) {
    writer.join();
  }
  EXPECT_GT(total_calls, 0);
  EXPECT_EQ(tarnwick::logging::threshold_level(), tarnwick::logging::TARNWICK_LOG_LEVEL_OFF);
}

// Installations of the library's logging racing with logging threads and a
// callback: every record either reaches the callback whole or not at all.
TEST(LogCallbackConcurrencyTest, InstallationsWhileThreadsLogKeepTheCallback) {
  std::atomic<int> calls{0};
  const int id = tarnwick::logging::add_log_callback(
      [&calls](int, const std::string& channel, const std::string& message) {
        if (channel == "tarnwick::transaction" && message.rfind("record ", 0) == 0) {
          ++calls;
        }
      },
      500);
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t) {
    writers.emplace_back([&stop] {
      for (int i = 0; !stop.load(); ++i) {
        LoggerOutputStream(tarnwick::logging::TARNWICK_LOG_CHANNEL_TRANSACTION, 500)
            << "record " << i;
      }
    });
  }
  for (int i = 0; i < 50; ++i) {
    if (i % 2 == 0) {
      tarnwick::logging::initialize_logging_defaults();
    } else {
      tarnwick::logging::initialize_logging(
          tarnwick::logging::LoggingConfiguration(tarnwick::logging::TARNWICK_LOG_LEVEL_OFF));
    }
  }
  const int before = calls.load();
  const auto wait_until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (calls.load() < before + 10 && std::chrono::steady_clock::now() < wait_until) {
    std::this_thread::yield();
  }
  stop = true;
  for (auto& writer : writers) {
    writer.join();
  }
  EXPECT_TRUE(tarnwick::logging::remove_log_callback(id));
  EXPECT_GE(calls.load(), before + 10);
}

}  // namespace
