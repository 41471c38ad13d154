// Cancellation races: transactions with several uploads or downloads are
// cancelled, or destroyed, from another thread at random points of their
// execution (before it starts, during registration, uploads, the entity
// request, downloads, evaluation, or after the end). Every cancelled
// transaction must end CANCELLED, a terminal status; nothing may crash,
// hang or leak (the sanitizer variants run this program too), and the
// connection must serve further transactions afterwards.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/entity_server.h"
#include "support/reliability.h"
#include "support/temp_dir.h"
#include "tarnwick/entity.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction.h"

namespace tarnwick::transaction {
namespace {

using std::chrono::microseconds;
using tarnwick::testing::EntityServer;
using tarnwick::testing::TempDir;
using tarnwick::testing::Watchdog;
using tarnwick::testing::WriteFile;

constexpr int kIterations = 200;
// Sizes of the files of one transaction: an empty file, one chunk and a
// byte, and many chunks.
const std::vector<std::size_t> kFileSizes{0, 4097, 96 * 1024};

enum class Kind { kUploads, kDownloads };
enum class Interruption { kCancel, kDestroy };

class CancellationRaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::size_t i = 0; i < kFileSizes.size(); ++i) {
      const auto local = dir / ("source" + std::to_string(i));
      WriteFile(local, std::string(kFileSizes[i], static_cast<char>('a' + i)));
      sources.push_back(local);
    }
    // The files that download transactions fetch.
    auto insertion = Build(Kind::kUploads, 0);
    ASSERT_EQ(insertion->Execute().GetCode(), StatusCode::SUCCESS);
    for (const entity::Entity& stored : insertion->GetResultSet()) {
      stored_ids.push_back(stored.GetId());
    }
  }

  // A ready transaction of `kind` with one file per entry of kFileSizes;
  // `iteration` keeps the download targets of iterations apart.
  std::unique_ptr<Transaction> Build(Kind kind, int iteration) {
    auto transaction = server.NewTransaction();
    for (std::size_t i = 0; i < kFileSizes.size(); ++i) {
      if (kind == Kind::kUploads) {
        entity::Entity file;
        file.SetRole(entity::Role::FILE);
        file.SetName("raced");
        file.SetFilePath("/raced/" + std::to_string(i));
        EXPECT_EQ(file.SetLocalPath(sources[i]), StatusCode::SUCCESS);
        EXPECT_EQ(transaction->InsertEntity(&file), StatusCode::GO_ON);
      } else {
        const auto local = dir / ("download" + std::to_string(iteration) + "-" + std::to_string(i));
        EXPECT_EQ(transaction->RetrieveAndDownloadFileById(stored_ids[i], local.string()),
                  StatusCode::GO_ON);
      }
    }
    return transaction;
  }

  // How long an undisturbed execution of `kind` takes here (the range over
  // which interruptions are spread).
  microseconds Span(Kind kind) {
    auto transaction = Build(kind, -1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(transaction->Execute().GetCode(), StatusCode::SUCCESS);
    return std::chrono::duration_cast<microseconds>(std::chrono::steady_clock::now() - start);
  }

  TempDir dir;
  EntityServer server;
  std::vector<std::filesystem::path> sources;
  std::vector<std::string> stored_ids;
};

TEST_F(CancellationRaceTest, InterruptionsAtRandomPointsAlwaysEndCleanly) {
  const microseconds spans[] = {Span(Kind::kUploads), Span(Kind::kDownloads)};
  const unsigned seed = std::random_device()();
  std::mt19937 generator(seed);
  RecordProperty("seed", static_cast<int>(seed));
  Watchdog watchdog("CancellationRaceTest", std::chrono::seconds(60));

  int cancelled = 0;
  int destroyed = 0;
  int ended_before_cancel = 0;
  for (int iteration = 0; iteration < kIterations; ++iteration) {
    const auto kind = static_cast<Kind>(iteration % 2);
    const auto interruption = static_cast<Interruption>((iteration / 2) % 2);
    // Anywhere from the start to the usual end (some runs end earlier).
    const microseconds span = spans[static_cast<int>(kind)];
    const microseconds delay{std::uniform_int_distribution<long long>(0, span.count())(generator)};
    SCOPED_TRACE("seed " + std::to_string(seed) + ", iteration " + std::to_string(iteration) +
                 ", delay " + std::to_string(delay.count()) + " us");

    std::unique_ptr<Transaction> transaction = Build(kind, iteration);
    ASSERT_EQ(transaction->ExecuteAsynchronously(), StatusCode::EXECUTING);
    std::thread interrupter([&] {
      std::this_thread::sleep_for(delay);
      if (interruption == Interruption::kCancel) {
        transaction->Cancel();
      } else {
        transaction.reset();
      }
    });
    if (interruption == Interruption::kCancel) {
      // The owner waits while the other thread cancels.
      const TransactionStatus status = transaction->WaitForIt();
      interrupter.join();
      EXPECT_TRUE(transaction->WaitForIt().IsTerminated());
      EXPECT_EQ(transaction->WaitForIt().GetCode(), StatusCode::CANCELLED)
          << "was " << static_cast<int>(status.GetCode()) << ": " << status.GetDescription();
      EXPECT_EQ(transaction->ExecuteAsynchronously(), StatusCode::TRANSACTION_STATUS_ERROR);
      ++cancelled;
      // The owner's wait ended with the execution; a status other than
      // CANCELLED there means the execution had ended on its own first.
      if (status.GetCode() != StatusCode::CANCELLED) {
        ++ended_before_cancel;
      }
    } else {
      interrupter.join();
      EXPECT_EQ(transaction, nullptr);
      ++destroyed;
    }
    watchdog.Progress(iteration + 1);
  }
  EXPECT_EQ(cancelled + destroyed, kIterations);

  // The connection and the server are unharmed.
  auto after = Build(Kind::kDownloads, kIterations);
  EXPECT_EQ(after->Execute().GetCode(), StatusCode::SUCCESS);
  EXPECT_EQ(after->GetResultSet().size(), kFileSizes.size());
  std::printf(
      "cancellation races: %d iterations (%d cancelled, %d of them while executing; %d "
      "destroyed), %zu files each, spans %lld us (uploads) and %lld us (downloads), "
      "seed %u\n",
      kIterations, cancelled, cancelled - ended_before_cancel, destroyed, kFileSizes.size(),
      static_cast<long long>(spans[0].count()), static_cast<long long>(spans[1].count()), seed);
}

}  // namespace
}  // namespace tarnwick::transaction
