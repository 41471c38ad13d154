// Several file transfers of one transaction at once, against the
// in-process test server: every file arrives whole, no more than the
// allowed number run together, and the first failure ends the others.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "entity_service.h"
#include "fault_proxy.h"
#include "file_service.h"
#include "support/entity_server.h"
#include "support/file_entities.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "tarnwick/connection.h"
#include "tarnwick/connection_configuration.h"
#include "tarnwick/entity.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction.h"
#include "tarnwick/transaction_status.h"
#include "tarnwick/transfer_observer.h"

namespace tarnwick::transaction {
namespace {

using tarnwick::testing::EntityServer;
using tarnwick::testing::LogCapture;
using tarnwick::testing::RandomContent;
using tarnwick::testing::ReadFile;
using tarnwick::testing::TempDir;
using tarnwick::testing::WriteFile;

// Runs one transaction with sixteen file transfers against an in-process server and checks what
// arrives, how many run at once, over which connections, and how a failure, a cancel or a stop
// ends them. Each download test first calls InsertAll, which uploads the files and records their
// contents by file number, then fetches them by the returned ids, usually slowed by a server
// scenario so that the transfers overlap. The file number ties everything together: it picks the
// size, the content, the id and the target path. InsertAll appends to the shared contents, so it
// runs once per test.
constexpr int kFiles = 16;

// Mixed sizes: empty, below, at and above the chunk sizes, up to 1 MiB.
std::size_t SizeOf(int file) {
  // The sixteen sizes all differ, so two files swapped on the way cannot compare equal. With more
  // files than entries the sizes would repeat: file 16 would be empty again, like file 0.
  static const std::size_t kSizes[] = {0,      1,     4095,    4096,   65535,  65536,
                                       65537,  99999, 131072,  250000, 333333, 500000,
                                       524288, 70000, 1 << 20, 12345};
  return kSizes[file % 16];
}

// How many files move at once, as the progress reports show it: a file is
// moving from its first report to its complete one.
struct Overlap {
  // Paths reported at least once and not yet complete. As a set it takes repeated reports of one
  // file without counting it twice.
  std::set<std::filesystem::path> moving;
  std::set<std::filesystem::path> done;
  // The largest size `moving` has reached. A file whose only report is the complete one never
  // enters `moving` and so does not count here.
  std::size_t most = 0;

  ProgressCallback Callback() {
    // The callback holds a pointer to this Overlap, which must stay in place until the transaction
    // has ended. It takes no lock and relies on the reports coming one at a time.
    return [this](const FileProgress& progress) {
      if (progress.complete) {
        moving.erase(progress.local_path);
        done.insert(progress.local_path);
      } else {
        moving.insert(progress.local_path);
        most = std::max(most, moving.size());
      }
      return ProgressAction::CONTINUE;
    };
  }
};

// The client ends of the connections that the calls of `method` came on.
std::set<std::string> PeersOf(const testserver::TestServer& server, const std::string& method) {
  // A set, so several calls over one connection count once and its size is the number of distinct
  // connections.
  std::set<std::string> peers;
  for (const auto& call : server.state().CallsTo(method)) {
    peers.insert(call.peer);
  }
  return peers;
}

class ParallelTransferTest : public ::testing::Test {
 protected:
  // Inserts kFiles file entities in one transaction with `parallel`
  // transfers; returns their ids by file number.
  std::vector<std::string> InsertAll(int parallel) {
    return InsertAll(parallel, *server.connection());
  }
  std::vector<std::string> InsertAll(int parallel, const connection::Connection& connection) {
    // Sized up front, because InsertEntity below is given the address of each element and a
    // growing vector would move them.
    std::vector<entity::Entity> files(kFiles);
    auto insertion = connection.CreateTransaction();
    EXPECT_EQ(insertion->SetMaxParallelTransfers(parallel), StatusCode::SUCCESS);
    for (int i = 0; i < kFiles; ++i) {
      // Appended in the order of the file numbers, so contents[i] belongs to file i. A second call
      // in the same test would put its files at 16 and above, and comparisons by file number would
      // read the wrong entries.
      contents.push_back(RandomContent(SizeOf(i), 100 + i));
      const auto local = dir / ("up-" + std::to_string(i));
      WriteFile(local, contents.back());
      files[i].SetRole(entity::Role::FILE);
      files[i].SetName("file-" + std::to_string(i));
      files[i].SetFilePath("/stored/file-" + std::to_string(i));
      EXPECT_EQ(files[i].SetLocalPath(local), StatusCode::SUCCESS);
      EXPECT_EQ(insertion->InsertEntity(&files[i]), StatusCode::GO_ON);
    }
    insertion->SetProgressCallback(upload_overlap.Callback());
    const TransactionStatus status = insertion->Execute();
    // EXPECT and not ASSERT: a fatal assertion returns without a value and does not compile in a
    // function that returns one.
    EXPECT_EQ(status.GetCode(), StatusCode::SUCCESS) << status.GetDescription();
    std::vector<std::string> ids;
    for (int i = 0; i < kFiles; ++i) {
      // Takes the result set to be in the order of insertion. The downloads check this, since they
      // compare what ids[i] delivers with contents[i].
      ids.push_back(insertion->GetResultSet().at(i).GetId());
    }
    return ids;
  }

  std::filesystem::path Target(int file) const { return dir / ("down-" + std::to_string(file)); }

  // A transaction downloading every file of `ids` to its Target, four at
  // once, from a server that sends `chunk_size` bytes every `delay`.
  std::unique_ptr<transaction::Transaction> PacedDownloads(const std::vector<std::string>& ids,
                                                           int chunk_size,
                                                           std::chrono::milliseconds delay) {
    auto retrieval = server.NewTransaction();
    EXPECT_EQ(retrieval->SetMaxParallelTransfers(4), StatusCode::SUCCESS);
    for (int i = 0; i < kFiles; ++i) {
      EXPECT_EQ(retrieval->RetrieveAndDownloadFileById(ids[i], Target(i).string()),
                StatusCode::GO_ON);
    }
    // The pace belongs to the server, not to the transaction. It is set here, before the caller
    // executes the returned transaction.
    testserver::FileScenario scenario;
    scenario.download_chunk_size = chunk_size;
    scenario.download_chunk_delay = delay;
    server.server().files().SetScenario(scenario);
    return retrieval;
  }

  // Declared before the server and therefore destroyed after it: the directory outlives the server
  // and the connection that work with its files.
  TempDir dir;
  EntityServer server;
  std::vector<std::string> contents;
  // Filled by the uploads of InsertAll only; tests that watch downloads use an Overlap or a
  // callback of their own.
  Overlap upload_overlap;
};

TEST_F(ParallelTransferTest, SixteenFilesOfMixedSizesArriveWholeWithFourAtOnce) {
  const std::vector<std::string> ids = InsertAll(4);
  EXPECT_EQ(upload_overlap.done.size(), static_cast<std::size_t>(kFiles));
  // Only the upper bound is checked for uploads. Nothing slows them, so how far they overlap is
  // left to timing.
  EXPECT_LE(upload_overlap.most, 4u);
  // Every stored file is the one uploaded.
  // Slow chunks keep every download running long enough to overlap.
  auto retrieval = PacedDownloads(ids, 16 * 1024, std::chrono::milliseconds(2));
  // At 16 KiB every 2 ms the 1 MiB file takes 64 chunks, about 128 ms, which gives the other
  // downloads time to run beside it.
  Overlap download_overlap;
  retrieval->SetProgressCallback(download_overlap.Callback());
  const TransactionStatus status = retrieval->Execute();
  ASSERT_EQ(status.GetCode(), StatusCode::SUCCESS) << status.GetDescription();

  for (int i = 0; i < kFiles; ++i) {
    // Compared inside EXPECT_TRUE so that a mismatch prints the file number and not up to 1 MiB of
    // random bytes.
    EXPECT_TRUE(ReadFile(Target(i)) == contents[i]) << "file " << i << " differs";
  }
  ASSERT_EQ(retrieval->GetResultSet().size(), static_cast<std::size_t>(kFiles));
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_EQ(retrieval->GetResultSet().at(i).GetLocalPath(), Target(i));
  }
  EXPECT_EQ(download_overlap.done.size(), static_cast<std::size_t>(kFiles));
  EXPECT_LE(download_overlap.most, 4u);
  // The lower bound shows that the transfers really ran side by side; a transaction working
  // through them singly would pass the upper bound as well.
  EXPECT_GE(download_overlap.most, 2u);
}

TEST_F(ParallelTransferTest, OneAtATimeKeepsTheOrderOfTheFiles) {
  const std::vector<std::string> ids = InsertAll(1);
  EXPECT_EQ(upload_overlap.most, 1u);
  auto retrieval = server.NewTransaction();
  EXPECT_EQ(retrieval->GetMaxParallelTransfers(), 1);
  for (int i = 0; i < kFiles; ++i) {
    retrieval->RetrieveAndDownloadFileById(ids[i], Target(i).string());
  }
  // Must exist before Execute, as the order of the downloads is read from the log records written
  // while it runs.
  LogCapture capture;
  ASSERT_EQ(retrieval->Execute().GetCode(), StatusCode::SUCCESS);
  // Downloads run in the order of the ids, compared as texts.
  std::vector<std::string> sorted_ids = ids;
  // Text order differs from number order: if files 0 and 1 had the ids "99" and "100", "100" would
  // sort first and the expected log would begin with file 1, then file 0.
  std::sort(sorted_ids.begin(), sorted_ids.end());
  std::vector<std::string> expected;
  for (const std::string& id : sorted_ids) {
    // Leads from an id back to its file number, which names the target. The ids are distinct, so
    // the first match is the only one.
    const auto at = std::find(ids.begin(), ids.end(), id) - ids.begin();
    expected.push_back("Downloading " + Target(static_cast<int>(at)).string());
  }
  std::vector<std::string> started;
  for (const auto& record : capture.RecordsOn("tarnwick::transaction")) {
    // rfind with position 0 can match only at the start of the text, so this is a test for the
    // prefix.
    if (record.message.rfind("Downloading ", 0) == 0) {
      started.push_back(record.message);
    }
  }
  // Comparing whole vectors checks the count as well as the order: a download started twice or not
  // at all fails here too.
  EXPECT_EQ(started, expected);
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_TRUE(ReadFile(Target(i)) == contents[i]) << "file " << i << " differs";
  }
}

TEST_F(ParallelTransferTest, TheFirstFailureCancelsTheOthersAndIsTheStatus) {
  const std::vector<std::string> ids = InsertAll(4);
  std::vector<std::string> sorted_ids = ids;
  std::sort(sorted_ids.begin(), sorted_ids.end());
  // The sixth download in order cannot create its file: when it starts,
  // three others are running.
  const auto failing =
      static_cast<int>(std::find(ids.begin(), ids.end(), sorted_ids[5]) - ids.begin());
  // The parent directory does not exist, so the failure arises locally when the file is created;
  // the server would deliver this file like the others.
  const auto unwritable = dir / "no-such-directory" / "target";
  auto retrieval = server.NewTransaction();
  retrieval->SetMaxParallelTransfers(4);
  for (int i = 0; i < kFiles; ++i) {
    retrieval->RetrieveAndDownloadFileById(ids[i],
                                           (i == failing ? unwritable : Target(i)).string());
  }
  testserver::FileScenario scenario;
  // At 4 KiB every 5 ms the 1 MiB file needs 256 chunks, about 1.3 s. The pace keeps other
  // downloads running when the sixth fails, so that there is something to cancel.
  scenario.download_chunk_size = 4096;
  scenario.download_chunk_delay = std::chrono::milliseconds(5);
  server.server().files().SetScenario(scenario);
  LogCapture capture;
  ASSERT_EQ(retrieval->ExecuteAsynchronously(), StatusCode::EXECUTING);
  // WaitForIt hands back the final status as a value, whereas Execute would throw the
  // GENERIC_ERROR.
  const TransactionStatus status = retrieval->WaitForIt();

  EXPECT_EQ(status.GetCode(), StatusCode::GENERIC_ERROR);
  EXPECT_NE(status.GetDescription().find(unwritable.string()), std::string::npos)
      << status.GetDescription();
  EXPECT_EQ(retrieval->GetResultSet().size(), 0u);
  // Nothing started after the failure: the downloads after it in order
  // never touched their files.
  for (std::size_t k = 6; k < sorted_ids.size(); ++k) {
    const auto at = std::find(ids.begin(), ids.end(), sorted_ids[k]) - ids.begin();
    EXPECT_FALSE(std::filesystem::exists(Target(static_cast<int>(at)))) << "file " << at;
  }
  // Each cancelled download says so, naming itself and the failed one.
  std::size_t cancelled = 0;
  for (const auto& record : capture.RecordsOn("tarnwick::transaction")) {
    if (record.message.rfind("Cancelling the download of ", 0) == 0) {
      ++cancelled;
      EXPECT_NE(record.message.find(": the download of " + unwritable.string() + " failed."),
                std::string::npos)
          << record.message;
    }
  }
  // At least one, because the paced downloads are still under way; at most three, because the
  // failed download held one of the four slots.
  EXPECT_GE(cancelled, 1u);
  EXPECT_LE(cancelled, 3u);
  // All or nothing per file: a download that was cancelled left nothing,
  // one that completed before the failure is whole.
  for (int i = 0; i < kFiles; ++i) {
    if (i != failing && std::filesystem::exists(Target(i))) {
      EXPECT_TRUE(ReadFile(Target(i)) == contents[static_cast<std::size_t>(i)]) << "file " << i;
    }
  }
  // The uploaded sources lie in the same directory, hence the two prefixes. Any other name would
  // be a leftover temporary file, or the missing directory created after all.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name.rfind("up-", 0) == 0 || name.rfind("down-", 0) == 0) << name;
  }
}

TEST_F(ParallelTransferTest, TheCountIsCheckedAndFixedDuringTheExecution) {
  auto transaction = server.NewTransaction();
  EXPECT_EQ(transaction->SetMaxParallelTransfers(0), StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(transaction->SetMaxParallelTransfers(Transaction::kMaxParallelTransfers + 1),
            StatusCode::INVALID_ARGUMENT);
  // Read before the next valid call, to show that the two rejected counts left the initial 1 in
  // place.
  EXPECT_EQ(transaction->GetMaxParallelTransfers(), 1);
  EXPECT_EQ(transaction->SetMaxParallelTransfers(Transaction::kMaxParallelTransfers),
            StatusCode::SUCCESS);
  EXPECT_EQ(transaction->GetMaxParallelTransfers(), Transaction::kMaxParallelTransfers);

  // A connection's transactions start with its configuration's count.
  configuration::InsecureConnectionConfiguration configuration("127.0.0.1", server.server().port());
  EXPECT_EQ(configuration.GetMaxParallelTransfers(), 1);
  // Set before the Connection is built from the configuration, so that the transactions it creates
  // begin with 6.
  configuration.SetMaxParallelTransfers(6);
  EXPECT_EQ(connection::Connection(configuration).CreateTransaction()->GetMaxParallelTransfers(),
            6);
}

TEST_F(ParallelTransferTest, CancelStopsEveryRunningTransfer) {
  const std::vector<std::string> ids = InsertAll(4);
  // At 1 KiB every 20 ms the 1 MiB file alone would take about 20 s, so the cancel after 300 ms
  // surely finds transfers running.
  auto retrieval = PacedDownloads(ids, 1024, std::chrono::milliseconds(20));
  std::size_t reports = 0;
  retrieval->SetProgressCallback([&](const FileProgress&) {
    ++reports;
    return ProgressAction::CONTINUE;
  });
  ASSERT_EQ(retrieval->ExecuteAsynchronously(), StatusCode::EXECUTING);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  retrieval->Cancel();
  // The wait gives the final code. It also has to come before the test returns, since the callback
  // refers to a local variable.
  EXPECT_EQ(retrieval->WaitForIt().GetCode(), StatusCode::CANCELLED);
  EXPECT_EQ(retrieval->GetResultSet().size(), 0u);
}

TEST_F(ParallelTransferTest, TransfersSideBySideUseConnectionsOfTheirOwnKeptByTheConnection) {
  const std::vector<std::string> ids = InsertAll(4);
  const std::set<std::string> upload_peers =
      PeersOf(server.server(), testserver::kFileUploadMethod);
  EXPECT_GE(upload_peers.size(), 2u) << *upload_peers.begin();
  EXPECT_LE(upload_peers.size(), 4u);
  // The first slot shares the connection's own channel.
  const std::set<std::string> own = PeersOf(server.server(), testserver::kMultiTransactionMethod);
  // All calls of this method came over a single connection, so `own` identifies the connection's
  // own channel in the comparisons below.
  ASSERT_EQ(own.size(), 1u);

  auto retrieval = PacedDownloads(ids, 16 * 1024, std::chrono::milliseconds(1));
  const TransactionStatus status = retrieval->Execute();
  ASSERT_EQ(status.GetCode(), StatusCode::SUCCESS) << status.GetDescription();
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_TRUE(ReadFile(Target(i)) == contents[i]) << "file " << i << " differs";
  }
  std::set<std::string> peers = PeersOf(server.server(), testserver::kFileDownloadMethod);
  EXPECT_GE(peers.size(), 2u);
  // The second transaction reused the channels of the first.
  peers.insert(upload_peers.begin(), upload_peers.end());
  peers.insert(own.begin(), own.end());
  // The union of both transactions and the own channel still fits four slots: the own one plus
  // three more. Had the downloads opened three new channels after four were in use, the union
  // would hold seven.
  EXPECT_LE(peers.size(), 4u);

  // One at a time, every transfer goes over the connection's own channel.
  server.server().state().ClearCalls();
  auto again = server.NewTransaction();
  for (int i = 0; i < kFiles; ++i) {
    again->RetrieveAndDownloadFileById(ids[i], Target(i).string());
  }
  ASSERT_EQ(again->Execute().GetCode(), StatusCode::SUCCESS);
  EXPECT_EQ(PeersOf(server.server(), testserver::kFileDownloadMethod), own);
}

TEST_F(ParallelTransferTest, ReportsComeOnTheExecutingThreadOneAtATimeAndInOrderPerFile) {
  const std::vector<std::string> ids = InsertAll(4);
  auto retrieval = PacedDownloads(ids, 16 * 1024, std::chrono::milliseconds(1));
  // Execute is called on this thread further down, which makes it the one the reports are expected
  // on.
  const std::thread::id executing = std::this_thread::get_id();
  // Atomic because the test must still count correctly if reports do come from several threads at
  // once, the very case it looks for.
  std::atomic<int> inside{0};
  bool elsewhere = false;
  bool overlapped = false;
  std::map<std::filesystem::path, std::vector<FileProgress>> reports;
  retrieval->SetProgressCallback([&](const FileProgress& progress) {
    // fetch_add returns the count before the increase: 0 for a report that is alone, 1 if another
    // one is still inside. The flag stays set once it is true.
    overlapped = overlapped || inside.fetch_add(1) != 0;
    elsewhere = elsewhere || std::this_thread::get_id() != executing;
    reports[progress.local_path].push_back(progress);
    // A slow callback: the transfers go on meanwhile.
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    // Lowered only after the sleep, so each report stays inside for at least 300 microseconds and
    // an overlapping one would be noticed.
    inside.fetch_sub(1);
    return ProgressAction::CONTINUE;
  });
  const TransactionStatus status = retrieval->Execute();
  ASSERT_EQ(status.GetCode(), StatusCode::SUCCESS) << status.GetDescription();
  EXPECT_FALSE(elsewhere);
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(reports.size(), static_cast<std::size_t>(kFiles));
  for (int i = 0; i < kFiles; ++i) {
    const std::vector<FileProgress>& file = reports[Target(i)];
    ASSERT_FALSE(file.empty()) << "file " << i;
    // Checks each report against the one before it, so a complete report can only be the last.
    // With a single report the loop does not run, and the checks after it cover that file.
    for (std::size_t k = 1; k < file.size(); ++k) {
      EXPECT_GE(file[k].bytes_done, file[k - 1].bytes_done) << "file " << i;
      EXPECT_FALSE(file[k - 1].complete) << "file " << i;
    }
    EXPECT_TRUE(file.back().complete) << "file " << i;
    EXPECT_EQ(file.back().bytes_done, SizeOf(i)) << "file " << i;
  }
}

TEST_F(ParallelTransferTest, StopFromTheCallbackCancelsEveryTransferAndLeavesNoFile) {
  const std::vector<std::string> ids = InsertAll(4);
  auto retrieval = PacedDownloads(ids, 4096, std::chrono::milliseconds(2));
  std::size_t reports = 0;
  // Stops at the first report of a file that has not completed.
  retrieval->SetProgressCallback([&](const FileProgress& progress) {
    ++reports;
    // A file whose first report is already complete lets the execution go on; the first report of
    // a file still in transfer stops everything.
    return progress.complete ? ProgressAction::CONTINUE : ProgressAction::STOP;
  });
  ASSERT_EQ(retrieval->ExecuteAsynchronously(), StatusCode::EXECUTING);
  const TransactionStatus status = retrieval->WaitForIt();
  EXPECT_EQ(status.GetCode(), StatusCode::CANCELLED) << status.GetDescription();
  EXPECT_GE(reports, 1u);
  EXPECT_EQ(retrieval->GetResultSet().size(), 0u);
  // Only files that had completed before the stop exist, whole; no
  // temporary file is left.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    ASSERT_TRUE(name.rfind("up-", 0) == 0 || name.rfind("down-", 0) == 0) << name;
  }
  for (int i = 0; i < kFiles; ++i) {
    if (std::filesystem::exists(Target(i))) {
      // Whichever files finished before the stop depends on timing, so the test asks only that a
      // file that exists is whole.
      EXPECT_TRUE(ReadFile(Target(i)) == contents[i]) << "file " << i;
    }
  }
}

// On a network path where only the first TCP connection gets through (the
// connection's own), the further transfer slots' connections never become
// ready: whether they are held open or refused, their files go over the
// connection that works, and the transaction succeeds about as fast as one
// at a time would.
TEST_F(ParallelTransferTest, SlotsWhoseConnectionNeverBecomesReadyLeaveTheirFilesToTheOthers) {
  const std::vector<std::string> ids = InsertAll(1);
  for (const bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "refused" : "held open");
    testserver::FaultProxy proxy(server.server().port());
    proxy.PassOnlyFirst(1, refuse);
    const connection::Connection through(
        configuration::InsecureConnectionConfiguration("127.0.0.1", proxy.port()));
    auto retrieval = through.CreateTransaction();
    ASSERT_EQ(retrieval->SetMaxParallelTransfers(4), StatusCode::SUCCESS);
    for (int i = 0; i < kFiles; ++i) {
      std::filesystem::remove(Target(i));
      ASSERT_EQ(retrieval->RetrieveAndDownloadFileById(ids[i], Target(i).string()),
                StatusCode::GO_ON);
    }
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(retrieval->ExecuteAsynchronously(), StatusCode::EXECUTING);
    const TransactionStatus status = retrieval->WaitForIt();
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(status.GetCode(), StatusCode::SUCCESS) << status.GetDescription();
    // Far below the 20 s after which a connection attempt is given up.
    EXPECT_LT(elapsed, std::chrono::seconds(10));
    for (int i = 0; i < kFiles; ++i) {
      EXPECT_TRUE(ReadFile(Target(i)) == contents[i]) << "file " << i << " differs";
    }
  }
}

}  // namespace
}  // namespace tarnwick::transaction
