// Opt-in repetition: the version call and transactions that only read are
// made again after UNAVAILABLE (and after their deadline, when asked); a
// transaction that writes is never sent twice. Each repetition is logged at
// info level and the final text counts the attempts.

#include <google/protobuf/arena.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "entity_service.h"
#include "file_service.h"
#include "info_service.h"
#include "support/limits_rig.h"
#include "support/log_capture.h"
#include "tarnwick/arena.h"
#include "tarnwick/logging.h"

namespace tarnwick::testing {
namespace {

using configuration::CallSettings;
using configuration::RetryPolicy;
using transaction::Transaction;
using transaction::TransactionStatus;

// max_attempts includes the first attempt, so 3 means one call and up to two repetitions. The
// pauses are kept to tens of milliseconds so that the tests stay quick; tests that have to act
// during a pause overwrite them. No timeout is set here.
CallSettings WithRetries(int max_attempts, bool retry_deadline_exceeded = false) {
  CallSettings settings;
  settings.retry.max_attempts = max_attempts;
  settings.retry.initial_backoff = milliseconds(10);
  settings.retry.max_backoff = milliseconds(50);
  settings.retry.retry_deadline_exceeded = retry_deadline_exceeded;
  return settings;
}

// The fault stays in place for every call to the method until it is cleared, so repetitions fail
// as the first attempt did and the policy alone decides when to stop.
testserver::TestServer::Options Unavailable(const char* method) {
  testserver::TestServer::Options options;
  options.faults[method] = {grpc::StatusCode::UNAVAILABLE, "try again"};
  return options;
}

std::size_t InfoRecordsStartingWith(const LogCapture& capture, const std::string& prefix) {
  std::size_t count = 0;
  for (const CapturedRecord& record : capture.Records()) {
    // Starting the backward search at position 0 leaves the beginning of the message as the one
    // possible match, so a prefix appearing later in a text is not counted.
    if (record.severity == logging::TARNWICK_LOG_LEVEL_INFO &&
        record.message.rfind(prefix, 0) == 0) {
      ++count;
    }
  }
  return count;
}

// Three views of the same run must agree: the number in the final text, the calls the server saw,
// and the log. The log records announce repetitions, so three attempts are expected to leave
// records for attempts 2 and 3.
TEST(RetryTest, TheVersionCallIsMadeAgainOnUnavailableUpToTheAttempts) {
  LimitsRig rig(Unavailable(testserver::kGetVersionInfoMethod));
  LogCapture capture(logging::TARNWICK_LOG_LEVEL_INFO);
  auto connection = rig.Connect(WithRetries(3));
  const TransactionStatus status = connection->RetrieveVersionInfoNoExceptions();

  EXPECT_EQ(status.GetCode(), StatusCode::CONNECTION_ERROR);
  // Compared as a whole, so the server's own "try again" must not slip into the text.
  EXPECT_EQ(status.GetDescription(),
            get_status_description(StatusCode::CONNECTION_ERROR) + " (attempts: 3)");
  EXPECT_EQ(rig.CallsTo(testserver::kGetVersionInfoMethod), 3u);
  EXPECT_EQ(InfoRecordsStartingWith(capture, "Attempt 2 of 3 of the version call"), 1u);
  EXPECT_EQ(InfoRecordsStartingWith(capture, "Attempt 3 of 3 of the version call"), 1u);
}

// The descriptions are compared in full, which also proves that no "(attempts: ...)" is appended
// when no policy is set. The transaction quotes the server's message, while the version call gives
// the plain description.
TEST(RetryTest, WithoutAPolicyEveryCallIsMadeOnceWithItsOwnText) {
  testserver::TestServer::Options options = Unavailable(testserver::kGetVersionInfoMethod);
  options.faults[testserver::kMultiTransactionMethod] = {grpc::StatusCode::UNAVAILABLE, "later"};
  LimitsRig rig(options);
  auto connection = rig.Connect({});
  const TransactionStatus version = connection->RetrieveVersionInfoNoExceptions();
  EXPECT_EQ(version.GetDescription(), get_status_description(StatusCode::CONNECTION_ERROR));
  auto transaction = connection->CreateTransaction();
  transaction->Query("COUNT *");
  const TransactionStatus status = RunBounded(*transaction);
  EXPECT_EQ(status.GetDescription(),
            get_status_description(StatusCode::CONNECTION_ERROR) + " Original message: later");
  EXPECT_EQ(rig.CallsTo(testserver::kGetVersionInfoMethod), 1u);
  EXPECT_EQ(rig.CallsTo(testserver::kMultiTransactionMethod), 1u);
}

TEST(RetryTest, OnlyTransactionsThatReadAreSentAgainNeverWrites) {
  struct Case {
    const char* name;
    // Builds the transaction without running it. The rig is passed in for the upload, which needs
    // a path for its local file.
    std::function<std::unique_ptr<Transaction>(LimitsRig&, connection::Connection&)> build;
    // With three attempts allowed, a transaction that reads reaches the server 3 times and one
    // that writes once.
    std::size_t expected_calls;
  };
  const auto record = [] {
    auto entity = std::make_unique<entity::Entity>();
    entity->SetRole(entity::Role::RECORD);
    entity->SetName("r");
    return entity;
  };
  // The entities stay alive until the transactions have run.
  std::vector<std::unique_ptr<entity::Entity>> kept;
  const Case cases[] = {
      {"query",
       [](LimitsRig&, connection::Connection& connection) {
         auto transaction = connection.CreateTransaction();
         transaction->Query("COUNT *");
         return transaction;
       },
       3},
      {"retrieval",
       [](LimitsRig&, connection::Connection& connection) {
         auto transaction = connection.CreateTransaction();
         transaction->RetrieveById("1");
         return transaction;
       },
       3},
      {"insertion",
       [&](LimitsRig&, connection::Connection& connection) {
         // The transaction is given a raw pointer, so ownership stays in `kept`. When the vector
         // grows it moves the unique_ptrs and not the entities, so pointers handed out earlier
         // remain valid.
         kept.push_back(record());
         auto transaction = connection.CreateTransaction();
         transaction->InsertEntity(kept.back().get());
         return transaction;
       },
       1},
      {"update",
       [&](LimitsRig&, connection::Connection& connection) {
         // A wire message with an id, as a retrieval leaves it.
         auto* message = google::protobuf::Arena::CreateMessage<voskel::entity::v1::Entity>(
             utility::get_arena());
         message->set_id("1");
         message->set_name("r");
         kept.push_back(std::make_unique<entity::Entity>(message));
         auto transaction = connection.CreateTransaction();
         transaction->UpdateEntity(kept.back().get());
         return transaction;
       },
       1},
      {"deletion",
       [](LimitsRig&, connection::Connection& connection) {
         auto transaction = connection.CreateTransaction();
         transaction->DeleteById("1");
         return transaction;
       },
       1},
      {"upload",
       [](LimitsRig& rig, connection::Connection& connection) {
         const auto local = rig.NewPath("upload");
         // Only the transaction call is made to fail, not the registration or the transfer of the
         // file, so the upload gets as far as that call and must then stop after one.
         WriteFile(local, RandomContent(1000, 1));
         return PrepareFileInsertion(connection, local);
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh rig for each case starts the server's call count at zero.
    LimitsRig rig(Unavailable(testserver::kMultiTransactionMethod));
    auto connection = rig.Connect(WithRetries(3));
    auto transaction = c.build(rig, *connection);
    const TransactionStatus status = RunBounded(*transaction);

    EXPECT_EQ(status.GetCode(), StatusCode::CONNECTION_ERROR);
    EXPECT_EQ(rig.CallsTo(testserver::kMultiTransactionMethod), c.expected_calls);
    // The final text may claim three attempts exactly when three were made; a write must not
    // appear to have been repeated.
    const bool counted = status.GetDescription().find("(attempts: 3)") != std::string::npos;
    EXPECT_EQ(counted, c.expected_calls == 3) << status.GetDescription();
  }
}

// The server never answers the query, so each attempt ends at its deadline. Without the flag the
// first expiry is final, and the text says "(attempts: 1)"; with it the policy's three attempts
// are used up.
TEST(RetryTest, AnExpiredDeadlineIsRepeatedOnlyWhenAskedFor) {
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked);
    testserver::TestServer::Options options;
    options.entity.never_answer = true;
    LimitsRig rig(options);
    CallSettings settings = WithRetries(3, asked);
    // Applies to each attempt and not to the whole run: with three attempts the transaction takes
    // about 300 ms plus the two pauses.
    settings.timeout = milliseconds(100);
    auto connection = rig.Connect(settings);
    // A connected channel first: on a loaded machine the 100 ms of the first
    // attempt could pass while the channel connects, and the server would
    // never see that attempt.
    ASSERT_TRUE(WaitUntil([&] { return !connection->RetrieveVersionInfoNoExceptions().IsError(); },
                          kEndBound));
    auto transaction = connection->CreateTransaction();
    transaction->Query("COUNT *");
    const TransactionStatus status = RunBounded(*transaction);

    EXPECT_TRUE(EndedWith(status, StatusCode::DEADLINE_EXCEEDED,
                          asked ? "(attempts: 3)" : "(attempts: 1)"));
    EXPECT_EQ(rig.CallsTo(testserver::kMultiTransactionMethod), asked ? 3u : 1u);
  }
}

// The expected counts follow from the sequence. Storing the file makes transaction call 1. The
// first attempt makes transaction call 2 and download call 1, which fails. The repetition makes
// transaction call 3 and download call 2, which succeeds. A repetition thus runs the whole
// transaction again, not the download alone.
TEST(RetryTest, ARepeatedDownloadStartsAgainFromTheBeginning) {
  LimitsRig rig;
  const std::string content = RandomContent(300 * 1024, 23);
  const std::string id = rig.StoredFile(content);
  rig.server.state().SetFault(testserver::kFileDownloadMethod,
                              {grpc::StatusCode::UNAVAILABLE, "not now"});
  CallSettings settings = WithRetries(3);
  // Long enough for the test to notice the first failed download and clear the fault before the
  // second attempt begins.
  settings.retry.initial_backoff = milliseconds(300);
  settings.retry.max_backoff = milliseconds(300);
  auto connection = rig.Connect(settings);
  const auto local = rig.NewPath("download");
  auto transaction = connection->CreateTransaction();
  ASSERT_EQ(transaction->RetrieveAndDownloadFileById(id, local.string()), StatusCode::GO_ON);
  ASSERT_EQ(transaction->ExecuteAsynchronously(), StatusCode::EXECUTING);
  // The fault may go only after the first download has reached the server; cleared earlier, the
  // first attempt would succeed and nothing would be repeated.
  ASSERT_TRUE(
      WaitUntil([&] { return rig.CallsTo(testserver::kFileDownloadMethod) == 1; }, kEndBound));
  rig.server.state().ClearFault(testserver::kFileDownloadMethod);
  // Waiting here with a bound makes a hanging repetition fail the test, where WaitForIt alone
  // would block it.
  ASSERT_TRUE(WaitUntil([&] { return transaction->GetStatus().IsTerminated(); }, kEndBound));

  const TransactionStatus status = transaction->WaitForIt();
  EXPECT_EQ(status.GetCode(), StatusCode::SUCCESS) << status.GetDescription();
  // Nothing from the failed attempt may be left in the file, neither doubled nor missing bytes.
  EXPECT_EQ(ReadFile(local), content);
  EXPECT_EQ(rig.CallsTo(testserver::kMultiTransactionMethod), 3u);  // one for the storing
  EXPECT_EQ(rig.CallsTo(testserver::kFileDownloadMethod), 2u);
  // Two attempts retrieved the entity, yet it appears once: the results of the first attempt do
  // not add to those of the second.
  ASSERT_EQ(transaction->GetResultSet().size(), 1u);
  EXPECT_EQ(transaction->GetResultSet().at(0).GetId(), id);
}

TEST(RetryTest, CancelEndsThePauseBetweenAttempts) {
  LimitsRig rig(Unavailable(testserver::kMultiTransactionMethod));
  CallSettings settings = WithRetries(5);
  // A pause of a minute leaves no doubt about what ended it: if Cancel did not interrupt the
  // pause, the test would visibly wait.
  settings.retry.initial_backoff = milliseconds(60000);
  settings.retry.max_backoff = milliseconds(60000);
  auto connection = rig.Connect(settings);
  auto transaction = connection->CreateTransaction();
  transaction->Query("COUNT *");
  ASSERT_EQ(transaction->ExecuteAsynchronously(), StatusCode::EXECUTING);
  // The first attempt must have reached the server before the pause can begin; the sleep that
  // follows gives its UNAVAILABLE time to come back to the client.
  ASSERT_TRUE(
      WaitUntil([&] { return rig.CallsTo(testserver::kMultiTransactionMethod) == 1; }, kEndBound));
  // Pausing before the next attempt is still executing.
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(transaction->GetStatus().GetCode(), StatusCode::EXECUTING);
  const auto start = std::chrono::steady_clock::now();
  transaction->Cancel();
  EXPECT_LT(std::chrono::steady_clock::now() - start, kEndBound);
  EXPECT_EQ(transaction->WaitForIt().GetCode(), StatusCode::CANCELLED);
  // Cancelling ends the pause without starting the next attempt.
  EXPECT_EQ(rig.CallsTo(testserver::kMultiTransactionMethod), 1u);
}

// A run of reading transactions survives a restart of the server in its
// middle: every one succeeds. A write made while the server is away fails
// and reaches the server at most once.
TEST(RetryTest, ReadingTransactionsSurviveAServerRestartWritesAreNeverSentTwice) {
  LimitsRig rig;
  CallSettings settings;
  // Up to 19 pauses of at most 250 ms are available to bridge an outage of about 300 ms. If the
  // outage below is lengthened, the policy has to grow with it.
  settings.retry.max_attempts = 20;
  settings.retry.initial_backoff = milliseconds(20);
  settings.retry.max_backoff = milliseconds(250);
  auto connection = rig.Connect(settings);
  constexpr int kTransactions = 1000;
  constexpr int kRestartAt = 300;
  // Written by the loop below and read by the restarting thread, hence atomic.
  std::atomic<int> done{0};
  std::thread restarter([&] {
    // The result is not checked: if the run is too slow to reach 300 within two minutes, the
    // restart happens all the same, so the thread always comes to its end.
    WaitUntil([&] { return done.load() >= kRestartAt; }, std::chrono::milliseconds(120000));
    rig.server.Stop();
    std::this_thread::sleep_for(milliseconds(300));
    rig.server.Start();
  });
  LogCapture capture(logging::TARNWICK_LOG_LEVEL_INFO);
  Watchdog watchdog("restart run", std::chrono::seconds(60));
  int failures = 0;
  for (int i = 0; i < kTransactions; ++i) {
    auto transaction = connection->CreateTransaction();
    transaction->Query("COUNT *");
    const TransactionStatus status = RunBounded(*transaction, milliseconds(20000));
    if (status.GetCode() != StatusCode::SUCCESS) {
      ++failures;
      ADD_FAILURE() << "transaction " << i << ": " << status.GetCode() << " "
                    << status.GetDescription();
    }
    // Counts finished transactions, failed ones included. After i = 299 it becomes 300 and
    // releases the restart, while the loop goes on and runs into the outage.
    done = i + 1;
    watchdog.Progress(i);
  }
  // Joined before the server is used again, so that the restart's Start cannot overlap with the
  // Stop below.
  restarter.join();
  EXPECT_EQ(failures, 0);
  // The restart fell into the run: some transaction needed a second attempt.
  EXPECT_GE(InfoRecordsStartingWith(capture, "Attempt 2 of 20 of the transaction"), 1u);

  // A write while the server is away.
  rig.server.Stop();
  // Discards the calls of the run above, so the count at the end concerns the write alone.
  rig.server.state().ClearCalls();
  // The insertion keeps a pointer to this record, so it is declared first and thereby destroyed
  // after the transaction.
  entity::Entity record;
  record.SetRole(entity::Role::RECORD);
  record.SetName("written once");
  auto insertion = connection->CreateTransaction();
  insertion->InsertEntity(&record);
  EXPECT_EQ(RunBounded(*insertion).GetCode(), StatusCode::CONNECTION_ERROR);
  rig.server.Start();
  // The attempt met a stopped server, so nothing was received, and nothing was held back for
  // delivery after the restart.
  EXPECT_EQ(rig.CallsTo(testserver::kMultiTransactionMethod), 0u);
}

// A server that is down when the first attempt is made: one the channel has
// never reached (it starts one max_backoff plus a second later), and one it
// was connected to that comes back after five seconds. The version call and
// a transaction that reads reach it with the attempts the policy leaves; a
// write made meanwhile is sent once, never again.
TEST(RetryTest, ReadsAndTheVersionCallReachAServerThatIsBackWritesAreNotRepeated) {
  struct Case {
    const char* name;
    bool connected_before;
    milliseconds down_for;
  };
  CallSettings settings;
  settings.retry.max_attempts = 10;
  // Ten attempts leave nine pauses of at most one second to cover the longer outage of five
  // seconds. With five attempts there would be at most four seconds of pauses, too few to rely on.
  settings.retry.initial_backoff = milliseconds(200);
  settings.retry.max_backoff = milliseconds(1000);
  for (const Case& c : {Case{"never connected", false, milliseconds(2000)},
                        Case{"restarted after an outage", true, milliseconds(5000)}}) {
    SCOPED_TRACE(c.name);
    LimitsRig rig;
    // Each call on a connection of its own: none profits from another's
    // reconnection.
    for (const bool version_call : {true, false}) {
      SCOPED_TRACE(version_call ? "version call" : "query");
      auto connection = rig.Connect(settings);
      if (c.connected_before) {
        // Makes the channel connect once, so that the stop below breaks an existing connection. In
        // the other case the channel's first contact is with a server that is down.
        ASSERT_EQ(connection->RetrieveVersionInfoNoExceptions().GetCode(), StatusCode::SUCCESS);
      }
      rig.server.Stop();
      // Also drops the version call made above to connect, which would otherwise be counted as a
      // second one at the end.
      rig.server.state().ClearCalls();
      // The server has to come back while this thread is blocked in the call under test, so
      // another thread starts it.
      std::thread starter([&] {
        std::this_thread::sleep_for(c.down_for);
        rig.server.Start();
      });
      TransactionStatus status = TransactionStatus::INITIAL();
      if (version_call) {
        status = connection->RetrieveVersionInfoNoExceptions();
      } else {
        entity::Entity record;
        record.SetRole(entity::Role::RECORD);
        record.SetName("written once");
        auto insertion = connection->CreateTransaction();
        insertion->InsertEntity(&record);
        // Runs first, while the server is still down. It has to fail at once without waiting for
        // the server's return, which also leaves the query most of the outage to bridge.
        EXPECT_EQ(RunBounded(*insertion).GetCode(), StatusCode::CONNECTION_ERROR);

        auto transaction = connection->CreateTransaction();
        transaction->Query("COUNT *");
        // The bound must exceed the five seconds of the longer outage plus the last pause.
        status = RunBounded(*transaction, milliseconds(10000));
      }
      // After this the server is running again, as the checks and the Stop of the next round
      // expect.
      starter.join();
      EXPECT_EQ(status.GetCode(), StatusCode::SUCCESS) << status.GetDescription();
      // Only the query reached the server, once.
      EXPECT_EQ(rig.CallsTo(testserver::kMultiTransactionMethod), version_call ? 0u : 1u);
      // Attempts made during the outage never arrived, so the server counts the one successful
      // call and not the number of attempts.
      EXPECT_EQ(rig.CallsTo(testserver::kGetVersionInfoMethod), version_call ? 1u : 0u);
    }
  }
}

}  // namespace
}  // namespace tarnwick::testing
