// Faults of the server and the network under running transactions: the
// server goes away (its host vanishes, or the server program stops) in the
// middle of an upload, of the MultiTransaction call and of a download; it
// never answers; it answers slowly. Every transaction must end with an error
// code (or CANCELLED when cancelled) within a bound, never crash, and a
// broken-off transfer must never be reported as a success.
//
// The network faults come from a FaultProxy between the client and the
// in-process test server; server stops from TestServer::Stop.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "entity_service.h"
#include "fault_proxy.h"
#include "file_service.h"
#include "support/file_entities.h"
#include "support/reliability.h"
#include "support/temp_dir.h"
#include "tarnwick/connection.h"
#include "tarnwick/connection_configuration.h"
#include "tarnwick/entity.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction.h"
#include "tarnwick/transaction_status.h"
#include "test_server.h"

namespace tarnwick::transaction {
namespace {

using std::chrono::milliseconds;
using tarnwick::testing::ReadFile;
using tarnwick::testing::TempDir;
using tarnwick::testing::WaitUntil;
using tarnwick::testing::WriteFile;
using testserver::FaultProxy;
using testserver::FileScenario;
using testserver::TestServer;

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kFileSize = 1024 * kKiB;
// How long a faulted transaction may take to end. Generous for sanitizers;
// only reached when the library hangs.
constexpr milliseconds kEndBound{60000};

std::string Content(std::size_t size, unsigned seed = 7) {
  return tarnwick::testing::RandomContent(size, seed);
}

bool Terminated(const Transaction& transaction) { return transaction.GetStatus().IsTerminated(); }

// A test server, a fault proxy in front of it, one connection through the
// proxy (the one under test) and one straight to the server (for setup).
class Rig {
 public:
  explicit Rig(TestServer::Options options = {}) : server(std::move(options)) {
    server.Start();
    proxy = std::make_unique<FaultProxy>(server.port());
    faulty = std::make_unique<connection::Connection>(
        configuration::InsecureConnectionConfiguration("127.0.0.1", proxy->port()));
    direct = std::make_unique<connection::Connection>(
        configuration::InsecureConnectionConfiguration("127.0.0.1", server.port()));
  }

  // A transaction on the faulty connection inserting a file entity whose
  // local file holds `content`.
  std::unique_ptr<Transaction> FileInsertion(const std::string& content) {
    const auto local = dir / ("upload" + std::to_string(++files));
    WriteFile(local, content);
    return tarnwick::testing::PrepareFileInsertion(*faulty, local);
  }

  // Stores `content` as a file entity through the direct connection.
  std::string StoredFile(const std::string& content) {
    const auto local = dir / ("stored" + std::to_string(++files));
    WriteFile(local, content);
    entity::Entity file;
    file.SetRole(entity::Role::FILE);
    file.SetName("stored");
    file.SetFilePath("/stored/file.bin");
    file.SetLocalPath(local);
    auto transaction = direct->CreateTransaction();
    transaction->InsertEntity(&file);
    transaction->Execute();
    return transaction->GetResultSet().at(0).GetId();
  }

  std::unique_ptr<Transaction> Download(const std::string& id, const std::filesystem::path& local) {
    auto transaction = faulty->CreateTransaction();
    EXPECT_EQ(transaction->RetrieveAndDownloadFileById(id, local.string()), StatusCode::GO_ON);
    return transaction;
  }

  std::size_t CallsTo(const char* method) const { return server.state().CallsTo(method).size(); }

  // Waits within the bound until the server has taken in one call of
  // `method`.
  bool AwaitCall(const char* method) const {
    return WaitUntil([&] { return CallsTo(method) == 1; }, kEndBound);
  }

  TempDir dir;
  TestServer server;
  std::unique_ptr<FaultProxy> proxy;
  std::unique_ptr<connection::Connection> faulty;
  std::unique_ptr<connection::Connection> direct;

 private:
  int files = 0;
};

// Waits for the end of a started transaction within the bound; a
// transaction still running then is a failure (and is cancelled).
TransactionStatus EndOf(Transaction& transaction) {
  if (!WaitUntil([&] { return Terminated(transaction); }, kEndBound)) {
    ADD_FAILURE() << "the transaction did not end within " << kEndBound.count() << " ms";
    transaction.Cancel();
  }
  return transaction.WaitForIt();
}

// A failure code of a call that the network or the server broke off.
::testing::AssertionResult BrokenOff(const TransactionStatus& status) {
  const int code = static_cast<int>(status.GetCode());
  if (status.IsError() && code != static_cast<int>(StatusCode::SPOILED)) {
    return ::testing::AssertionSuccess() << code;
  }
  return ::testing::AssertionFailure()
         << "code " << code << " (" << status.GetDescription() << ") is no failure";
}

TEST(ServerFaultTest, HostGoneMidUploadEndsInConnectionErrorWithoutTheEntityRequest) {
  Rig rig;
  auto transaction = rig.FileInsertion(Content(kFileSize));
  // The registration call is a few hundred bytes: the cut falls inside the
  // file's stream.
  rig.proxy->CutAfterUpstreamBytes(256 * kKiB);
  ASSERT_EQ(transaction->ExecuteAsynchronously(), StatusCode::EXECUTING);
  const TransactionStatus status = EndOf(*transaction);

  EXPECT_EQ(status.GetCode(), StatusCode::CONNECTION_ERROR) << status.GetDescription();
  EXPECT_TRUE(rig.proxy->cut());
  EXPECT_LT(rig.proxy->upstream_bytes(), kFileSize);
  // On a loaded machine the cut can come before the server has taken the
  // upload call in, so it may have recorded it or not; never twice.
  EXPECT_LE(rig.CallsTo(testserver::kFileUploadMethod), 1u);
  EXPECT_EQ(rig.CallsTo(testserver::kMultiTransactionMethod), 0u);
  EXPECT_EQ(transaction->GetResultSet().size(), 0u);
}

TEST(ServerFaultTest, HostGoneMidDownloadIsAFailureNeverASuccess) {
  Rig rig;
  const std::string content = Content(kFileSize);
  const std::string id = rig.StoredFile(content);
  const auto local = rig.dir / "download";
  auto transaction = rig.Download(id, local);
  rig.proxy->CutAfterDownstreamBytes(256 * kKiB);
  ASSERT_EQ(transaction->ExecuteAsynchronously(), StatusCode::EXECUTING);
  const TransactionStatus status = EndOf(*transaction);

  EXPECT_EQ(status.GetCode(), StatusCode::CONNECTION_ERROR) << status.GetDescription();
  EXPECT_EQ(rig.CallsTo(testserver::kFileDownloadMethod), 1u);
  EXPECT_EQ(transaction->GetResultSet().size(), 0u);
  // No part of the file is left behind, not even a temporary one.
  EXPECT_FALSE(std::filesystem::exists(local));
  for (const auto& entry : std::filesystem::directory_iterator(local.parent_path())) {
    EXPECT_EQ(entry.path().filename().string().rfind("stored", 0), 0u) << entry.path();
  }
}

TEST(ServerFaultTest, HostGoneDuringMultiTransactionEndsInConnectionError) {
  TestServer::Options options;
  options.entity.never_answer = true;
  Rig rig(options);
  auto transaction = rig.faulty->CreateTransaction();
  transaction->Query("FIND *");
  ASSERT_EQ(transaction->ExecuteAsynchronously(), StatusCode::EXECUTING);
  ASSERT_TRUE(rig.AwaitCall(testserver::kMultiTransactionMethod));
  rig.proxy->Cut();
  const TransactionStatus status = EndOf(*transaction);

  EXPECT_EQ(status.GetCode(), StatusCode::CONNECTION_ERROR) << status.GetDescription();
  EXPECT_EQ(transaction->GetResultSet().size(), 0u);
}

TEST(ServerFaultTest, ServerStoppingDuringMultiTransactionEndsInAnError) {
  TestServer::Options options;
  options.entity.never_answer = true;
  Rig rig(options);
  auto transaction = rig.direct->CreateTransaction();
  transaction->Query("COUNT *");
  ASSERT_EQ(transaction->ExecuteAsynchronously(), StatusCode::EXECUTING);
  ASSERT_TRUE(rig.AwaitCall(testserver::kMultiTransactionMethod));
  rig.server.Stop();
  const TransactionStatus status = EndOf(*transaction);

  EXPECT_TRUE(BrokenOff(status));
  EXPECT_EQ(transaction->GetCountResult(), -1);
}

TEST(ServerFaultTest, ServerStoppingMidDownloadIsAFailureNeverASuccess) {
  Rig rig;
  const std::string content = Content(kFileSize);
  const std::string id = rig.StoredFile(content);
  FileScenario scenario;
  // 256 chunks, 20 ms apart: the stream lasts seconds, the stop comes early.
  scenario.download_chunk_delay = milliseconds(20);
  rig.server.files().SetScenario(scenario);
  const auto local = rig.dir / "download";
  auto transaction = rig.Download(id, local);
  ASSERT_EQ(transaction->ExecuteAsynchronously(), StatusCode::EXECUTING);
  ASSERT_TRUE(rig.AwaitCall(testserver::kFileDownloadMethod));
  rig.server.Stop();
  const TransactionStatus status = EndOf(*transaction);

  EXPECT_TRUE(BrokenOff(status));
  EXPECT_EQ(transaction->GetResultSet().size(), 0u);
  // No part of the file is left behind, not even a temporary one.
  EXPECT_FALSE(std::filesystem::exists(local));
  for (const auto& entry : std::filesystem::directory_iterator(local.parent_path())) {
    EXPECT_EQ(entry.path().filename().string().rfind("stored", 0), 0u) << entry.path();
  }
}

TEST(ServerFaultTest, PeerThatNeverAnswersKeepsWaitingUntilCancelled) {
  Rig rig;
  rig.proxy->Stall();
  auto transaction = rig.faulty->CreateTransaction();
  transaction->RetrieveById("1");
  ASSERT_EQ(transaction->ExecuteAsynchronously(), StatusCode::EXECUTING);
  // Past the one-second polling of the completion queue: still waiting.
  EXPECT_FALSE(WaitUntil([&] { return Terminated(*transaction); }, milliseconds(1500)));
  EXPECT_EQ(transaction->GetStatus().GetCode(), StatusCode::EXECUTING);

  transaction->Cancel();
  EXPECT_EQ(transaction->WaitForIt().GetCode(), StatusCode::CANCELLED);
  EXPECT_EQ(rig.proxy->downstream_bytes(), 0u);
}

// The stalled call is the upload registration; a failed registration ends
// in FILE_UPLOAD_ERROR, whatever the call's own code.
TEST(ServerFaultTest, PeerThatNeverAnswersAndThenVanishesEndsInTheUploadError) {
  Rig rig;
  rig.proxy->Stall();
  auto transaction = rig.FileInsertion(Content(64 * kKiB));
  ASSERT_EQ(transaction->ExecuteAsynchronously(), StatusCode::EXECUTING);
  EXPECT_FALSE(WaitUntil([&] { return Terminated(*transaction); }, milliseconds(1500)));
  rig.proxy->Cut();
  const TransactionStatus status = EndOf(*transaction);

  EXPECT_EQ(status.GetCode(), StatusCode::FILE_UPLOAD_ERROR) << status.GetDescription();
  EXPECT_EQ(rig.CallsTo(testserver::kFileUploadMethod), 0u);
  EXPECT_EQ(rig.CallsTo(testserver::kMultiTransactionMethod), 0u);
}

TEST(ServerFaultTest, SlowServerOnASlowLinkStillSucceedsByteExactly) {
  TestServer::Options options;
  // Longer than one polling second of the completion queue.
  options.entity.delay = milliseconds(1200);
  Rig rig(options);
  rig.proxy->SetDelay(milliseconds(2));
  const std::string content = Content(64 * kKiB, 11);

  auto insertion = rig.FileInsertion(content);
  ASSERT_EQ(insertion->ExecuteAsynchronously(), StatusCode::EXECUTING);
  const TransactionStatus inserted = EndOf(*insertion);
  ASSERT_EQ(inserted.GetCode(), StatusCode::SUCCESS) << inserted.GetDescription();
  const std::string id = insertion->GetResultSet().at(0).GetId();

  const auto local = rig.dir / "download";
  auto download = rig.Download(id, local);
  ASSERT_EQ(download->ExecuteAsynchronously(), StatusCode::EXECUTING);
  const TransactionStatus downloaded = EndOf(*download);
  ASSERT_EQ(downloaded.GetCode(), StatusCode::SUCCESS) << downloaded.GetDescription();
  EXPECT_TRUE(ReadFile(local) == content);
  EXPECT_GT(rig.proxy->downstream_bytes(), content.size());
}

}  // namespace
}  // namespace tarnwick::transaction
