// Load: 256 transactions executing at once on one connection against the
// in-process test server, all successful. In the first round the server
// holds every answer back for a moment, so that all 256 calls are in flight
// together; further rounds run at full speed with a mix of retrievals,
// insertions and queries. The peak resident set is reported.
//
// Under the sanitizers the number of full-speed rounds is scaled down; the
// output states what ran.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/entity_server.h"
#include "support/reliability.h"
#include "tarnwick/entity.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction.h"
#include "test_server.h"

namespace tarnwick::transaction {
namespace {

using tarnwick::testing::EntityServer;
using tarnwick::testing::PeakResidentKiB;
using tarnwick::testing::SanitizerName;
using tarnwick::testing::Scaled;
using tarnwick::testing::Watchdog;

constexpr int kConcurrent = 256;

// Starts kConcurrent transactions of the mix on `server`'s one connection,
// then waits for all of them; returns how many succeeded with the expected
// result.
int RunRound(EntityServer& server, const std::string& id, int round) {
  std::vector<std::unique_ptr<Transaction>> transactions;
  std::vector<int> kinds;
  for (int i = 0; i < kConcurrent; ++i) {
    auto transaction = server.NewTransaction();
    const int kind = i % 3;
    entity::Entity record;
    switch (kind) {
      case 0:
        transaction->RetrieveById(id);
        break;
      case 1:
        record.SetRole(entity::Role::RECORD);
        record.SetName("Concurrent-" + std::to_string(round) + "-" + std::to_string(i));
        transaction->InsertEntity(&record);
        break;
      default:
        transaction->Query("FIND Loaded");
        break;
    }
    if (transaction->ExecuteAsynchronously() != StatusCode::EXECUTING) {
      ADD_FAILURE() << "transaction " << i << " did not start";
      continue;
    }
    transactions.push_back(std::move(transaction));
    kinds.push_back(kind);
  }
  int succeeded = 0;
  for (std::size_t i = 0; i < transactions.size(); ++i) {
    const TransactionStatus status = transactions[i]->WaitForIt();
    const ResultSet& result = transactions[i]->GetResultSet();
    const bool ok = status.GetCode() == StatusCode::SUCCESS && result.size() == 1 &&
                    (kinds[i] == 1 || result.at(0).GetName() == "Loaded");
    if (ok) {
      ++succeeded;
    } else {
      ADD_FAILURE() << "round " << round << ", transaction " << i << ": "
                    << status.GetDescription();
    }
  }
  return succeeded;
}

TEST(ConcurrentLoadTest, TwoHundredFiftySixTransactionsAtOnceOnOneConnectionAllSucceed) {
  const int full_speed_rounds = Scaled(8, 4, 2);
  Watchdog watchdog("ConcurrentLoadTest", std::chrono::seconds(120));

  testserver::TestServer::Options holding;
  holding.entity.delay = std::chrono::milliseconds(500);
  EntityServer held(holding);
  const std::string held_id = held.InsertRecord("Loaded");
  EXPECT_EQ(RunRound(held, held_id, 0), kConcurrent);
  watchdog.Progress(1);

  EntityServer server;
  const std::string id = server.InsertRecord("Loaded");
  for (int round = 1; round <= full_speed_rounds; ++round) {
    EXPECT_EQ(RunRound(server, id, round), kConcurrent);
    watchdog.Progress(round + 1);
  }

  const std::int64_t resident = PeakResidentKiB();
  RecordProperty("peak_resident_kib", static_cast<int>(resident));
  std::printf(
      "concurrent load (%s build): %d transactions at once on one connection, 1 round "
      "with all calls in flight together and %d rounds at full speed, all checked; "
      "peak resident %lld KiB\n",
      SanitizerName(), kConcurrent, full_speed_rounds, static_cast<long long>(resident));
}

}  // namespace
}  // namespace tarnwick::transaction
