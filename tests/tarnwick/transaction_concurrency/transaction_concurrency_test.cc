/*
 * Stresses transactions from many threads against local test servers: a connection shared by all
 * threads, cancelling from a second thread, and destruction in mid-execution. The threads share
 * the connection, while each transaction belongs to the thread that created it, apart from the one
 * Cancel call made from outside. OnThreads starts the workers and joins them, so totals are read
 * only after the last one has ended.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/entity_server.h"
#include "tarnwick/entity.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction.h"
#include "test_server.h"

namespace tarnwick::transaction {
namespace {

using tarnwick::testing::EntityServer;
using testserver::TestServer;

// Runs `body(thread_index)` on `count` threads at once and joins them.
template <class Body>
void OnThreads(int count, Body body) {
  std::vector<std::thread> threads;
  threads.reserve(count);
  for (int i = 0; i < count; ++i) {
    // Each thread gets its own copy of the body, but the lambdas here capture by reference, so the
    // copies work on the same servers and counters.
    threads.emplace_back(body, i);
  }
  for (std::thread& thread : threads) {
    // Destroying a thread that is still joinable would terminate the process.
    thread.join();
  }
}

TEST(TransactionConcurrencyTest, ManyThreadsShareOneConnection) {
  constexpr int kThreads = 64;
  constexpr int kTransactionsPerThread = 100;
  EntityServer server;
  const std::string id = server.InsertRecord("Shared", "read by everyone");

  std::atomic<int> succeeded{0};
  OnThreads(kThreads, [&](int thread_index) {
    for (int i = 0; i < kTransactionsPerThread; ++i) {
      auto transaction = server.connection()->CreateTransaction();
      // Even rounds read the shared record and odd rounds insert a new one, so reads and writes
      // overlap on the connection.
      if (i % 2 == 0) {
        transaction->RetrieveById(id);
      } else {
        entity::Entity record;
        record.SetRole(entity::Role::RECORD);
        record.SetName("T" + std::to_string(thread_index) + "-" + std::to_string(i));
        transaction->InsertEntity(&record);
      }
      const TransactionStatus status = transaction->Execute();
      const ResultSet& result = transaction->GetResultSet();
      const bool ok = status.GetCode() == StatusCode::SUCCESS && result.size() == 1 &&
                      (i % 2 == 1 || result.at(0).GetName() == "Shared");
      if (ok) {
        ++succeeded;
      } else {
        ADD_FAILURE() << "thread " << thread_index << " transaction " << i << ": "
                      << status.GetDescription();
      }
    }
  });
  EXPECT_EQ(succeeded.load(), kThreads * kTransactionsPerThread);

  auto count = server.NewTransaction();
  count->Query("COUNT *");
  count->Execute();
  // Half of the 6400 transactions insert: 3200 records, plus the one stored at the start, make
  // 3201.
  EXPECT_EQ(count->GetCountResult(), 1 + kThreads * kTransactionsPerThread / 2);
}

TEST(TransactionConcurrencyTest, CancelFromAnotherThreadAlwaysEndsInCancelled) {
  EntityServer server;
  const std::string id = server.InsertRecord("Raced");
  OnThreads(8, [&](int) {
    for (int i = 0; i < 50; ++i) {
      auto transaction = server.connection()->CreateTransaction();
      transaction->RetrieveById(id);
      // A fatal failure only leaves the lambda, ending this thread's rounds while the others go
      // on.
      ASSERT_EQ(transaction->ExecuteAsynchronously(), StatusCode::EXECUTING);
      // Cancel at whatever point the execution has reached by now.
      std::thread canceller([&transaction] { transaction->Cancel(); });
      canceller.join();
      // Cancel has returned by now, so CANCELLED must win even if the answer had already arrived.
      // The transaction then refuses further requests.
      EXPECT_EQ(transaction->WaitForIt().GetCode(), StatusCode::CANCELLED);
      EXPECT_EQ(transaction->RetrieveById(id), StatusCode::TRANSACTION_STATUS_ERROR);
    }
  });
}

TEST(TransactionConcurrencyTest, DestroyingExecutingTransactionsIsSafe) {
  TestServer::Options options;
  options.entity.never_answer = true;
  EntityServer waiting(options);
  EntityServer answering;
  OnThreads(16, [&](int thread_index) {
    for (int i = 0; i < 20; ++i) {
      // Each thread alternates between the two servers, so a transaction is destroyed while its
      // call hangs or while an answer may be coming in.
      EntityServer& server = (thread_index + i) % 2 == 0 ? waiting : answering;
      auto transaction = server.connection()->CreateTransaction();
      transaction->Query("FIND *");
      ASSERT_EQ(transaction->ExecuteAsynchronously(), StatusCode::EXECUTING);
      // Yielding in every third round varies how far the execution gets before it is destroyed.
      if (i % 3 == 0) {
        std::this_thread::yield();
      }
      // Destroyed without WaitForIt. Half of the calls never get an answer, so a destructor that
      // waited for one would hang here.
      transaction.reset();
    }
  });
}

}  // namespace
}  // namespace tarnwick::transaction
