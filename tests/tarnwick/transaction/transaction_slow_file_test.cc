// A local file system that holds a call up (a hung NFS server, a FUSE
// daemon, a slow fsync) never holds up the transaction: while a call on a
// transfer's file does not return, GetStatus answers at once, and Cancel
// from another thread, the transaction's timeout and the stall timeout each
// end the execution within their bounds. The thread in the file call
// finishes it once the file system lets it go, and cleans up after: no
// temporary file is left, a download's target keeps its old content, and
// that also after the transaction is gone.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/limits_rig.h"
#include "tarnwick/transaction/file_call_hook.h"

namespace tarnwick::testing {
namespace {

using configuration::CallSettings;
using transaction::FileCall;
using transaction::TransactionStatus;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kKiB = 1024;
const std::string kOldContent = "the target's old content";

// Holds every file call of one kind in the hook until Release; later calls
// of that kind pass. Removes the hook when destroyed, once no thread is in
// it any more.
class FileCallGate {
 public:
  explicit FileCallGate(FileCall held) {
    transaction::SetFileCallHook([this, held](FileCall call, const std::filesystem::path&) {
      if (call == held) {
        Hold();
      }
    });
  }
  ~FileCallGate() {
    Release();
    transaction::SetFileCallHook(nullptr);
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return inside == 0; });
  }
  FileCallGate(const FileCallGate&) = delete;
  FileCallGate& operator=(const FileCallGate&) = delete;

  // Whether a call has come into the gate within `bound`.
  bool AwaitHeld(milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, bound, [this] { return held > 0; });
  }

  void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }

 private:
  void Hold() {
    std::unique_lock<std::mutex> lock(mutex);
    ++inside;
    ++held;
    changed.notify_all();
    changed.wait(lock, [this] { return released; });
    --inside;
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  int held = 0;
  int inside = 0;
};

// Runs `work` on another thread and waits for it within kEndBound. A work
// that has not returned by then is a hang: the gate lets the file calls go,
// so that it can return, and false is returned once it has.
bool WithinBound(FileCallGate& gate, const std::function<void()>& work) {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::thread worker([&] {
    work();
    std::lock_guard<std::mutex> lock(mutex);
    finished = true;
    done.notify_all();
  });
  bool in_time = false;
  {
    std::unique_lock<std::mutex> lock(mutex);
    in_time = done.wait_for(lock, kEndBound, [&] { return finished; });
  }
  if (!in_time) {
    ADD_FAILURE() << "a call of the transaction hung while a file call did";
    gate.Release();
  }
  worker.join();
  return in_time;
}

std::set<std::string> Names(const std::filesystem::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

enum class Ending { kCancel, kTimeout, kStall };

struct SlowFileCase {
  bool upload;
  // Files of the transaction, all allowed to move at once.
  int files;
  FileCall held;
  Ending ending;
};

std::string Name(const SlowFileCase& c) {
  static const char* const kCalls[] = {"Open", "Write", "Sync", "Open", "Read"};
  static const char* const kEndings[] = {"Cancel", "Timeout", "Stall"};
  return std::string(c.upload ? "Upload" : "Download") + (c.files > 1 ? "Parallel" : "Single") +
         kCalls[static_cast<int>(c.held)] + kEndings[static_cast<int>(c.ending)];
}

std::string CaseName(const ::testing::TestParamInfo<SlowFileCase>& info) {
  return Name(info.param);
}

void PrintTo(const SlowFileCase& c, std::ostream* out) { *out << Name(c); }

std::vector<SlowFileCase> AllCases() {
  std::vector<SlowFileCase> cases;
  for (const Ending ending : {Ending::kCancel, Ending::kTimeout, Ending::kStall}) {
    for (const int files : {1, 2}) {
      for (const FileCall held : {FileCall::OPEN_FOR_WRITING, FileCall::WRITE, FileCall::SYNC}) {
        cases.push_back({false, files, held, ending});
      }
      for (const FileCall held : {FileCall::OPEN_FOR_READING, FileCall::READ}) {
        cases.push_back({true, files, held, ending});
      }
    }
  }
  return cases;
}

class SlowFileTest : public ::testing::TestWithParam<SlowFileCase> {};

TEST_P(SlowFileTest, StatusCancelAndDeadlinesAnswerWhileAFileCallHangs) {
  const SlowFileCase& c = GetParam();
  LimitsRig rig;
  // Downloads of 1 MiB write their first batch while the stream goes on.
  const std::size_t size = 1024 * kKiB;
  std::vector<std::string> contents;
  std::vector<std::string> ids;
  for (int i = 0; i < c.files; ++i) {
    contents.push_back(RandomContent(size, 40 + i));
    if (!c.upload) {
      ids.push_back(rig.StoredFile(contents.back()));
    }
  }
  CallSettings settings;
  if (c.ending == Ending::kTimeout) {
    settings.timeout = milliseconds(1000);
  } else if (c.ending == Ending::kStall) {
    settings.stall_timeout = milliseconds(300);
  }
  auto connection = rig.Connect(settings);
  auto transaction = connection->CreateTransaction();
  ASSERT_EQ(transaction->SetMaxParallelTransfers(c.files), StatusCode::SUCCESS);
  std::vector<std::filesystem::path> locals;
  for (int i = 0; i < c.files; ++i) {
    locals.push_back(rig.NewPath(c.upload ? "source" : "target"));
    if (c.upload) {
      WriteFile(locals.back(), contents[i]);
      entity::Entity file;
      file.SetRole(entity::Role::FILE);
      file.SetName("data" + std::to_string(i));
      file.SetFilePath("/stored/data" + std::to_string(i) + ".bin");
      ASSERT_EQ(file.SetLocalPath(locals.back()), StatusCode::SUCCESS);
      ASSERT_EQ(transaction->InsertEntity(&file), StatusCode::GO_ON);
    } else {
      WriteFile(locals.back(), kOldContent);
      ASSERT_EQ(transaction->RetrieveAndDownloadFileById(ids[i], locals.back().string()),
                StatusCode::GO_ON);
    }
  }
  const std::set<std::string> before = Names(rig.dir.path());

  auto gate = std::make_unique<FileCallGate>(c.held);
  ASSERT_EQ(transaction->ExecuteAsynchronously(), StatusCode::EXECUTING);
  ASSERT_TRUE(gate->AwaitHeld(kEndBound));
  Clock::time_point ending_started = Clock::now();
  if (c.ending == Ending::kCancel) {
    // The status answers at once while the file call hangs (a hang would
    // last until the gate opens; the bound leaves room for a loaded
    // machine under the sanitizers).
    StatusCode code = StatusCode::INITIAL;
    Clock::duration answered_in{};
    ASSERT_TRUE(WithinBound(*gate, [&] {
      const auto asked = Clock::now();
      code = transaction->GetStatus().GetCode();
      answered_in = Clock::now() - asked;
    }));
    EXPECT_EQ(code, StatusCode::EXECUTING);
    EXPECT_LT(answered_in, milliseconds(500));
    ASSERT_TRUE(WithinBound(*gate, [&] {
      ending_started = Clock::now();
      transaction->Cancel();
    }));
  }
  TransactionStatus status = TransactionStatus::INITIAL();
  Clock::time_point ended{};
  ASSERT_TRUE(WithinBound(*gate, [&] {
    status = transaction->WaitForIt();
    ended = Clock::now();
  }));
  const auto took = ended - ending_started;
  switch (c.ending) {
    case Ending::kCancel:
      EXPECT_EQ(status.GetCode(), StatusCode::CANCELLED) << status.GetDescription();
      EXPECT_LT(took, milliseconds(1000));
      break;
    case Ending::kTimeout: {
      std::string text = "did not complete within the timeout of 1000 ms.";
      if (c.files == 1) {
        text = (c.upload ? "upload of " : "download of ") + locals[0].string() + " " + text;
      }
      EXPECT_TRUE(EndedWith(status, StatusCode::DEADLINE_EXCEEDED, text));
      EXPECT_LT(took, kEndBound);
      break;
    }
    case Ending::kStall: {
      std::string text = "moved no byte for 300 ms (stalled).";
      if (c.files == 1) {
        text = (c.upload ? "upload of " : "download of ") + locals[0].string() + " " + text;
      }
      EXPECT_TRUE(EndedWith(status, StatusCode::DEADLINE_EXCEEDED, text));
      EXPECT_LT(took, kEndBound);
      break;
    }
  }
  EXPECT_EQ(transaction->GetResultSet().size(), 0u);
  // The hung call outlives the transaction.
  transaction.reset();
  connection.reset();

  gate.reset();
  // Its thread cleans up once the call has returned.
  EXPECT_TRUE(WaitUntil([&] { return Names(rig.dir.path()) == before; }, kEndBound))
      << "left in the directory: " << Names(rig.dir.path()).size() << " names, " << before.size()
      << " before";
  for (int i = 0; i < c.files; ++i) {
    EXPECT_TRUE(ReadFile(locals[i]) == (c.upload ? contents[i] : kOldContent)) << locals[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SlowFileTest, ::testing::ValuesIn(AllCases()), CaseName);

}  // namespace
}  // namespace tarnwick::testing
