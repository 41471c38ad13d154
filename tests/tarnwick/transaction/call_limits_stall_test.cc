// Stalled transfers: a transfer that moves nothing for the stall timeout
// ends with DEADLINE_EXCEEDED and a text naming the file; a slow transfer
// that keeps moving completes however long it takes.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "file_service.h"
#include "support/limits_rig.h"

namespace tarnwick::testing {
namespace {

using configuration::CallSettings;
using transaction::TransactionStatus;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kKiB = 1024;

// Only the stall timeout is set; every other limit keeps the default of CallSettings, so a
// DEADLINE_EXCEEDED in these tests points to the stall.
CallSettings WithStallTimeout(milliseconds stall_timeout) {
  CallSettings settings;
  settings.stall_timeout = stall_timeout;
  return settings;
}

// The 300 ms is fixed in the text, so it fits only connections made with
// WithStallTimeout(milliseconds(300)). With "download of /tmp/x" the result reads "Original error:
// The download of /tmp/x moved no byte for 300 ms (stalled)."
std::string StallText(const std::string& transfer) {
  return "Original error: The " + transfer + " moved no byte for 300 ms (stalled).";
}

TEST(StallTest, ADownloadThatStopsMovingEndsWithCode4NamingTheFile) {
  struct Case {
    const char* name;
    bool proxy_stall;
  };
  for (const Case& c : {Case{"server stops sending", false}, Case{"network stops", true}}) {
    SCOPED_TRACE(c.name);
    LimitsRig rig;
    const std::string id = rig.StoredFile(RandomContent(1024 * kKiB, 11));
    testserver::FileScenario scenario;
    if (!c.proxy_stall) {
      // 256 of 1024 KiB: the stream has begun and three quarters are still to come when it stops.
      scenario.stall_after = 256 * kKiB;
    } else {
      // Slow enough that the stall comes in the middle.
      scenario.download_chunk_delay = milliseconds(5);
    }
    rig.server.files().SetScenario(scenario);
    auto connection = rig.Connect(WithStallTimeout(milliseconds(300)), true);
    const auto local = rig.NewPath("download");
    auto transaction = connection->CreateTransaction();
    ASSERT_EQ(transaction->RetrieveAndDownloadFileById(id, local.string()), StatusCode::GO_ON);
    ASSERT_EQ(transaction->ExecuteAsynchronously(), StatusCode::EXECUTING);
    if (c.proxy_stall) {
      // The stall must hit a running download, so wait until more than 64 KiB have come through
      // the proxy. With 1024 KiB in the file, most of it is still outstanding then.
      ASSERT_TRUE(WaitUntil([&] { return rig.proxy->downstream_bytes() > 64 * kKiB; }, kEndBound));
      rig.proxy->Stall();
    }
    // The clock starts after the download is under way, and the check is against the generous
    // kEndBound, not 300 ms, so a slow machine does not fail the test.
    const auto start = Clock::now();
    ASSERT_TRUE(WaitUntil([&] { return transaction->GetStatus().IsTerminated(); }, kEndBound));
    EXPECT_LT(Clock::now() - start, kEndBound);
    EXPECT_TRUE(EndedWith(transaction->WaitForIt(), StatusCode::DEADLINE_EXCEEDED,
                          StallText("download of " + local.string())));
    // A download that failed must not show up as a result.
    EXPECT_EQ(transaction->GetResultSet().size(), 0u);
  }
}

TEST(StallTest, AnUploadThatStopsMovingEndsWithCode4NamingTheFile) {
  testserver::TestServer::Options options;
  // The server takes nothing in: the stream stops at the flow-control
  // windows.
  options.delays[testserver::kFileUploadMethod] = milliseconds(60000);
  LimitsRig rig(options);
  auto connection = rig.Connect(WithStallTimeout(milliseconds(300)));
  const auto local = rig.NewPath("upload");
  // 16 MiB is meant to exceed what the flow-control windows take in; a small file could be sent
  // off whole and would then not stall while sending.
  WriteFile(local, RandomContent(16 * 1024 * kKiB, 13));
  auto transaction = PrepareFileInsertion(*connection, local);

  EXPECT_TRUE(EndedWith(RunBounded(*transaction), StatusCode::DEADLINE_EXCEEDED,
                        StallText("upload of " + local.string())));
}

TEST(StallTest, ASlowTransferThatKeepsMovingCompletes) {
  LimitsRig rig;
  // 32 chunks, 40 ms apart: the download takes far longer than the stall
  // timeout but never stops for that long.
  const std::string content = RandomContent(128 * kKiB, 17);
  const std::string id = rig.StoredFile(content);
  testserver::FileScenario scenario;
  // 128 KiB in pieces of 4 KiB make the 32 chunks. At 40 ms each they take about 1280 ms, over
  // three times the 400 ms timeout, while each pause is only a tenth of it.
  scenario.download_chunk_size = 4 * kKiB;
  scenario.download_chunk_delay = milliseconds(40);
  rig.server.files().SetScenario(scenario);
  auto connection = rig.Connect(WithStallTimeout(milliseconds(400)));
  const auto local = rig.NewPath("download");
  auto transaction = connection->CreateTransaction();
  ASSERT_EQ(transaction->RetrieveAndDownloadFileById(id, local.string()), StatusCode::GO_ON);

  // The 30 s only bound the test; a timeout counted over the whole transfer would end it at 400
  // ms.
  const TransactionStatus status = RunBounded(*transaction, milliseconds(30000));
  EXPECT_EQ(status.GetCode(), StatusCode::SUCCESS) << status.GetDescription();
  EXPECT_EQ(ReadFile(local), content);
}

TEST(StallTest, WithoutAStallTimeoutAStalledDownloadWaitsUntilCancelled) {
  LimitsRig rig;
  const std::string id = rig.StoredFile(RandomContent(64 * kKiB, 19));
  testserver::FileScenario scenario;
  // Zero stops the stream before any content, so the download can't finish by itself.
  scenario.stall_after = 0;
  rig.server.files().SetScenario(scenario);
  auto connection = rig.Connect({});
  auto transaction = connection->CreateTransaction();
  ASSERT_EQ(transaction->RetrieveAndDownloadFileById(id, rig.NewPath("download").string()),
            StatusCode::GO_ON);
  ASSERT_EQ(transaction->ExecuteAsynchronously(), StatusCode::EXECUTING);
  // That something never ends can only be shown for a limited time: 1500 ms is five times the
  // stall timeout of the tests above.
  EXPECT_FALSE(
      WaitUntil([&] { return transaction->GetStatus().IsTerminated(); }, milliseconds(1500)));
  // Without the cancellation WaitForIt would go on waiting, as nothing else ends this download.
  transaction->Cancel();
  EXPECT_EQ(transaction->WaitForIt().GetCode(), StatusCode::CANCELLED);
}

}  // namespace
}  // namespace tarnwick::testing
