// Deadlines: a timeout of the connection or of the transaction ends each
// step (version call, upload registration, upload, transaction call,
// download) near its bound with DEADLINE_EXCEEDED and a text naming the step
// and the timeout; without a timeout nothing changes.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

#include "entity_service.h"
#include "file_service.h"
#include "info_service.h"
#include "support/limits_rig.h"
#include "tarnwick/acl_transaction.h"

namespace tarnwick::testing {
namespace {

using configuration::CallSettings;
using transaction::TransactionStatus;
using Clock = std::chrono::steady_clock;

// TimeoutText spells this value out as "200 ms", so the two must be changed together.
constexpr milliseconds kTimeout{200};
// 300 times kTimeout: a call delayed this long cannot answer first, so its end must come from the
// deadline.
constexpr milliseconds kNeverInTime{60000};
constexpr std::size_t kMiB = 1024 * 1024;

// The step is inserted as it stands, so for a file transfer the caller has to append the path
// itself, as in "upload of /some/path".
std::string TimeoutText(const std::string& step) {
  return "Original error: The " + step + " did not complete within the timeout of 200 ms.";
}

// A call can overrun in two ways, tested separately: the peer behind the proxy says nothing, or a
// reachable server holds back its answer. Both have to end with the same code and text.
TEST(DeadlineTest, VersionCallEndsAtItsDeadlineWithCode4) {
  struct Case {
    const char* name;
    bool through_stalled_proxy;
    bool delayed_server;
  };
  for (const Case& c :
       {Case{"peer that never answers", true, false}, Case{"slow server", false, true}}) {
    SCOPED_TRACE(c.name);
    testserver::TestServer::Options options;
    if (c.delayed_server) {
      options.delays[testserver::kGetVersionInfoMethod] = kNeverInTime;
    }
    LimitsRig rig(options);
    // Stalled before the connection is created, so the call under test is the first to meet the
    // silence.
    if (c.through_stalled_proxy) {
      rig.proxy->Stall();
    }
    // The flag that stalls the proxy is also passed here to choose the route; the slow-server case
    // leaves the proxy alone.
    auto connection = rig.Connect(WithTimeout(kTimeout), c.through_stalled_proxy);
    const auto start = Clock::now();
    const TransactionStatus status = connection->RetrieveVersionInfoNoExceptions();

    EXPECT_LT(Clock::now() - start, kEndBound);
    EXPECT_TRUE(EndedWith(status, StatusCode::DEADLINE_EXCEEDED, TimeoutText("version call")));
    // A version call that ran out of time leaves no version information behind on the connection.
    EXPECT_EQ(connection->GetVersionInfo(), nullptr);
  }
}

// The step's name does three jobs: it labels the trace, selects how the transaction is built, and
// forms the beginning of the expected error text. Renaming a case therefore means changing the
// branches below and possibly the test for the final letter as well.
TEST(DeadlineTest, EachStepOfATransactionEndsAtTheDeadlineWithCode4AndItsName) {
  struct Case {
    const char* step;
    // Changes the options before the rig is constructed from them. The download case changes
    // nothing here, because its stall can only be set up once a file has been stored.
    std::function<void(testserver::TestServer::Options&)> slow_down;
  };
  const Case cases[] = {
      {"upload registration",
       [](auto& options) { options.delays[testserver::kRegisterFileUploadMethod] = kNeverInTime; }},
      {"upload of",
       [](auto& options) { options.delays[testserver::kFileUploadMethod] = kNeverInTime; }},
      {"transaction call", [](auto& options) { options.entity.never_answer = true; }},
      {"download of", [](auto&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    testserver::TestServer::Options options;
    c.slow_down(options);
    LimitsRig rig(options);
    auto connection = rig.Connect(WithTimeout(kTimeout));
    const std::string step = c.step;
    std::unique_ptr<transaction::Transaction> transaction;
    // Declared outside the branches because the expected text needs the path after the transaction
    // has run.
    std::filesystem::path local;
    if (step == "download of") {
      // The file is stored before the stalling scenario is set, so that the scenario applies to
      // the download under test and not to its preparation.
      const std::string id = rig.StoredFile(RandomContent(64 * 1024, 3));
      testserver::FileScenario scenario;
      scenario.stall_after = 0;
      rig.server.files().SetScenario(scenario);
      local = rig.NewPath("download");
      transaction = connection->CreateTransaction();
      ASSERT_EQ(transaction->RetrieveAndDownloadFileById(id, local.string()), StatusCode::GO_ON);
    } else if (step == "transaction call") {
      transaction = connection->CreateTransaction();
      transaction->Query("COUNT *");
    } else {
      // Larger than every flow-control window: the upload cannot finish
      // while the server does not read.
      local = rig.NewPath("upload");
      WriteFile(local, RandomContent(16 * kMiB, 5));
      transaction = PrepareFileInsertion(*connection, local);
    }
    // Taken after files and transactions are prepared, so writing 16 MiB or storing a file does
    // not count against the bound.
    const auto start = Clock::now();
    const TransactionStatus status = RunBounded(*transaction);

    EXPECT_LT(Clock::now() - start, kEndBound);
    // The two transfer steps, "upload of" and "download of", are the ones ending in 'f', and their
    // message also carries the local path. "upload registration" and "transaction call" end in 'n'
    // and 'l' and are used unchanged.
    const std::string name = step.back() == 'f' ? step + " " + local.string() : step;
    EXPECT_TRUE(EndedWith(status, StatusCode::DEADLINE_EXCEEDED, TimeoutText(name)));
    // A transaction that ended at its deadline offers no partial results.
    EXPECT_EQ(transaction->GetResultSet().size(), 0u);
  }
}

// However the library's clock and gRPC's fall against each other (short
// timeouts, a loaded machine), an expiry is always told by the step's own
// text, never by gRPC's.
TEST(DeadlineTest, EveryExpiryOfAShortTimeoutNamesItsStep) {
  testserver::TestServer::Options options;
  options.entity.never_answer = true;
  options.delays[testserver::kGetVersionInfoMethod] = kNeverInTime;
  LimitsRig rig(options);
  for (int round = 0; round < 40; ++round) {
    // Rounds 0 to 19 give 1 to 20 ms, and rounds 20 to 39 repeat them, so each short timeout is
    // tried twice.
    const milliseconds timeout(1 + round % 20);
    SCOPED_TRACE(timeout.count());
    const std::string text =
        " did not complete within the timeout of " + std::to_string(timeout.count()) + " ms.";
    // The timeout belongs to the settings of the connection, so each round needs a new one. The
    // transaction created from it below inherits the same value, which is why one text serves both
    // checks.
    auto connection = rig.Connect(WithTimeout(timeout));
    EXPECT_TRUE(EndedWith(connection->RetrieveVersionInfoNoExceptions(),
                          StatusCode::DEADLINE_EXCEEDED, "The version call" + text));
    auto transaction = connection->CreateTransaction();
    transaction->Query("COUNT *");
    EXPECT_TRUE(EndedWith(RunBounded(*transaction), StatusCode::DEADLINE_EXCEEDED,
                          "The transaction call" + text));
  }
}

// The server learns the deadline from the call and its gRPC ends the call by
// its own clock, which on a loaded machine can run behind ours: its
// "Deadline Exceeded" may come before our deadline has passed. That end is
// still our deadline's expiry and is named by its step; here the server
// sends it long before.
TEST(DeadlineTest, AServerEndingACallForItsDeadlineEarlyIsStillNamedByTheStep) {
  // Has to agree with the "30000 ms" in the text below. It is this long so that the library's own
  // deadline cannot be what ends the call.
  constexpr milliseconds kLong{30000};
  const std::string text = " did not complete within the timeout of 30000 ms.";
  struct Case {
    // The method receives the fault; the step is the name the library must report for it. The
    // pairs have to match, or the fault hits a call the case does not check.
    const char* method;
    const char* step;
  };
  for (const Case& c :
       {Case{testserver::kGetVersionInfoMethod, "version call"},
        Case{testserver::kRegisterFileUploadMethod, "upload registration"},
        Case{testserver::kFileUploadMethod, "upload of"},
        Case{testserver::kMultiTransactionMethod, "transaction call"},
        Case{testserver::kFileDownloadMethod, "download of"},
        Case{testserver::kMultiRetrieveEntityAclMethod, "access-control list retrieval"}}) {
    SCOPED_TRACE(c.step);
    const std::string step = c.step;
    LimitsRig rig;
    std::string id;
    if (step == "download of") {
      id = rig.StoredFile(RandomContent(4096, 7));
    }
    // Set on the running server after the file for the download is stored, and before the
    // connection under test exists.
    rig.server.state().SetFault(c.method,
                                {grpc::StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded"});
    auto connection = rig.Connect(WithTimeout(kLong));
    const auto start = Clock::now();
    // A placeholder that one of the branches below replaces, since the version call, the
    // access-control list retrieval and the transactions each deliver their status differently.
    TransactionStatus status = TransactionStatus::INITIAL();
    std::filesystem::path local;
    if (step == "version call") {
      status = connection->RetrieveVersionInfoNoExceptions();
    } else if (step == "access-control list retrieval") {
      auto retrieval = connection->CreateAclTransaction();
      retrieval->RetrieveAcl("1");
      // Started and awaited directly, not through RunBounded as the transactions below are, so a
      // retrieval that hangs would block the test here.
      retrieval->ExecuteAsynchronously();
      status = retrieval->WaitForIt();
    } else {
      std::unique_ptr<transaction::Transaction> transaction;
      if (step == "transaction call") {
        transaction = connection->CreateTransaction();
        transaction->Query("COUNT *");
      } else if (step == "download of") {
        local = rig.NewPath("download");
        transaction = connection->CreateTransaction();
        ASSERT_EQ(transaction->RetrieveAndDownloadFileById(id, local.string()), StatusCode::GO_ON);
      } else {
        local = rig.NewPath("upload");
        // Unlike in the test above, 4 KiB is enough: the injected fault ends the upload, not a
        // server that stops reading.
        WriteFile(local, RandomContent(4096, 5));
        transaction = PrepareFileInsertion(*connection, local);
      }
      status = RunBounded(*transaction);
    }

    EXPECT_LT(Clock::now() - start, kEndBound);
    const std::string name = step.back() == 'f' ? step + " " + local.string() : step;
    EXPECT_TRUE(
        EndedWith(status, StatusCode::DEADLINE_EXCEEDED, "Original error: The " + name + text));
  }
}

// The server answers after 600 ms, three times kTimeout. The same query therefore fails wherever
// the 200 ms apply and succeeds wherever they do not, which shows whose setting was in force.
TEST(DeadlineTest, TheTransactionsTimeoutReplacesTheConnections) {
  testserver::TestServer::Options options;
  options.entity.delay = milliseconds(600);
  LimitsRig rig(options);

  // The connection has no deadline; the transaction sets one.
  auto unbounded = rig.Connect({});
  auto bounded_transaction = unbounded->CreateTransaction();
  bounded_transaction->Query("COUNT *");
  bounded_transaction->SetTimeout(kTimeout);
  EXPECT_EQ(bounded_transaction->GetTimeout(), kTimeout);
  EXPECT_TRUE(EndedWith(RunBounded(*bounded_transaction), StatusCode::DEADLINE_EXCEEDED,
                        TimeoutText("transaction call")));

  // The connection's deadline is lifted for one transaction.
  auto bounded = rig.Connect(WithTimeout(kTimeout));
  auto free_transaction = bounded->CreateTransaction();
  // A new transaction starts with the timeout of its connection, before anything is set on it.
  EXPECT_EQ(free_transaction->GetTimeout(), kTimeout);
  free_transaction->Query("COUNT *");
  // Zero means no deadline, not one that expires at once: the answer after 600 ms still counts as
  // success.
  free_transaction->SetTimeout(milliseconds(0));
  EXPECT_EQ(RunBounded(*free_transaction).GetCode(), StatusCode::SUCCESS);
}

// Both calls take at least 300 ms. A timeout of 0 must not cut them off, and one of 30000 ms, a
// hundred times the delay, must not change their result.
TEST(DeadlineTest, CallsWithinTheirDeadlineAndCallsWithoutOneComplete) {
  testserver::TestServer::Options options;
  options.entity.delay = milliseconds(300);
  options.delays[testserver::kGetVersionInfoMethod] = milliseconds(300);
  LimitsRig rig(options);
  for (const milliseconds timeout : {milliseconds(0), milliseconds(30000)}) {
    SCOPED_TRACE(timeout.count());
    auto connection = rig.Connect(WithTimeout(timeout));
    EXPECT_EQ(connection->RetrieveVersionInfoNoExceptions().GetCode(), StatusCode::SUCCESS);
    auto transaction = connection->CreateTransaction();
    transaction->Query("COUNT *");
    EXPECT_EQ(RunBounded(*transaction).GetCode(), StatusCode::SUCCESS);
  }
}

// The server sends the same gRPC code as in the test of early endings, and the connection has the
// same 30000 ms timeout, but the text is "server side" and not "Deadline Exceeded". Such an answer
// is passed on as RPC_ERROR with its number and text, and is not reported as an expiry of our
// deadline.
TEST(DeadlineTest, AServerAnsweringCode4WithoutAClientDeadlineStaysAnRpcError) {
  testserver::TestServer::Options options;
  options.faults[testserver::kGetVersionInfoMethod] = {grpc::StatusCode::DEADLINE_EXCEEDED,
                                                       "server side"};
  LimitsRig rig(options);
  auto connection = rig.Connect(WithTimeout(milliseconds(30000)));
  const TransactionStatus status = connection->RetrieveVersionInfoNoExceptions();
  EXPECT_TRUE(EndedWith(status, StatusCode::RPC_ERROR, "Original error: 4 - server side"));
}

TEST(DeadlineTest, NegativeTimeoutsAreRefused) {
  LimitsRig rig;
  auto connection = rig.Connect({});
  auto transaction = connection->CreateTransaction();
  EXPECT_THROW(transaction->SetTimeout(milliseconds(-1)), std::invalid_argument);
  EXPECT_THROW(transaction->SetStallTimeout(milliseconds(-1)), std::invalid_argument);
  // The refused value was not stored: the timeout is still the 0 taken from the connection's
  // default settings.
  EXPECT_EQ(transaction->GetTimeout(), milliseconds(0));
}

}  // namespace
}  // namespace tarnwick::testing
