// File upload and download through whole transactions against the
// in-process test server over loopback gRPC.

#include <gmock/gmock.h>
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "checksum.h"
#include "entity_service.h"
#include "file_service.h"
#include "support/file_entities.h"
#include "support/log_capture.h"
#include "support/reliability.h"
#include "support/temp_dir.h"
#include "tarnwick/connection.h"
#include "tarnwick/connection_configuration.h"
#include "tarnwick/entity.h"
#include "tarnwick/logging.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction.h"
#include "tarnwick/transaction_status.h"
#include "test_server.h"

namespace tarnwick::transaction {
namespace {

namespace v1 = voskel::entity::v1;
using tarnwick::testing::CapturedRecord;
using tarnwick::testing::LogCapture;
using tarnwick::testing::ReadFile;
using tarnwick::testing::TempDir;
using tarnwick::testing::WriteFile;
using ::testing::Contains;
using ::testing::Each;
using ::testing::IsEmpty;
using ::testing::Not;
using testserver::FileScenario;
using testserver::TestServer;
using testserver::UploadMessage;

// The chunk size uploads are expected to use. ExpectedStream cuts a file by it and RoundTripTest
// takes its boundary sizes from it, so it has to match the client's own chunk size or the stream
// comparison fails.
constexpr std::size_t kChunk = 4096;
const std::string kChannel = "tarnwick::transaction";

// The same size and seed must give the same bytes on every call: DownloadsRunInIdOrder generates
// its contents a second time to compare them with the downloaded files.
std::string Content(std::size_t size, unsigned seed = 1) {
  return tarnwick::testing::RandomContent(size, seed);
}

// What the server must receive for a file of `size` bytes: the header with
// the identifier and no data, then full chunks, the last one shorter.
std::vector<UploadMessage> ExpectedStream(std::size_t size) {
  // The header comes first whatever the size, so an empty file is expected as this one message
  // alone.
  std::vector<UploadMessage> messages{{0, true}};
  // A size of 4097 gives chunks of 4096 and 1. A size of 4096 gives one full chunk and no empty
  // one after it, because the loop ends as soon as sent reaches size.
  for (std::size_t sent = 0; sent < size; sent += kChunk) {
    // The cast is needed because braces refuse a narrowing from size_t; the value never exceeds
    // kChunk, so nothing is lost.
    messages.push_back({static_cast<std::uint32_t>(std::min(kChunk, size - sent)), false});
  }
  return messages;
}

// Equal bytes; on a difference reports sizes and the first differing
// offset instead of printing whole files.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) {
    return ::testing::AssertionSuccess();
  }
  std::size_t offset = 0;
  // Both bounds are checked because the lengths may differ. If one string is the start of the
  // other, the reported offset is the shorter length: "abc" against "abcd" gives 3.
  while (offset < actual.size() && offset < expected.size() && actual[offset] == expected[offset]) {
    ++offset;
  }
  return ::testing::AssertionFailure() << actual.size() << " bytes instead of " << expected.size()
                                       << ", first difference at offset " << offset;
}

std::string Sha256Of(const std::string& content) {
  testserver::Sha256 hash;
  hash.Update(content);
  return hash.HexDigest();
}

class FileTransferTest : public ::testing::Test {
 protected:
  // The server has to be started before the connection is configured, since the configuration
  // takes the port from it.
  void SetUp() override {
    server.Start();
    connection = std::make_unique<connection::Connection>(
        configuration::InsecureConnectionConfiguration("127.0.0.1", server.port()));
  }

  // Only builds the transaction. Execution is left to the caller, so a test can still change the
  // local file or the server in between.
  std::unique_ptr<Transaction> PrepareInsert(const std::filesystem::path& local) {
    return tarnwick::testing::PrepareFileInsertion(*connection, local);
  }

  // Executes and blocks until the end. The check on the start is non-fatal, so the final status is
  // fetched and returned even when the start reports something else.
  static TransactionStatus Run(Transaction& transaction) {
    EXPECT_EQ(transaction.ExecuteAsynchronously(), StatusCode::EXECUTING);
    return transaction.WaitForIt();
  }

  // Uploads `content` as a new file entity; returns the entity's id.
  std::string InsertFile(const std::string& content, const std::string& name = "upload") {
    const auto local = dir / name;
    WriteFile(local, content);
    auto transaction = PrepareInsert(local);
    const TransactionStatus status = Run(*transaction);
    EXPECT_EQ(status.GetCode(), StatusCode::SUCCESS) << status.GetDescription();
    // Guards the at(0) below. ASSERT macros can't be used in a function that returns a value, so
    // the failure is recorded by hand and an empty id returned, which a caller can test for.
    if (transaction->GetResultSet().size() != 1) {
      ADD_FAILURE() << "no inserted entity";
      return "";
    }
    return transaction->GetResultSet().at(0).GetId();
  }

  // A transaction retrieving `id` and downloading its file to `local`,
  // already executed.
  std::unique_ptr<Transaction> Download(const std::string& id, const std::filesystem::path& local) {
    auto transaction = connection->CreateTransaction();
    EXPECT_EQ(transaction->RetrieveAndDownloadFileById(id, local.string()), StatusCode::GO_ON);
    // The status is dropped here; callers get it by calling WaitForIt again on the finished
    // transaction. A failed download is therefore not reported by this helper, which lets the
    // fault tests use it too.
    Run(*transaction);
    return transaction;
  }

  // Counts the calls the server recorded for one method. A count of zero is how the tests show
  // that a transaction ended before that request was made.
  std::size_t CallsTo(const char* method) const { return server.state().CallsTo(method).size(); }

  // Members are destroyed in reverse order: the connection goes first, then the server it talks
  // to, and the directory with the local files last.
  TempDir dir;
  TestServer server;
  std::unique_ptr<connection::Connection> connection;
};

// The parameter is the file size in bytes.
class RoundTripTest : public FileTransferTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(RoundTripTest, DownloadGivesBackTheUploadedBytes) {
  const std::size_t size = GetParam();
  const std::string content = Content(size);
  const std::string id = InsertFile(content);
  // InsertFile returns an empty id after a failure; going on would only add misleading errors from
  // a download of nothing.
  ASSERT_FALSE(id.empty());

  // Without the last-message mark on the final message (the client never
  // calls WritesDone separately) the server would still be reading.
  const auto streams = server.files().UploadStreams();
  // Fatal, because streams[0] is read next. One stream is expected since the fixture gives each
  // test its own server and this test uploads one file.
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0], ExpectedStream(size));

  const auto local = dir / "download";
  const auto transaction = Download(id, local);
  const TransactionStatus status = transaction->WaitForIt();
  ASSERT_EQ(status.GetCode(), StatusCode::SUCCESS) << status.GetDescription();
  // Read while the transaction and its last handler still exist: the bytes
  // are on disk when the execution reports success.
  EXPECT_TRUE(SameBytes(ReadFile(local), content));

  ASSERT_EQ(transaction->GetResultSet().size(), 1u);
  const entity::Entity& downloaded = transaction->GetResultSet().at(0);
  EXPECT_EQ(downloaded.GetLocalPath(), local);
  // The file descriptor is read by turning the entity's JSON text back into the protobuf message,
  // so this also checks that ToString gives JSON the message type accepts.
  v1::Entity wire;
  ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(downloaded.ToString(), &wire).ok());
  // The size field is signed, hence the cast, which avoids comparing signed with unsigned.
  EXPECT_EQ(wire.file_descriptor().size(), static_cast<std::int64_t>(size));
  ASSERT_EQ(wire.file_descriptor().hashes_size(), 1);
  EXPECT_EQ(wire.file_descriptor().hashes(0).algorithm(), "SHA-256");
  EXPECT_EQ(wire.file_descriptor().hashes(0).value(), Sha256Of(content));
}

// The sizes sit around the chunk boundary: 0 sends the header only, 4095 one short chunk, 4096 one
// full chunk, 4097 a full chunk and a single byte. The last, 3145745 bytes, makes 768 full chunks
// and one of 17 bytes.
INSTANTIATE_TEST_SUITE_P(Sizes, RoundTripTest,
                         ::testing::Values(0, 1, kChunk - 1, kChunk, kChunk + 1,
                                           3 * 1024 * 1024 + 17),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param); });

TEST_F(FileTransferTest, SuccessfulTransfersLogWhatTheyMoved) {
  // Created before the upload so that the records of both directions are caught.
  LogCapture capture;
  const std::string id = InsertFile(Content(5000), "logged");
  const auto local = dir / "logged-download";
  Download(id, local);

  const auto records = capture.RecordsOn(kChannel);
  // Contains looks for one equal record anywhere in the list, so neither the order of the records
  // nor additional ones on the channel matter here.
  EXPECT_THAT(records,
              Contains(CapturedRecord{400, kChannel, "Uploading " + (dir / "logged").string()}));
  EXPECT_THAT(records, Contains(CapturedRecord{400, kChannel,
                                               "UploadRequestHandler finished successfully (" +
                                                   (dir / "logged").string() +
                                                   "): upload complete, 5000 bytes sent"}));
  EXPECT_THAT(records, Contains(CapturedRecord{400, kChannel, "Downloading " + local.string()}));
  EXPECT_THAT(records, Contains(CapturedRecord{400, kChannel,
                                               "DownloadRequestHandler finished successfully (" +
                                                   local.string() +
                                                   "): Download complete, 5000 bytes received."}));
  EXPECT_THAT(records,
              Contains(CapturedRecord{200, kChannel,
                                      "Enter DownloadRequestHandler::handleCallCompleteState"}));
  EXPECT_THAT(records,
              Contains(CapturedRecord{200, kChannel,
                                      "Leave DownloadRequestHandler::handleCallCompleteState"}));
}

TEST_F(FileTransferTest, AMissingLocalFileSendsNothing) {
  const auto local = dir / "vanishing";
  WriteFile(local, "soon gone");
  auto transaction = PrepareInsert(local);
  // Removed after the transaction is built but before it runs, so the error has to come from
  // opening the file during execution and not from building the request.
  std::filesystem::remove(local);

  const TransactionStatus status = Run(*transaction);
  EXPECT_EQ(status.GetCode(), StatusCode::GENERIC_ERROR);
  // The expected text goes through the same factory as a real generic error, so only the part
  // specific to this case is spelled out.
  EXPECT_EQ(status.GetDescription(),
            TransactionStatus::GENERIC_ERROR("Can't open file for reading: " + local.native())
                .GetDescription());
  EXPECT_EQ(CallsTo(testserver::kFileUploadMethod), 0u);
  EXPECT_EQ(CallsTo(testserver::kMultiTransactionMethod), 0u);
}

TEST_F(FileTransferTest, ARejectedRegistrationEndsBeforeTheEntityRequest) {
  FileScenario scenario;
  // The scenario has to be in place before Run, as the registration is made during execution.
  scenario.reject_registration = true;
  server.files().SetScenario(scenario);
  const auto local = dir / "rejected";
  WriteFile(local, "content");
  auto transaction = PrepareInsert(local);

  const TransactionStatus status = Run(*transaction);
  EXPECT_EQ(status.GetCode(), StatusCode::FILE_UPLOAD_ERROR);
  EXPECT_EQ(status.GetDescription(), get_status_description(StatusCode::FILE_UPLOAD_ERROR));
  // Together the three counts show where the transaction stops: the registration reached the
  // server once, and neither the file data nor the entity request followed.
  EXPECT_EQ(CallsTo(testserver::kRegisterFileUploadMethod), 1u);
  EXPECT_EQ(CallsTo(testserver::kFileUploadMethod), 0u);
  EXPECT_EQ(CallsTo(testserver::kMultiTransactionMethod), 0u);
}

TEST_F(FileTransferTest, AnUploadTheServerFailsEndsWithItsCode) {
  server.state().SetFault(testserver::kFileUploadMethod,
                          {grpc::StatusCode::RESOURCE_EXHAUSTED, "quota exceeded"});
  LogCapture capture;
  const auto local = dir / "refused";
  WriteFile(local, Content(10000));
  auto transaction = PrepareInsert(local);

  const TransactionStatus status = Run(*transaction);
  // The description joins the client's standard text for the code with the message the server
  // sent. The log record checked below repeats it after the numeric gRPC code, which is 8 for
  // RESOURCE_EXHAUSTED.
  const std::string description =
      get_status_description(StatusCode::RESOURCE_EXHAUSTED) + " Original message: quota exceeded";
  EXPECT_EQ(status.GetCode(), StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_EQ(status.GetDescription(), description);
  EXPECT_THAT(
      capture.RecordsOn(kChannel),
      Contains(CapturedRecord{600, kChannel,
                              "UploadRequestHandler finished with an error (" + local.string() +
                                  "): Upload aborted with code 8 - " + description}));
  // The entity must not be inserted when its file did not arrive.
  EXPECT_EQ(CallsTo(testserver::kMultiTransactionMethod), 0u);
}

// One way for the local side of a download to fail. Path and error text are functions because the
// temporary directory exists only once the test runs, while the parameters are built before that.
struct LocalFailure {
  std::string name;
  // Number of bytes uploaded first and then requested for download.
  std::size_t size;
  // The download path, given the test's directory.
  std::function<std::filesystem::path(const std::filesystem::path&)> path;
  // The FileIOError text, given the path.
  std::function<std::string(const std::filesystem::path&)> error;
  // The largest file the process may write during the download (SIGXFSZ
  // ignored, so writes fail with EFBIG as on a full disk); none: no limit.
  std::optional<rlim_t> file_size_limit = std::nullopt;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LocalFailure. Without it, failures would show the parameter as raw bytes.
void PrintTo(const LocalFailure& failure, std::ostream* out) { *out << failure.name; }

class DownloadLocalFailureTest : public FileTransferTest,
                                 public ::testing::WithParamInterface<LocalFailure> {};

TEST_P(DownloadLocalFailureTest, EndsInGenericErrorNeverSuccess) {
  const LocalFailure& failure = GetParam();
  const auto local = failure.path(dir.path());
  if (local.parent_path() == "/dev" && !std::filesystem::exists(local)) {
    GTEST_SKIP() << local << " is not available";
  }
  // The upload comes before the limit is lowered. The limit applies to the whole process, so it
  // would also hit the writing of the local source file.
  const std::string id = InsertFile(Content(failure.size));
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process. With the signal ignored, a write beyond the limit returns
  // an error that the download can report.
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  if (failure.file_size_limit) {
    struct rlimit lowered = saved;
    // Only the soft limit is lowered. Lowering the hard limit as well would keep an unprivileged
    // process from raising it again afterwards.
    lowered.rlim_cur = *failure.file_size_limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
  }
  const auto transaction = Download(id, local);

  const TransactionStatus status = transaction->WaitForIt();
  // Limit and signal handler are put back only once the transaction has ended, so the whole
  // download runs under them. Both are process-wide and would otherwise carry over into later
  // tests.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous_handler);
  EXPECT_EQ(status.GetCode(), StatusCode::GENERIC_ERROR);
  EXPECT_EQ(status.GetDescription(),
            TransactionStatus::GENERIC_ERROR(failure.error(local)).GetDescription());
  // The entity itself could be retrieved, yet a failed download leaves no results at all.
  EXPECT_EQ(transaction->GetResultSet().size(), 0u);
}

// A limit of 0 differs from no limit: the file can still be created, but its first byte can't be
// written. In the last case the content is 1048576 bytes and the limit 65536, so the early writes
// succeed and a later one fails in mid-stream.
INSTANTIATE_TEST_SUITE_P(
    Paths, DownloadLocalFailureTest,
    ::testing::Values(
        LocalFailure{
            "MissingDirectory", 10, [](const auto& dir) { return dir / "missing" / "download"; },
            [](const auto& path) { return "Can't open file for writing: " + path.native(); }},
        // Small enough to stay in the stream's buffer until the file is
        // closed: only the flush at the end of the stream can fail. (A full
        // device as the target is refused when the transaction is built.)
        LocalFailure{"FullDiskAtClose", 100, [](const auto& dir) { return dir / "download"; },
                     [](const auto& path) { return "Can't write file: " + path.native(); }, 0},
        LocalFailure{"FullDiskWhileWriting", 1 << 20,
                     [](const auto& dir) { return dir / "download"; },
                     [](const auto& path) { return "Can't write file: " + path.native(); }, 65536}),
    [](const auto& info) { return info.param.name; });

TEST_F(FileTransferTest, AnUnwritableDownloadPathCallsNoDownload) {
  const std::string id = InsertFile("content");
  const auto transaction = Download(id, dir / "missing" / "download");
  EXPECT_EQ(transaction->WaitForIt().GetCode(), StatusCode::GENERIC_ERROR);
  // The local file is opened before the download is requested, so a bad path costs no call to the
  // server.
  EXPECT_EQ(CallsTo(testserver::kFileDownloadMethod), 0u);
}

TEST_F(FileTransferTest, ADownloadReplacesTheWholeExistingFile) {
  const std::string id = InsertFile("short");
  const auto local = dir / "existing";
  // The old file has 12288 bytes and the new content 5. Without truncation the rest of the old
  // bytes would remain after "short" and the comparison would fail.
  WriteFile(local, std::string(3 * kChunk, 'x'));

  const auto transaction = Download(id, local);
  ASSERT_EQ(transaction->WaitForIt().GetCode(), StatusCode::SUCCESS);
  EXPECT_EQ(ReadFile(local), "short");
}

TEST_F(FileTransferTest, DownloadsRunInIdOrder) {
  // Different sizes and seeds make the two files distinguishable, so downloads written to each
  // other's paths would be noticed.
  const std::string first = InsertFile(Content(100, 1), "first");
  const std::string second = InsertFile(Content(200, 2), "second");
  // Ids are compared as strings. The test relies on the first inserted file having the smaller id
  // and stops here if that does not hold.
  ASSERT_LT(first, second);

  auto transaction = connection->CreateTransaction();
  // The larger id is requested first on purpose; otherwise request order and id order would be the
  // same and the test could not tell them apart.
  ASSERT_EQ(transaction->RetrieveAndDownloadFileById(second, (dir / "b").string()),
            StatusCode::GO_ON);
  ASSERT_EQ(transaction->RetrieveAndDownloadFileById(first, (dir / "a").string()),
            StatusCode::GO_ON);
  ASSERT_EQ(Run(*transaction).GetCode(), StatusCode::SUCCESS);

  // The server saw the downloads in ascending id order, although they were requested the other way
  // round.
  EXPECT_EQ(server.files().Downloads(), (std::vector<std::string>{first, second}));
  EXPECT_TRUE(SameBytes(ReadFile(dir / "a"), Content(100, 1)));
  EXPECT_TRUE(SameBytes(ReadFile(dir / "b"), Content(200, 2)));
  ASSERT_EQ(transaction->GetResultSet().size(), 2u);
  // The result set keeps the order of the requests, not that of the downloads: "b" was requested
  // first and stands at index 0.
  EXPECT_EQ(transaction->GetResultSet().at(0).GetLocalPath(), dir / "b");
  EXPECT_EQ(transaction->GetResultSet().at(1).GetLocalPath(), dir / "a");
}

TEST_F(FileTransferTest, AnEntityWithoutDownloadIdIsSkipped) {
  const auto local = dir / "never";
  // Nothing has been inserted in this test, so the id names no entity on the server.
  const auto transaction = Download("999", local);
  const TransactionStatus status = transaction->WaitForIt();
  EXPECT_EQ(status.GetCode(), StatusCode::TRANSACTION_ERROR);
  EXPECT_EQ(CallsTo(testserver::kFileDownloadMethod), 0u);
  EXPECT_FALSE(std::filesystem::exists(local));
  // Unlike after a failed transfer, the result set is kept here: it holds the one entity, which
  // carries the errors explaining the failure.
  ASSERT_EQ(transaction->GetResultSet().size(), 1u);
  EXPECT_GT(transaction->GetResultSet().at(0).GetErrors().size(), 0);
}

TEST_F(FileTransferTest, EmptyChunksAreSkippedWithADebugLine) {
  // 8292 bytes, which in pieces of kChunk is 4096, 4096 and 100. The number of debug lines
  // expected at the end belongs to this size.
  const std::string content = Content(2 * kChunk + 100);
  const std::string id = InsertFile(content);
  FileScenario scenario;
  scenario.empty_chunks = true;
  server.files().SetScenario(scenario);
  // Started after the upload, so only records from the download are counted.
  LogCapture capture;

  const auto local = dir / "download";
  const auto transaction = Download(id, local);
  ASSERT_EQ(transaction->WaitForIt().GetCode(), StatusCode::SUCCESS);
  EXPECT_TRUE(SameBytes(ReadFile(local), content));
  std::size_t empty_chunk_lines = 0;
  // The matching records are counted because Contains would accept a single one; this way a
  // missing or a surplus line fails the test.
  for (const auto& record : capture.RecordsOn(kChannel)) {
    if (record == CapturedRecord{300, kChannel, "Received an empty FileChunk, ignoring"}) {
      ++empty_chunk_lines;
    }
  }
  EXPECT_EQ(empty_chunk_lines, 3u);
}

// One way for the server to spoil a download, with the status the client must end in.
struct StreamFault {
  std::string name;
  // Called after the upload and before the download, so the file is stored normally and only its
  // retrieval meets the fault.
  std::function<void(TestServer&)> arrange;
  StatusCode code;
  // Empty: any description.
  std::string description;
};

void PrintTo(const StreamFault& fault, std::ostream* out) { *out << fault.name; }

class DownloadStreamFaultTest : public FileTransferTest,
                                public ::testing::WithParamInterface<StreamFault> {};

TEST_P(DownloadStreamFaultTest, EndsInAnErrorNotInSuccess) {
  const std::string content = Content(5 * kChunk);
  const std::string id = InsertFile(content);
  GetParam().arrange(server);

  const auto local = dir / "download";
  const auto transaction = Download(id, local);
  const TransactionStatus status = transaction->WaitForIt();
  EXPECT_EQ(status.GetCode(), GetParam().code) << status.GetDescription();
  // Some cases fix only the code, because the text that goes with it is not part of what they
  // check.
  if (!GetParam().description.empty()) {
    EXPECT_EQ(status.GetDescription(), GetParam().description);
  }
  EXPECT_EQ(transaction->GetResultSet().size(), 0u);
  // Neither the file nor a part of it is left.
  EXPECT_FALSE(std::filesystem::exists(local));
}

// The cases cover a message without the expected chunk, a stream that ends early and an error
// status chosen by the server. The first is detected by the client, which reports it as a generic
// error.
INSTANTIATE_TEST_SUITE_P(
    Faults, DownloadStreamFaultTest,
    ::testing::Values(
        StreamFault{"ResponseWithoutChunk",
                    [](TestServer& server) {
                      FileScenario scenario;
                      scenario.response_without_chunk = true;
                      server.files().SetScenario(scenario);
                    },
                    StatusCode::GENERIC_ERROR,
                    TransactionStatus::GENERIC_ERROR("File chunk expected").GetDescription()},
        StreamFault{"BrokenOffPartWay",
                    [](TestServer& server) {
                      FileScenario scenario;
                      // Breaks off after 8192 of the 20480 bytes, so a part of the content has
                      // been sent by then and the check for a leftover file means something.
                      scenario.break_off_after = 2 * kChunk;
                      server.files().SetScenario(scenario);
                    },
                    StatusCode::CANCELLED, ""},
        StreamFault{
            "ChosenCode",
            [](TestServer& server) {
              server.state().SetFault(testserver::kFileDownloadMethod,
                                      {grpc::StatusCode::DATA_LOSS, "disk gone"});
            },
            StatusCode::DATA_LOSS,
            get_status_description(StatusCode::DATA_LOSS) + " Original message: disk gone"}),
    [](const auto& info) { return info.param.name; });

TEST_F(FileTransferTest, CancellingADownloadEndsCancelled) {
  const std::string id = InsertFile(Content(50 * kChunk));
  FileScenario scenario;
  // Slows the stream down so that the cancellation arrives while it is running. With 50 chunks of
  // content, a delay of 100 ms for each adds up to about five seconds.
  scenario.download_chunk_delay = std::chrono::milliseconds(100);
  server.files().SetScenario(scenario);

  auto transaction = connection->CreateTransaction();
  ASSERT_EQ(transaction->RetrieveAndDownloadFileById(id, (dir / "download").string()),
            StatusCode::GO_ON);
  // Started directly and not through Run, which would block until the download had finished.
  ASSERT_EQ(transaction->ExecuteAsynchronously(), StatusCode::EXECUTING);
  // Waits until the server has recorded the download call. Cancelling straight after the start
  // could hit the retrieval of the entity before any download had begun.
  ASSERT_TRUE(tarnwick::testing::WaitUntil(
      [&] { return CallsTo(testserver::kFileDownloadMethod) > 0; }, tarnwick::testing::kWaitBound));
  transaction->Cancel();
  // WaitForIt is still needed after Cancel to obtain the final status.
  EXPECT_EQ(transaction->WaitForIt().GetCode(), StatusCode::CANCELLED);
}

}  // namespace
}  // namespace tarnwick::transaction
