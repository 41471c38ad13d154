/*
 * Sets several threads on the transactions of one connection and checks how each transaction ends.
 * One test only adds load, mixing retrievals and insertions and then counting the records; the
 * others let a thread cancel or destroy a transaction while it may be executing. A server that
 * never answers keeps an execution open until the interruption ends it, while an answering server
 * leaves the outcome of the race to timing. Where the final status is read after a cancellation,
 * Cancel has returned by then, so CANCELLED is the one accepted value.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "entity_service.h"
#include "support/entity_server.h"
#include "tarnwick/entity.h"
#include "tarnwick/exceptions.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction.h"
#include "test_server.h"

namespace tarnwick::transaction {
namespace {

using exceptions::Exception;
using tarnwick::testing::EntityServer;
using testserver::kMultiTransactionMethod;
using testserver::TestServer;

// Runs `body(thread_index)` on `count` threads at once and joins them.
template <class Body>
void OnThreads(int count, Body body) {
  // Each thread gets its own copy of the body, but what a lambda captured by reference is still
  // the caller's and is shared by all the threads.
  std::vector<std::thread> threads;
  threads.reserve(count);
  for (int i = 0; i < count; ++i) {
    threads.emplace_back(body, i);
  }
  // Joining before the return keeps the caller's locals alive for as long as a body uses them, and
  // a std::thread destroyed while joinable would terminate the program.
  for (std::thread& thread : threads) {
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
      // Even numbers retrieve the shared record and odd ones insert, so each thread makes 50
      // retrievals and 50 insertions.
      if (i % 2 == 0) {
        transaction->RetrieveById(id);
      } else {
        entity::Entity record;
        record.SetRole(entity::Role::RECORD);
        // Thread and loop index together make the name unique, as in T3-7 for thread 3 and
        // transaction 7.
        record.SetName("T" + std::to_string(thread_index) + "-" + std::to_string(i));
        transaction->InsertEntity(&record);
      }
      const TransactionStatus status = transaction->Execute();
      const ResultSet& result = transaction->GetResultSet();
      // Both kinds give exactly one entity. The name is compared for retrievals only, because the
      // answer to an insertion carries no name.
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
  // The shared record plus 64 * 100 / 2 insertions makes 3201. A lost or doubled insertion would
  // show here even if each transaction had reported success.
  EXPECT_EQ(count->GetCountResult(), 1 + kThreads * kTransactionsPerThread / 2);
}

TEST(TransactionConcurrencyTest, CancelFromAnotherThreadAlwaysEndsInCancelled) {
  EntityServer server;
  const std::string id = server.InsertRecord("Raced");
  OnThreads(8, [&](int) {
    for (int i = 0; i < 50; ++i) {
      auto transaction = server.connection()->CreateTransaction();
      transaction->RetrieveById(id);
      // A fatal assertion returns from this lambda only, so a failure ends the loop of one thread
      // while the others go on.
      ASSERT_EQ(transaction->ExecuteAsynchronously(), StatusCode::EXECUTING);
      // Cancel at whatever point the execution has reached by now.
      std::thread canceller([&transaction] { transaction->Cancel(); });
      // After the join Cancel has returned. Even an execution that had succeeded before it must
      // now read CANCELLED, which makes the expectation independent of who won the race.
      canceller.join();
      EXPECT_EQ(transaction->WaitForIt().GetCode(), StatusCode::CANCELLED);
      EXPECT_EQ(transaction->RetrieveById(id), StatusCode::TRANSACTION_STATUS_ERROR);
    }
  });
}

TEST(TransactionConcurrencyTest, DestroyingExecutingTransactionsIsSafe) {
  TestServer::Options options;
  // Calls to this server stay open, so a destructor that waited for the answer would hang here.
  options.entity.never_answer = true;
  EntityServer waiting(options);
  EntityServer answering;
  OnThreads(16, [&](int thread_index) {
    for (int i = 0; i < 20; ++i) {
      // The sum alternates the servers within a thread and between neighbours: thread 0 starts
      // with the waiting one and thread 1 with the answering one.
      EntityServer& server = (thread_index + i) % 2 == 0 ? waiting : answering;
      auto transaction = server.connection()->CreateTransaction();
      transaction->Query("FIND *");
      ASSERT_EQ(transaction->ExecuteAsynchronously(), StatusCode::EXECUTING);
      // Yielding in every third iteration gives the execution a chance to get further before the
      // destruction; the other iterations destroy at once.
      if (i % 3 == 0) {
        std::this_thread::yield();
      }
      // Neither Cancel nor WaitForIt comes first, so the destructor itself has to end the
      // execution.
      transaction.reset();
    }
  });
}

// Where the execution runs, and what another thread does to it while the
// server holds its call.
enum class Runner { kCallingThread, kWorker };
enum class Interruption { kCancel, kDestroy };

// Waits (bounded) until the server has received `calls` entity calls.
bool WaitForCalls(TestServer& server, std::size_t calls) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The calls are counted over the life of the server, so a caller that reuses a server must raise
  // the number for each new call.
  while (server.state().CallsTo(kMultiTransactionMethod).size() < calls) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(TransactionConcurrencyTest, InterruptingAnExecutionWhereverItRunsEndsItCleanly) {
  struct Case {
    Runner runner;
    Interruption interruption;
  };
  TestServer::Options options;
  options.entity.never_answer = true;
  EntityServer server(options);
  std::size_t calls = 0;
  for (const Case& c : {Case{Runner::kCallingThread, Interruption::kCancel},
                        Case{Runner::kCallingThread, Interruption::kDestroy},
                        Case{Runner::kWorker, Interruption::kCancel},
                        Case{Runner::kWorker, Interruption::kDestroy}}) {
    SCOPED_TRACE(::testing::Message() << "runner " << static_cast<int>(c.runner)
                                      << ", interruption " << static_cast<int>(c.interruption));
    auto transaction = server.NewTransaction();
    transaction->RetrieveById("1");
    std::atomic<int> final_code{0};
    std::thread executor;
    if (c.runner == Runner::kCallingThread) {
      // The raw pointer is taken before the thread starts, since the main thread may reset the
      // unique_ptr while the executor is still inside Execute.
      Transaction* executing = transaction.get();
      executor = std::thread([executing, &final_code] {
        try {
          // Execute may report the end by its return value or by an exception; both paths store
          // the code, so the check below need not know which was taken.
          final_code = static_cast<int>(executing->Execute().GetCode());
        } catch (const Exception& e) {
          final_code = static_cast<int>(e.GetCode());
        }
      });
    } else {
      ASSERT_EQ(transaction->ExecuteAsynchronously(), StatusCode::EXECUTING);
    }
    // Waiting for the call ensures that the interruption meets an execution in flight and not one
    // yet to start. The four cases share the server, so the expected number grows from 1 to 4.
    ASSERT_TRUE(WaitForCalls(server.server(), ++calls));
    if (c.interruption == Interruption::kCancel) {
      transaction->Cancel();
      EXPECT_EQ(transaction->GetStatus().GetCode(), StatusCode::CANCELLED);
      EXPECT_EQ(transaction->WaitForIt().GetCode(), StatusCode::CANCELLED);
    } else {
      transaction.reset();
    }
    // In the worker case no thread was started here, so there is nothing to join and final_code is
    // not set.
    if (executor.joinable()) {
      executor.join();
      EXPECT_EQ(final_code.load(), static_cast<int>(StatusCode::CANCELLED));
    }
  }
}

TEST(TransactionConcurrencyTest, CancelDuringExecuteOnTheCallingThreadAlwaysEndsInCancelled) {
  EntityServer server;
  const std::string id = server.InsertRecord("Raced");
  OnThreads(8, [&](int) {
    for (int i = 0; i < 50; ++i) {
      auto transaction = server.connection()->CreateTransaction();
      transaction->RetrieveById(id);
      // Cancel at whatever point the execution has reached: before it, while
      // it runs or after it.
      std::thread canceller([&transaction] { transaction->Cancel(); });
      StatusCode code = StatusCode::SUCCESS;
      try {
        code = transaction->Execute().GetCode();
      } catch (const Exception& e) {
        code = e.GetCode();
      }
      canceller.join();
      // Cancelled before it began, the execution was refused.
      EXPECT_TRUE(code == StatusCode::SUCCESS || code == StatusCode::CANCELLED ||
                  code == StatusCode::TRANSACTION_STATUS_ERROR)
          << static_cast<int>(code);
      // This holds for each of the three codes above: if Execute returned SUCCESS, a Cancel that
      // came later still replaced it.
      EXPECT_EQ(transaction->WaitForIt().GetCode(), StatusCode::CANCELLED);
    }
  });
}

}  // namespace
}  // namespace tarnwick::transaction
