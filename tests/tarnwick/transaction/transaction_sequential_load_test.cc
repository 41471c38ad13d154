// Load: 100,000 transactions one after another on one connection against
// the in-process test server, all successful. The memory they leave behind
// (each transaction's storage goes with it) is reported as the growth of the
// peak resident set.
//
// Under AddressSanitizer the count is scaled down to keep the program well
// inside CI's time; the output states the count that ran.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "support/entity_server.h"
#include "support/reliability.h"
#include "tarnwick/entity.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction.h"

namespace tarnwick::transaction {
namespace {

using tarnwick::testing::EntityServer;
using tarnwick::testing::PeakResidentKiB;
using tarnwick::testing::SanitizerName;
using tarnwick::testing::Scaled;
using tarnwick::testing::Watchdog;

TEST(SequentialLoadTest, OneHundredThousandTransactionsOnOneConnectionAllSucceed) {
  const int transactions = Scaled(100000, 20000, 2000);
  EntityServer server;
  const std::string id = server.InsertRecord("Loaded", "read again and again");
  Watchdog watchdog("SequentialLoadTest", std::chrono::seconds(60));

  const std::int64_t resident_before = PeakResidentKiB();
  int succeeded = 0;
  for (int i = 0; i < transactions; ++i) {
    auto transaction = server.NewTransaction();
    // Mostly retrievals; every hundredth a count query.
    const bool count = i % 100 == 99;
    if (count) {
      transaction->Query("COUNT Loaded");
    } else {
      transaction->RetrieveById(id);
    }
    ASSERT_EQ(transaction->ExecuteAsynchronously(), StatusCode::EXECUTING);
    const TransactionStatus status = transaction->WaitForIt();
    const bool ok = status.GetCode() == StatusCode::SUCCESS &&
                    (count ? transaction->GetCountResult() == 1
                           : transaction->GetResultSet().size() == 1 &&
                                 transaction->GetResultSet().at(0).GetName() == "Loaded");
    if (!ok) {
      ADD_FAILURE() << "transaction " << i << ": " << status.GetDescription();
      break;
    }
    ++succeeded;
    watchdog.Progress(i + 1);
  }
  EXPECT_EQ(succeeded, transactions);

  const std::int64_t resident_after = PeakResidentKiB();
  RecordProperty("transactions", transactions);
  RecordProperty("peak_resident_kib", static_cast<int>(resident_after));
  std::printf(
      "sequential load (%s build): %d transactions on one connection, %d successful; "
      "peak resident %lld KiB before, %lld KiB after (%.2f KiB per transaction)\n",
      SanitizerName(), transactions, succeeded, static_cast<long long>(resident_before),
      static_cast<long long>(resident_after),
      static_cast<double>(resident_after - resident_before) / transactions);
}

}  // namespace
}  // namespace tarnwick::transaction
