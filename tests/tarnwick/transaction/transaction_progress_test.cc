// Progress callbacks of file transfers against the in-process test server:
// what they report for uploads and downloads, and how stopping or throwing
// from them ends the transaction.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "entity_service.h"
#include "file_service.h"
#include "support/entity_server.h"
#include "support/file_entities.h"
#include "support/temp_dir.h"
#include "tarnwick/exceptions.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction.h"
#include "tarnwick/transaction_status.h"
#include "tarnwick/transfer_observer.h"

namespace tarnwick::transaction {
namespace {

using tarnwick::testing::EntityServer;
using tarnwick::testing::PrepareFileInsertion;
using tarnwick::testing::RandomContent;
using tarnwick::testing::ReadFile;
using tarnwick::testing::TempDir;
using tarnwick::testing::WriteFile;

// Every report a callback received, in order.
struct Recorder {
  std::vector<FileProgress> reports;

  ProgressCallback Callback() {
    // The lambda holds a pointer to this Recorder, so the Recorder must stay alive and in place
    // for as long as a transaction may still call it.
    return [this](const FileProgress& progress) {
      reports.push_back(progress);
      return ProgressAction::CONTINUE;
    };
  }
};

// The reports of one transfer of `size` bytes: monotonic, the last one
// complete at the full size, every one knowing the size.
void ExpectWellFormed(const std::vector<FileProgress>& reports, std::uint64_t size,
                      TransferDirection direction, const std::filesystem::path& local) {
  // A fatal assertion in a helper returns from the helper alone. Here it keeps the call to back()
  // at the end from reaching an empty vector.
  ASSERT_FALSE(reports.empty());
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const FileProgress& report = reports[i];
    // Equal counts are allowed, so a final report may repeat the byte count of the one before it.
    // Starting from 0 lets the first report pass with any count.
    EXPECT_GE(report.bytes_done, previous) << "report " << i;
    EXPECT_LE(report.bytes_done, size) << "report " << i;
    EXPECT_EQ(report.bytes_total, std::optional<std::uint64_t>(size)) << "report " << i;
    EXPECT_EQ(report.direction, direction);
    EXPECT_EQ(report.local_path, local);
    // Exactly the last report carries the complete flag. For an empty file a single report with 0
    // bytes done and complete set satisfies the whole loop.
    EXPECT_EQ(report.complete, i + 1 == reports.size()) << "report " << i;
    previous = report.bytes_done;
  }
  EXPECT_EQ(reports.back().bytes_done, size);
}

// The parameter is the file size in bytes. The two parameterized tests push a file of that size
// through an upload and a download.
class ProgressTest : public ::testing::TestWithParam<std::size_t> {
 protected:
  // Uploads `content` as a new file entity; returns its id.
  std::string Insert(const std::string& content, const std::string& name) {
    const auto local = dir / name;
    WriteFile(local, content);
    auto insertion = PrepareFileInsertion(*server.connection(), local);
    // This upload runs to its end with no progress callback set, so a test that calls Insert first
    // sees reports of its own transaction alone.
    insertion->Execute();
    return insertion->GetResultSet().at(0).GetId();
  }

  // Members are destroyed in reverse order: the server goes first and the directory with the local
  // files after it.
  TempDir dir;
  EntityServer server;
};

TEST_P(ProgressTest, UploadReportsEndAtTheFileSize) {
  const std::size_t size = GetParam();
  const auto local = dir / "up";
  WriteFile(local, RandomContent(size, 3));
  auto insertion = PrepareFileInsertion(*server.connection(), local);
  Recorder recorder;
  // The callback belongs to this one transaction and has to be in place before Execute starts the
  // upload.
  ASSERT_EQ(insertion->SetProgressCallback(recorder.Callback()), StatusCode::SUCCESS);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(insertion->Execute().GetCode(), StatusCode::SUCCESS);
  const auto elapsed = std::chrono::steady_clock::now() - started;

  ExpectWellFormed(recorder.reports, size, TransferDirection::UPLOAD, local);
  // An upload precedes the request that inserts the entity, so its reports have no entity id to
  // give.
  EXPECT_EQ(recorder.reports.back().entity_id, "");
  // At most one report per 64 KiB or per 100 ms, plus the final one.
  const auto intervals = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed) / 100;
  // Worked example: 1048581 bytes give 1048581 / 65536 = 16, and 250 ms give 2 whole intervals, so
  // up to 16 + 2 + 2 = 20 reports pass. The 2 at the end covers the final report and the
  // remainders lost in the integer divisions. Since the elapsed time spans the whole of Execute, a
  // slow machine loosens the bound and does not break it.
  EXPECT_LE(recorder.reports.size(),
            size / (64 * 1024) + static_cast<std::size_t>(intervals.count()) + 2);
}

TEST_P(ProgressTest, DownloadReportsEndAtTheFileSize) {
  const std::size_t size = GetParam();
  const std::string content = RandomContent(size, 4);
  const std::string id = Insert(content, "source");
  const auto local = dir / "down";
  auto retrieval = server.NewTransaction();
  ASSERT_EQ(retrieval->RetrieveAndDownloadFileById(id, local.string()), StatusCode::GO_ON);
  Recorder recorder;
  retrieval->SetProgressCallback(recorder.Callback());
  EXPECT_EQ(retrieval->Execute().GetCode(), StatusCode::SUCCESS);

  ExpectWellFormed(recorder.reports, size, TransferDirection::DOWNLOAD, local);
  // Unlike an upload, a download starts from a stored entity, so its reports name that entity.
  EXPECT_EQ(recorder.reports.back().entity_id, id);
  EXPECT_EQ(ReadFile(local), content);
}

// The sizes cover an empty file, a single byte, a file below the 64 KiB report step, one exactly
// on it, and one of 16 steps plus 5 bytes. The generator turns the last into the test name suffix
// Bytes1048581.
INSTANTIATE_TEST_SUITE_P(Sizes, ProgressTest,
                         ::testing::Values(0, 1, 4096, 64 * 1024, 1024 * 1024 + 5),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param); });

// GoogleTest does not allow TEST_P and TEST_F in one suite, so the tests without a parameter need
// a fixture class of their own. They must not call GetParam, which has no value here.
class ProgressStopTest : public ProgressTest {};

TEST_F(ProgressStopTest, StopHalfwayThroughAnUploadCancelsBeforeTheRequest) {
  const std::size_t size = 2 * 1024 * 1024;
  const auto local = dir / "half";
  WriteFile(local, RandomContent(size, 5));
  auto insertion = PrepareFileInsertion(*server.connection(), local);
  std::uint64_t stopped_at = 0;
  insertion->SetProgressCallback([&](const FileProgress& progress) {
    // With 2 MiB the condition first holds at 1048576 bytes done. Doubling the count avoids a
    // division that would round.
    if (progress.bytes_done * 2 >= size) {
      stopped_at = progress.bytes_done;
      return ProgressAction::STOP;
    }
    return ProgressAction::CONTINUE;
  });
  ASSERT_EQ(insertion->ExecuteAsynchronously(), StatusCode::EXECUTING);
  // The callback writes stopped_at during the execution, so the test reads it only after this wait
  // has returned.
  const TransactionStatus status = insertion->WaitForIt();

  EXPECT_EQ(status.GetCode(), StatusCode::CANCELLED);
  EXPECT_EQ(status.GetDescription(), TransactionStatus::CANCELLED().GetDescription());
  // A value below the full size shows that the stop came in midstream and not from the final
  // report.
  EXPECT_LT(stopped_at, size);
  // The transaction ended with the upload: the entity was never sent.
  EXPECT_TRUE(server.server().state().CallsTo(testserver::kMultiTransactionMethod).empty());
  EXPECT_EQ(insertion->GetResultSet().size(), 0u);
  // A later Cancel (and the destructor) finds the execution ended.
  insertion->Cancel();
  EXPECT_EQ(insertion->GetStatus().GetCode(), StatusCode::CANCELLED);
}

TEST_F(ProgressStopTest, StopHalfwayThroughADownloadLeavesTheTargetUntouched) {
  const std::size_t size = 2 * 1024 * 1024;
  const std::string id = Insert(RandomContent(size, 6), "source");
  const auto local = dir / "target";
  // The target exists before the download, so a stopped transfer that wrote straight into it would
  // be noticed below.
  WriteFile(local, "the previous content");
  auto retrieval = server.NewTransaction();
  retrieval->RetrieveAndDownloadFileById(id, local.string());
  retrieval->SetProgressCallback([&](const FileProgress& progress) {
    return progress.bytes_done * 2 >= size ? ProgressAction::STOP : ProgressAction::CONTINUE;
  });
  try {
    // Execute reports a cancelled transaction by throwing. The try block, in place of
    // EXPECT_THROW, gives access to the code inside the exception; ADD_FAILURE does not throw, so
    // it cannot end up in the handler.
    retrieval->Execute();
    ADD_FAILURE() << "Execute returned normally";
  } catch (const exceptions::Exception& error) {
    EXPECT_EQ(error.GetCode(), StatusCode::CANCELLED);
  }
  // The status stays readable on the transaction after Execute has thrown, and it agrees with the
  // exception.
  EXPECT_EQ(retrieval->GetStatus().GetCode(), StatusCode::CANCELLED);
  // Comparing inside EXPECT_TRUE keeps a failure from printing up to 2 MiB of random bytes, as
  // EXPECT_EQ would.
  EXPECT_TRUE(ReadFile(local) == "the previous content") << "the target was changed";
}

TEST_F(ProgressStopTest, AThrowingCallbackCancelsWithItsText) {
  const auto local = dir / "thrown";
  WriteFile(local, RandomContent(300 * 1024, 7));
  for (const bool on_worker : {false, true}) {
    SCOPED_TRACE(on_worker ? "ExecuteAsynchronously" : "Execute");
    auto insertion = PrepareFileInsertion(*server.connection(), local);
    // The return type must be spelled out: the body has no return statement, so the lambda would
    // otherwise be deduced to return void and would not fit the callback type.
    insertion->SetProgressCallback([](const FileProgress&) -> ProgressAction {
      throw std::runtime_error("the watcher ran out of paper");
    });
    if (on_worker) {
      ASSERT_EQ(insertion->ExecuteAsynchronously(), StatusCode::EXECUTING);
      insertion->WaitForIt();
    } else {
      // What leaves Execute must be the library's exception type; the callback's own runtime_error
      // passing through unchanged would fail here. On a worker the same failure shows in the
      // status alone.
      EXPECT_THROW(insertion->Execute(), exceptions::Exception);
    }
    const TransactionStatus status = insertion->GetStatus();
    EXPECT_EQ(status.GetCode(), StatusCode::CANCELLED);
    EXPECT_NE(status.GetDescription().find("the watcher ran out of paper"), std::string::npos)
        << status.GetDescription();
  }
  EXPECT_TRUE(server.server().state().CallsTo(testserver::kMultiTransactionMethod).empty());
}

TEST_F(ProgressStopTest, TheCallbackCannotBeChangedWhileExecuting) {
  const std::string id = Insert(RandomContent(256 * 1024, 8), "source");
  auto retrieval = server.NewTransaction();
  retrieval->RetrieveAndDownloadFileById(id, (dir / "target").string());
  std::promise<void> tried;
  // A shared_future can be waited on repeatedly. Reports that come after set_value pass straight
  // through, while the first one holds the execution open.
  std::shared_future<void> tried_future = tried.get_future().share();
  retrieval->SetProgressCallback([&](const FileProgress&) {
    // Bounded: a broken setter must fail the test, not hang it.
    tried_future.wait_for(std::chrono::seconds(30));
    return ProgressAction::CONTINUE;
  });
  ASSERT_EQ(retrieval->ExecuteAsynchronously(), StatusCode::EXECUTING);
  // The execution runs until the first report waits for this thread.
  EXPECT_EQ(retrieval->SetProgressCallback(nullptr), StatusCode::TRANSACTION_STATUS_ERROR);
  // Releases the waiting callback. Without this, each report would sit out its full 30 seconds
  // before the transfer went on.
  tried.set_value();
  EXPECT_EQ(retrieval->WaitForIt().GetCode(), StatusCode::SUCCESS);
  // Once the execution has ended the setter accepts changes again, including null in place of a
  // callback.
  EXPECT_EQ(retrieval->SetProgressCallback(nullptr), StatusCode::SUCCESS);
}

TEST_F(ProgressStopTest, CancelFromAnotherThreadDuringACallbackEndsTheTransaction) {
  const std::string id = Insert(RandomContent(1024 * 1024, 9), "source");
  auto retrieval = server.NewTransaction();
  retrieval->RetrieveAndDownloadFileById(id, (dir / "target").string());
  std::promise<void> reported;
  bool first = true;
  retrieval->SetProgressCallback([&](const FileProgress&) {
    // A promise can be fulfilled once; a second set_value would throw from within the callback and
    // cancel the transaction for the wrong reason.
    if (first) {
      first = false;
      reported.set_value();
      // Long enough for the other thread's Cancel to come meanwhile.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return ProgressAction::CONTINUE;
  });
  ASSERT_EQ(retrieval->ExecuteAsynchronously(), StatusCode::EXECUTING);
  ASSERT_EQ(reported.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // The callback returns CONTINUE throughout, so the CANCELLED status below can come from this
  // call alone.
  retrieval->Cancel();
  EXPECT_EQ(retrieval->WaitForIt().GetCode(), StatusCode::CANCELLED);
}

// Ends the test program when a wait that must be bounded is not: a
// deadlock fails the test at once instead of holding the suite.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit)
      : thread([this, limit] {
          std::unique_lock<std::mutex> lock(mutex);
          // The predicate is checked before sleeping and after each wakeup, so neither a spurious
          // wakeup nor a destructor that ran first matters. The result is false only if done is
          // still unset at the limit.
          if (!ended.wait_for(lock, limit, [this] { return done; })) {
            std::fprintf(stderr, "The watchdog fired after %lld s: a bounded wait hangs.\n",
                         static_cast<long long>(limit.count()));
            // _Exit skips destructors and exit handlers, which could themselves block on the
            // thread that hangs.
            std::_Exit(1);
          }
        }) {}
  ~Watchdog() {
    {
      // Setting done under the mutex closes the gap between the thread's check of the predicate
      // and its sleep, where a notification would otherwise be lost.
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    ended.notify_one();
    // The join is required: destroying a std::thread that is still joinable calls std::terminate.
    thread.join();
  }

 private:
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  // Must stay the last member. Members are initialized in declaration order, and the thread uses
  // the mutex, the condition variable and done as soon as it starts.
  std::thread thread;
};

// A callback that cancels its own transaction, one transfer at a time and
// several side by side, on the caller's thread and on a worker's: the
// cancel takes effect when the callback returns, Cancel returns at once
// and no temporary file is left.
TEST_F(ProgressStopTest, CancelFromTheCallbackItselfEndsTheTransaction) {
  const std::size_t size = 1024 * 1024;
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) {
    ids.push_back(Insert(RandomContent(size, 20 + i), "source-" + std::to_string(i)));
  }
  for (const int parallel : {1, 4}) {
    for (const bool on_worker : {false, true}) {
      SCOPED_TRACE(std::to_string(parallel) + " at once, " +
                   (on_worker ? "ExecuteAsynchronously" : "Execute"));
      // A fresh directory for each of the four combinations, so the listing at the end sees files
      // of this run alone. Declared before the transaction, it also outlives it.
      const TempDir targets;
      auto retrieval = server.NewTransaction();
      ASSERT_EQ(retrieval->SetMaxParallelTransfers(parallel), StatusCode::SUCCESS);
      for (std::size_t i = 0; i < ids.size(); ++i) {
        retrieval->RetrieveAndDownloadFileById(ids[i],
                                               (targets / ("down-" + std::to_string(i))).string());
      }
      testserver::FileScenario scenario;
      // A 1 MiB file becomes 64 chunks with a 1 ms delay set for each, which leaves time for a
      // report in midstream before the transfer is complete.
      scenario.download_chunk_size = 16 * 1024;
      scenario.download_chunk_delay = std::chrono::milliseconds(1);
      server.server().files().SetScenario(scenario);
      // These are plain variables without a lock, also in the runs with four transfers. The test
      // relies on the callback not being entered twice at the same time.
      std::size_t reports = 0;
      std::size_t after_cancel = 0;
      bool cancelled = false;
      std::chrono::steady_clock::duration cancel_took{};
      retrieval->SetProgressCallback([&](const FileProgress& progress) {
        ++reports;
        if (cancelled) {
          ++after_cancel;
        } else if (!progress.complete) {
          const auto started = std::chrono::steady_clock::now();
          // The cancel comes from the thread that runs the callback. If Cancel waited here for the
          // execution to end, it would wait for itself; the watchdog bounds that case.
          retrieval->Cancel();
          cancel_took = std::chrono::steady_clock::now() - started;
          cancelled = true;
          // The status is readable from inside the callback.
          EXPECT_EQ(retrieval->GetStatus().GetCode(), StatusCode::CANCELLED);
        }
        return ProgressAction::CONTINUE;
      });
      TransactionStatus status = TransactionStatus::INITIAL();
      {
        // The braces limit the watchdog to the execution and the second Cancel. Leaving them, also
        // through a failed ASSERT, stops and joins its thread.
        const Watchdog watchdog(std::chrono::seconds(60));
        if (on_worker) {
          ASSERT_EQ(retrieval->ExecuteAsynchronously(), StatusCode::EXECUTING);
          status = retrieval->WaitForIt();
        } else {
          EXPECT_THROW(retrieval->Execute(), exceptions::Exception);
          status = retrieval->GetStatus();
        }
        // A second Cancel, now from outside, finds the execution ended.
        retrieval->Cancel();
      }
      EXPECT_TRUE(cancelled);
      EXPECT_EQ(status.GetCode(), StatusCode::CANCELLED) << status.GetDescription();
      // The description is the plain one for a cancellation, with no text added, in contrast to a
      // callback that throws.
      EXPECT_EQ(status.GetDescription(), TransactionStatus::CANCELLED().GetDescription());
      EXPECT_LT(cancel_took, std::chrono::seconds(5));
      // Once Cancel has returned inside the callback, no transfer may report again, not even one
      // that was running alongside.
      EXPECT_EQ(after_cancel, 0u) << "of " << reports << " reports";
      EXPECT_EQ(retrieval->GetResultSet().size(), 0u);
      // Only whole files of transfers that completed before the cancel.
      for (const auto& entry : std::filesystem::directory_iterator(targets.path())) {
        const std::string name = entry.path().filename().string();
        // rfind with position 0 tests for a prefix. A leftover temporary file under a different
        // kind of name fails here, and a partial file under its final name fails the size check
        // below.
        ASSERT_EQ(name.rfind("down-", 0), 0u) << name;
        EXPECT_EQ(std::filesystem::file_size(entry.path()), size) << name;
      }
    }
  }
}

// A callback slower than the stall timeout on a transfer that keeps
// moving: the time spent in the callback is not the transfer's, so the
// transfer completes.
TEST_F(ProgressStopTest, ASlowCallbackDoesNotMakeAMovingTransferStall) {
  // Six chunks of 4096 bytes, 20 ms apart, take roughly 120 ms per file when nothing holds the
  // transfer up.
  const std::size_t size = 6 * 4096;
  std::vector<std::string> contents;
  std::vector<std::string> ids;
  for (int i = 0; i < 2; ++i) {
    contents.push_back(RandomContent(size, 30 + i));
    ids.push_back(Insert(contents.back(), "source-" + std::to_string(i)));
  }
  testserver::FileScenario scenario;
  scenario.download_chunk_size = 4096;
  scenario.download_chunk_delay = std::chrono::milliseconds(20);
  server.server().files().SetScenario(scenario);
  for (const int parallel : {1, 2}) {
    SCOPED_TRACE(std::to_string(parallel) + " at once");
    const TempDir targets;
    auto retrieval = server.NewTransaction();
    ASSERT_EQ(retrieval->SetMaxParallelTransfers(parallel), StatusCode::SUCCESS);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      retrieval->RetrieveAndDownloadFileById(ids[i],
                                             (targets / ("down-" + std::to_string(i))).string());
    }
    // The gap of 20 ms between chunks is far below this limit, while one callback of 250 ms
    // exceeds it. A timer that kept running during the callback would therefore end the transfer
    // as stalled.
    retrieval->SetStallTimeout(std::chrono::milliseconds(150));
    std::size_t reports = 0;
    retrieval->SetProgressCallback([&](const FileProgress&) {
      ++reports;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      return ProgressAction::CONTINUE;
    });
    ASSERT_EQ(retrieval->ExecuteAsynchronously(), StatusCode::EXECUTING);
    const TransactionStatus status = retrieval->WaitForIt();
    ASSERT_EQ(status.GetCode(), StatusCode::SUCCESS) << status.GetDescription();
    // Two downloads each send at least their final report, which makes 2 the lower bound for both
    // settings.
    EXPECT_GE(reports, 2u);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      EXPECT_TRUE(ReadFile(targets / ("down-" + std::to_string(i))) == contents[i]) << "file " << i;
    }
  }
}

}  // namespace
}  // namespace tarnwick::transaction
