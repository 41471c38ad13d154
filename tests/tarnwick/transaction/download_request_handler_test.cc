// Downloads replace the local file all or nothing: under every failure the
// target keeps its bytes and mode (or stays absent) and no temporary file is
// left in its directory; a success gives the server's bytes, verified
// against the declared size and checksum.

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "file_service.h"
#include "support/file_entities.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "tarnwick/connection.h"
#include "tarnwick/connection_configuration.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction.h"
#include "test_server.h"

namespace tarnwick::transaction {
namespace {

using tarnwick::testing::ReadFile;
using tarnwick::testing::TempDir;
using tarnwick::testing::WriteFile;
using testserver::FileScenario;
using testserver::TestServer;
namespace fs = std::filesystem;

// 163963 bytes, not a multiple of 4096, so the last chunk is a short one. The status texts
// expected in kFailures contain this number and sums made from it; change them together.
constexpr std::size_t kSize = 40 * 4096 + 123;
// Differs from Content() in both length and bytes, so even a partly overwritten target is noticed.
const std::string kOldContent = "the user's own file, which must survive";

// A bound for every wait of these tests.
constexpr auto kPatience = std::chrono::seconds(20);

// The same seed gives the same bytes, so tests can call this again to compare instead of keeping a
// copy. Another seed gives a different file of the same size.
std::string Content(unsigned seed = 7) { return tarnwick::testing::RandomContent(kSize, seed); }

// Keeps the permission, set-id and sticky bits and drops the file type. A file that can't be
// examined gives 0, which no expected mode here equals.
mode_t ModeOf(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

// The temporary files of downloads left in `directory`.
std::vector<std::string> LeftOvers(const fs::path& directory) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error code passed in, a directory that can't be opened gives an empty list instead of
  // an exception.
  for (const auto& entry : fs::directory_iterator(directory, error)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".tarnwick-part") != std::string::npos) {
      names.push_back(name);
    }
  }
  return names;
}

// One server with one stored file and a connection to it.
struct Rig {
  // The server must run before its port is known, and the connection must exist before Store can
  // use it. The storing scenario is cleared at the end, so the download starts from a well-behaved
  // server unless the test sets another scenario.
  explicit Rig(const FileScenario& storing = {}) {
    server.Start();
    connection = std::make_unique<connection::Connection>(
        configuration::InsecureConnectionConfiguration("127.0.0.1", server.port()));
    server.files().SetScenario(storing);
    id = Store(Content());
    server.files().SetScenario({});
  }

  std::string Store(const std::string& content) {
    // The counter gives each stored file its own local name: stored1, stored2 and so on. None of
    // them contains the marker that LeftOvers looks for.
    const auto local = dir / ("stored" + std::to_string(++stored));
    WriteFile(local, content);
    auto insertion = tarnwick::testing::PrepareFileInsertion(*connection, local);
    insertion->Execute();
    // at(0) throws when the insertion gave no result, so a failed setup does not go on with an
    // empty id.
    return insertion->GetResultSet().at(0).GetId();
  }

  // Only prepares the download; the caller starts it with Execute or ExecuteAsynchronously, and
  // can arrange to interrupt it.
  std::unique_ptr<Transaction> Download(const std::string& entity, const fs::path& target) {
    auto transaction = connection->CreateTransaction();
    EXPECT_EQ(transaction->RetrieveAndDownloadFileById(entity, target.string()), StatusCode::GO_ON);
    return transaction;
  }

  // Polls every 5 ms until the server has recorded a download call and gives up with false after
  // kPatience. True means that the call has arrived, not that content has been sent, which is why
  // callers sleep a little longer before they interrupt it.
  bool AwaitDownloadCall() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (server.state().CallsTo(testserver::kFileDownloadMethod).empty()) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // The order of the members matters: they are destroyed in reverse, so the connection goes before
  // the server it talks to, and the directory goes last.
  TempDir dir;
  TestServer server;
  std::unique_ptr<connection::Connection> connection;
  std::string id;
  int stored = 0;
};

// Slow enough that the test acts while the stream is running: the whole
// stream takes about 2 s, longer than the server's grace period at Stop.
FileScenario SlowStream() {
  FileScenario scenario;
  // At 4096 bytes a chunk the file makes 41 chunks, and 41 times 50 ms is about 2 s.
  scenario.download_chunk_delay = std::chrono::milliseconds(50);
  return scenario;
}

// One way for a download to fail. `run` executes (or ends) the download of
// the rig's file to the target and returns the final code, or nothing when
// the transaction was destroyed.
struct FailureCase {
  // Becomes part of the test's name, so it must be unique in the table and consist of characters
  // that GoogleTest allows there.
  std::string name;
  FileScenario storing;  // the scenario under which the file is stored
  // Called once the rig has stored its file and the target is prepared, but before the download is
  // requested.
  std::function<void(Rig&)> arrange;
  // Takes the pointer by reference so that a case can destroy the transaction itself.
  std::function<std::optional<StatusCode>(Rig&, std::unique_ptr<Transaction>&)> run;
  // SUCCESS here is a wildcard, not an expectation: the test demands an error code in every case
  // and compares the exact code only when this is something else.
  StatusCode expected;  // OK: any error code
  const char* text;     // in the status text; null: not checked
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of the raw bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

// The ordinary way to run a case: start the download and block until it ends. Cases that interrupt
// the transfer bring their own function instead.
std::optional<StatusCode> ExecuteIt(Rig&, std::unique_ptr<Transaction>& transaction) {
  EXPECT_EQ(transaction->ExecuteAsynchronously(), StatusCode::EXECUTING);
  return transaction->WaitForIt().GetCode();
}

const FailureCase kFailures[] = {
    {"StreamError",
     {},
     [](Rig& rig) {
       // The call itself fails with the server's status; its message must reach the caller inside
       // the transaction's description.
       rig.server.state().SetFault(testserver::kFileDownloadMethod,
                                   {grpc::StatusCode::INTERNAL, "boom"});
     },
     ExecuteIt,
     StatusCode::INTERNAL,
     "Original message: boom"},
    {"BrokenOffMidStream",
     {},
     [](Rig& rig) {
       FileScenario scenario;
       // 32768 of 163963 bytes: part of the content has arrived when the stream breaks.
       scenario.break_off_after = 8 * 4096;
       rig.server.files().SetScenario(scenario);
     },
     ExecuteIt,
     StatusCode::SUCCESS,
     nullptr},
    {"ServerStopsMidStream",
     {},
     [](Rig& rig) { rig.server.files().SetScenario(SlowStream()); },
     [](Rig& rig, std::unique_ptr<Transaction>& transaction) -> std::optional<StatusCode> {
       EXPECT_EQ(transaction->ExecuteAsynchronously(), StatusCode::EXECUTING);
       EXPECT_TRUE(rig.AwaitDownloadCall());
       // Longer than the 50 ms between chunks, so content is likely on its way, yet far shorter
       // than the 2 s of the whole stream.
       std::this_thread::sleep_for(std::chrono::milliseconds(60));
       // The stream outlasts the grace period of Stop, so the download is cut off rather than
       // completed.
       rig.server.Stop();
       return transaction->WaitForIt().GetCode();
     },
     StatusCode::SUCCESS,
     nullptr},
    {"FewerBytesThanDeclared",
     {},
     [](Rig& rig) {
       FileScenario scenario;
       // 163963 declared less 100 missing gives the 163863 received bytes in the text.
       scenario.missing_download_bytes = 100;
       rig.server.files().SetScenario(scenario);
     },
     ExecuteIt,
     StatusCode::FILE_DOWNLOAD_ERROR,
     "expected 163963 bytes, received 163863"},
    {"MoreBytesThanDeclared",
     {},
     [](Rig& rig) {
       FileScenario scenario;
       // 163963 declared plus 5000 extra gives the 168963 in the text.
       scenario.extra_download_bytes = 5000;
       rig.server.files().SetScenario(scenario);
     },
     ExecuteIt,
     StatusCode::FILE_DOWNLOAD_ERROR,
     "the server sent more than the declared 163963 bytes (168963 so far); the download was "
     "stopped"},
    {"ChecksumMismatch",
     [] {
       // The checksum has to be wrong from the time the file is stored, so this scenario is the
       // storing one, built by a lambda called on the spot. Nothing is left to arrange for the
       // download itself.
       FileScenario scenario;
       scenario.wrong_checksum = true;
       return scenario;
     }(),
     [](Rig&) {}, ExecuteIt, StatusCode::FILE_DOWNLOAD_ERROR, "the SHA-256 checksum is "},
    {"Cancelled",
     {},
     [](Rig& rig) { rig.server.files().SetScenario(SlowStream()); },
     [](Rig& rig, std::unique_ptr<Transaction>& transaction) -> std::optional<StatusCode> {
       EXPECT_EQ(transaction->ExecuteAsynchronously(), StatusCode::EXECUTING);
       EXPECT_TRUE(rig.AwaitDownloadCall());
       std::this_thread::sleep_for(std::chrono::milliseconds(60));
       // The download runs in the background, so it can be cancelled from here; WaitForIt then
       // gives the final code.
       transaction->Cancel();
       return transaction->WaitForIt().GetCode();
     },
     StatusCode::CANCELLED,
     nullptr},
    {"TransactionDestroyed",
     {},
     [](Rig& rig) { rig.server.files().SetScenario(SlowStream()); },
     [](Rig& rig, std::unique_ptr<Transaction>& transaction) -> std::optional<StatusCode> {
       EXPECT_EQ(transaction->ExecuteAsynchronously(), StatusCode::EXECUTING);
       EXPECT_TRUE(rig.AwaitDownloadCall());
       std::this_thread::sleep_for(std::chrono::milliseconds(60));
       // The destructor has to end the transfer and clear its temporary file before it returns,
       // because the test looks into the directory right afterwards. No transaction is left to ask
       // for a status, hence the empty result.
       transaction.reset();
       return std::nullopt;
     },
     StatusCode::SUCCESS,
     nullptr},
};

// Where the download goes: over an existing file or to a new path.
enum class Target { kExisting, kNew };

// Each of the eight failures runs against both kinds of target, which makes 16 tests.
class DownloadFailureTest : public ::testing::TestWithParam<std::tuple<FailureCase, Target>> {};

TEST_P(DownloadFailureTest, LeavesTheTargetAsItWasAndNoTemporaryFile) {
  const auto& [c, target_kind] = GetParam();
  Rig rig(c.storing);
  const fs::path target = rig.dir / "target.bin";
  if (target_kind == Target::kExisting) {
    WriteFile(target, kOldContent);
    // 0640 differs from the owner-only 0600 of a temporary file, so a target that had been swapped
    // for one would show.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  }
  c.arrange(rig);
  auto transaction = rig.Download(rig.id, target);
  const std::optional<StatusCode> code = c.run(rig, transaction);

  // Without a code the transaction is gone and the pointer is null, so everything that uses it
  // stays inside this branch.
  if (code) {
    EXPECT_NE(*code, StatusCode::SUCCESS);
    // Error codes are positive; this also rules out a state that is not an error but merely
    // differs from SUCCESS.
    EXPECT_GT(*code, 0);
    if (c.expected != StatusCode::SUCCESS) {
      EXPECT_EQ(*code, c.expected) << transaction->GetStatus().GetDescription();
    }
    if (c.text != nullptr) {
      const std::string description = transaction->GetStatus().GetDescription();
      EXPECT_THAT(description, ::testing::HasSubstr(c.text));
      // The library's own texts name the file.
      if (*code == StatusCode::FILE_DOWNLOAD_ERROR) {
        EXPECT_THAT(description, ::testing::HasSubstr(target.string()));
      }
    }
  }
  if (target_kind == Target::kExisting) {
    EXPECT_EQ(ReadFile(target), kOldContent);
    EXPECT_EQ(ModeOf(target), 0640u);
  } else {
    EXPECT_FALSE(fs::exists(target));
  }
  EXPECT_THAT(LeftOvers(rig.dir.path()), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Failures, DownloadFailureTest,
                         ::testing::Combine(::testing::ValuesIn(kFailures),
                                            ::testing::Values(Target::kExisting, Target::kNew)),
                         [](const auto& info) {
                           // Joins both parameters, for example BrokenOffMidStreamToNewPath.
                           return std::get<0>(info.param).name +
                                  (std::get<1>(info.param) == Target::kExisting ? "IntoExistingFile"
                                                                                : "ToNewPath");
                         });

// A directory the download cannot create its temporary file in: read-only
// for an ordinary user, or /proc, where not even root creates files.
TEST(DownloadIntoUnwritableDirectory, FailsAndLeavesTheTargetAsItWas) {
  Rig rig;
  TempDir locked;
  fs::path directory = locked.path();
  fs::path existing = directory / "existing.bin";
  WriteFile(existing, kOldContent);
  // The existing file has to be written before the directory is locked. Mode 0555 also keeps an
  // ordinary user from removing entries, so write permission is restored at the end of the test.
  ASSERT_EQ(::chmod(directory.c_str(), 0555), 0);
  // Permission bits do not hold root back, so the locked directory would prove nothing there.
  if (::geteuid() == 0) {
    directory = "/proc";
    existing = "/proc/version";
  }
  // Recorded instead of compared with kOldContent, because for root the existing file is
  // /proc/version, whose content the test does not choose.
  const std::string existing_content = ReadFile(existing);
  const mode_t existing_mode = ModeOf(existing);
  for (const fs::path& target : {existing, directory / "new.bin"}) {
    SCOPED_TRACE(target);
    auto transaction = rig.Download(rig.id, target);
    EXPECT_EQ(transaction->ExecuteAsynchronously(), StatusCode::EXECUTING);
    const auto status = transaction->WaitForIt();
    EXPECT_EQ(status.GetCode(), StatusCode::GENERIC_ERROR) << status.GetDescription();
    // The text names the target the caller asked for, not the temporary file that could not be
    // created.
    EXPECT_THAT(status.GetDescription(),
                ::testing::HasSubstr("Can't open file for writing: " + target.string()));
  }
  EXPECT_EQ(ReadFile(existing), existing_content);
  EXPECT_EQ(ModeOf(existing), existing_mode);
  EXPECT_FALSE(fs::exists(directory / "new.bin"));
  EXPECT_THAT(LeftOvers(directory), ::testing::IsEmpty());
  ::chmod(locked.path().c_str(), 0755);
}

TEST(DownloadSuccess, GivesTheServersBytesVerifiedAndNothingElse) {
  // The algorithm is what the server declares with the file; its spelling must not make a good
  // download fail.
  for (const char* algorithm : {"SHA-256", "sha256", "Sha-256"}) {
    SCOPED_TRACE(algorithm);
    FileScenario storing;
    storing.checksum_algorithm = algorithm;
    Rig rig(storing);
    const fs::path existing = rig.dir / "existing.bin";
    WriteFile(existing, kOldContent);
    ASSERT_EQ(::chmod(existing.c_str(), 0640), 0);
    for (const fs::path& target : {existing, rig.dir / "new.bin"}) {
      auto transaction = rig.Download(rig.id, target);
      transaction->Execute();
      EXPECT_EQ(ReadFile(target), Content());
      ASSERT_EQ(transaction->GetResultSet().size(), 1u);
      EXPECT_EQ(transaction->GetResultSet().at(0).GetLocalPath(), target);
    }
    // The replaced file keeps its mode; the new one gets the umask's.
    EXPECT_EQ(ModeOf(existing), 0640u);
    // The umask can only be read by setting it, so it is set to 0 and put back at once. With a
    // umask of 022 the new file is expected to have 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(ModeOf(rig.dir / "new.bin"), 0666u & ~mask);
    EXPECT_THAT(LeftOvers(rig.dir.path()), ::testing::IsEmpty());
  }
}

TEST(DownloadSuccess, AnUnknownChecksumAlgorithmIsSkippedWithADebugRecord) {
  FileScenario storing;
  storing.checksum_algorithm = "CRC-64";
  // Comparing this checksum would fail the download, so its success shows that the comparison was
  // skipped.
  storing.wrong_checksum = true;  // never looked at
  Rig rig(storing);
  // Set up after the rig, so the capture begins with the download and not with the storing of the
  // file.
  tarnwick::testing::LogCapture capture;
  const fs::path target = rig.dir / "new.bin";
  auto transaction = rig.Download(rig.id, target);
  transaction->Execute();
  EXPECT_EQ(ReadFile(target), Content());
  bool logged = false;
  for (const auto& record : capture.RecordsOn("tarnwick::transaction")) {
    // One single record has to match in severity, quoted algorithm name and target path; matches
    // spread over several records do not count.
    logged = logged ||
             (record.severity == 300 && record.message.find("\"CRC-64\"") != std::string::npos &&
              record.message.find(target.string()) != std::string::npos);
  }
  EXPECT_TRUE(logged);
}

TEST(DownloadOfSeveralFiles, EachFileIsAllOrNothing) {
  Rig rig;
  FileScenario storing;
  // Only the second file is stored with a wrong checksum; the rig's own file was stored before and
  // stays good.
  storing.wrong_checksum = true;
  rig.server.files().SetScenario(storing);
  const std::string bad = rig.Store(Content(9));
  rig.server.files().SetScenario({});
  // If the bad file came first, its failure could end the transaction before the good one was
  // fetched, and the test would not show what it is for.
  ASSERT_LT(rig.id, bad);  // downloads run in id order: the good one first

  const fs::path good_target = rig.dir / "good.bin";
  const fs::path bad_target = rig.dir / "bad.bin";
  WriteFile(bad_target, kOldContent);
  auto transaction = rig.connection->CreateTransaction();
  ASSERT_EQ(transaction->RetrieveAndDownloadFileById(rig.id, good_target.string()),
            StatusCode::GO_ON);
  ASSERT_EQ(transaction->RetrieveAndDownloadFileById(bad, bad_target.string()), StatusCode::GO_ON);
  EXPECT_EQ(transaction->ExecuteAsynchronously(), StatusCode::EXECUTING);
  EXPECT_EQ(transaction->WaitForIt().GetCode(), StatusCode::FILE_DOWNLOAD_ERROR);
  // The transaction as a whole fails, yet a file already completed stays in place: the guarantee
  // holds for each file, not across them.
  EXPECT_EQ(ReadFile(good_target), Content());
  EXPECT_EQ(ReadFile(bad_target), kOldContent);
  EXPECT_THAT(LeftOvers(rig.dir.path()), ::testing::IsEmpty());
}

}  // namespace
}  // namespace tarnwick::transaction
