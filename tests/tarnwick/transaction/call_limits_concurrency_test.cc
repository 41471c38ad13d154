// Deadlines, stall detection and repetitions while other threads cancel,
// wait for and destroy the transactions: every execution ends, with its
// limit's code or CANCELLED, and nothing races.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "entity_service.h"
#include "support/reliability.h"
#include "tarnwick/call_settings.h"
#include "tarnwick/connection.h"
#include "tarnwick/connection_configuration.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction.h"
#include "test_server.h"

namespace tarnwick::transaction {
namespace {

using std::chrono::milliseconds;

std::unique_ptr<connection::Connection> Connect(int port,
                                                const configuration::CallSettings& settings) {
  configuration::InsecureConnectionConfiguration configuration("127.0.0.1", port);
  configuration.SetCallSettings(settings);
  return std::make_unique<connection::Connection>(configuration);
}

TEST(LimitsConcurrencyTest, CancelDuringPausesAndDeadlinesFromOtherThreads) {
  testserver::TestServer::Options options;
  options.entity.never_answer = true;
  testserver::TestServer server(options);
  server.Start();
  configuration::CallSettings settings;
  settings.timeout = milliseconds(50);
  settings.retry.max_attempts = 4;
  settings.retry.initial_backoff = milliseconds(20);
  settings.retry.max_backoff = milliseconds(40);
  settings.retry.retry_deadline_exceeded = true;
  auto connection = Connect(server.port(), settings);

  const int rounds = tarnwick::testing::Scaled(40, 20, 10);
  std::vector<std::thread> threads;
  for (int thread = 0; thread < 8; ++thread) {
    threads.emplace_back([&, thread] {
      for (int round = 0; round < rounds; ++round) {
        auto transaction = connection->CreateTransaction();
        transaction->Query("COUNT *");
        ASSERT_EQ(transaction->ExecuteAsynchronously(), StatusCode::EXECUTING);
        // Cancel at different points: in a call, in a pause, or not at all
        // (the destructor then waits for the end of the attempts).
        std::this_thread::sleep_for(milliseconds((round * 7 + thread * 13) % 120));
        if (round % 3 != 2) {
          std::thread canceller([&] { transaction->Cancel(); });
          canceller.join();
          const StatusCode code = transaction->WaitForIt().GetCode();
          EXPECT_TRUE(code == StatusCode::CANCELLED || code == StatusCode::DEADLINE_EXCEEDED)
              << code;
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
}

}  // namespace
}  // namespace tarnwick::transaction
