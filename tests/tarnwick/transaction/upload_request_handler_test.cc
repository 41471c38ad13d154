// The size of upload messages as agreed between the server's advertised
// upload settings and the client's chunk size, checked on the wire as the
// test server received it (with the content's checksum as the server
// computed it), and the refusal of files above the server's maximum file
// size.

#include <gmock/gmock.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "checksum.h"
#include "entity_service.h"
#include "file_service.h"
#include "support/file_entities.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "tarnwick/connection.h"
#include "tarnwick/connection_configuration.h"
#include "tarnwick/entity.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction.h"
#include "tarnwick/transaction_status.h"
#include "test_server.h"
#include "voskel/entity/v1/main.grpc.pb.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::transaction {
namespace {

namespace v1 = voskel::entity::v1;

using tarnwick::testing::CapturedRecord;
using tarnwick::testing::LogCapture;
using tarnwick::testing::TempDir;
using tarnwick::testing::WriteFile;
using ::testing::Contains;
using ::testing::HasSubstr;
using testserver::FileScenario;
using testserver::TestServer;
using testserver::UploadMessage;

constexpr std::uint64_t kKiB = 1024;

// The header with the identifier and no data, then data messages of
// `chunk` bytes, the last one shorter.
std::vector<UploadMessage> StreamOf(std::uint64_t size, std::uint64_t chunk) {
  // The header counts as a message of zero bytes. A size of 0 therefore gives the header alone,
  // and 10 bytes in chunks of 4 give the header, 4, 4 and 2.
  std::vector<UploadMessage> messages{{0, true}};
  for (std::uint64_t sent = 0; sent < size; sent += chunk) {
    // The loop condition keeps sent below size, so the unsigned subtraction cannot wrap.
    messages.push_back({static_cast<std::uint32_t>(std::min(chunk, size - sent)), false});
  }
  return messages;
}

// Hex digest of the local content, to be compared with the checksum that Run reads back from the
// server.
std::string Sha256Of(const std::string& content) {
  testserver::Sha256 hash;
  hash.Update(content);
  return hash.HexDigest();
}

// Uploads a file to a test server and keeps what is needed to judge the result. WriteContent
// records the bytes in content, and Run records the server's checksum in stored_sha256. Both
// describe the latest upload only, so compare them before starting another.
class UploadChunkSizeTest : public ::testing::Test {
 protected:
  // The server must be running before Upload asks for its port.
  void SetUp() override { server.Start(); }

  // Uploads `size` bytes as a new file entity over a connection whose
  // client chunk size is `client_chunk_size`; returns the final status.
  TransactionStatus Upload(std::uint64_t size,
                           std::uint64_t client_chunk_size =
                               configuration::ConnectionConfiguration::kDefaultUploadChunkSize) {
    // Every upload gets a connection of its own, so the client chunk size of one case cannot carry
    // over to the next.
    configuration::InsecureConnectionConfiguration configuration("127.0.0.1", server.port());
    configuration.SetUploadChunkSize(client_chunk_size);
    connection::Connection connection(configuration);
    auto transaction = tarnwick::testing::PrepareFileInsertion(
        connection, WriteContent(static_cast<std::size_t>(size)));
    // Transaction and connection end with this method, so Run has to take everything it needs from
    // the result set before it returns.
    return Run(*transaction);
  }

  // Writes the file to upload; its content goes to `content`.
  std::filesystem::path WriteContent(std::size_t size) {
    const auto local = dir / "upload";
    content = tarnwick::testing::RandomContent(size, 7);
    WriteFile(local, content);
    return local;
  }

  // Executes the transaction; the server's checksum of the inserted file
  // goes to `stored_sha256`.
  TransactionStatus Run(Transaction& transaction) {
    // An EXPECT and not an ASSERT, because gtest's fatal assertions return without a value and
    // cannot be used in a method that returns a status.
    EXPECT_EQ(transaction.ExecuteAsynchronously(), StatusCode::EXECUTING);
    const TransactionStatus status = transaction.WaitForIt();
    // Cleared first so that the checksum of an earlier upload cannot make a later, failed one look
    // right.
    stored_sha256.clear();
    if (status.GetCode() == StatusCode::SUCCESS && transaction.GetResultSet().size() == 1) {
      // The checksum is reached by registering a download for the id of the inserted entity. If
      // any step finds nothing, stored_sha256 stays empty and cannot equal a digest.
      const auto download =
          server.files().RegisterDownload(transaction.GetResultSet().at(0).GetId());
      const auto stored = download ? server.files().FindDownload(*download) : std::nullopt;
      if (stored) {
        stored_sha256 = stored->sha256;
      }
    }
    return status;
  }

  TempDir dir;
  TestServer server;
  std::string content;
  std::string stored_sha256;
};

// Runs one upload for each pairing of server and client settings and compares the complete message
// stream, not just the total, with the one StreamOf predicts.
TEST_F(UploadChunkSizeTest, MessagesAreTheSmallerOfTheAdvertisedAndTheClientSize) {
  struct Case {
    const char* name;
    bool advertised;              // upload settings present at all
    std::int64_t max_chunk_size;  // advertised, 0: field unset
    std::uint64_t client_chunk_size;
    std::uint64_t expected_chunk;
  };
  // With a maximum advertised, the expected chunk is the smaller of the two sizes: 32 KiB against
  // 64 KiB gives 32 KiB. With the field unset or no settings at all, 4096 bytes are expected
  // although the client allows 64 KiB.
  const Case cases[] = {
      {"test server default", true, 4096, 64 * kKiB, 4096},
      {"server allows more than the client", true, 1024 * kKiB, 64 * kKiB, 64 * kKiB},
      {"larger client setting", true, 1024 * kKiB, 256 * kKiB, 256 * kKiB},
      {"server allows less than the client", true, 32 * kKiB, 64 * kKiB, 32 * kKiB},
      {"small client setting", true, 1024 * kKiB, 1000, 1000},
      {"messages larger than the client reads at once", true, 4096 * kKiB, 512 * kKiB, 512 * kKiB},
      {"no maximum advertised", true, 0, 64 * kKiB, 4096},
      {"no upload settings", false, 0, 64 * kKiB, 4096},
  };
  // Full chunks of every size and a shorter last one.
  const std::uint64_t size = 3 * 256 * kKiB + 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileScenario scenario;
    scenario.advertise_upload_settings = c.advertised;
    scenario.max_chunk_size = c.max_chunk_size;
    server.files().SetScenario(scenario);
    // The server keeps the streams of earlier cases, so each case checks that exactly one was
    // added and reads the last.
    const std::size_t streams_before = server.files().UploadStreams().size();

    const TransactionStatus status = Upload(size, c.client_chunk_size);
    ASSERT_EQ(status.GetCode(), StatusCode::SUCCESS) << status.GetDescription();
    const auto streams = server.files().UploadStreams();
    ASSERT_EQ(streams.size(), streams_before + 1);
    const std::vector<UploadMessage>& received = streams.back();
    // The 786437 bytes split differently in each case: chunks of 256 KiB give three full messages
    // and one of 5 bytes, chunks of 1000 give 786 full ones and one of 437. The header comes on
    // top.
    const std::vector<UploadMessage> expected = StreamOf(size, c.expected_chunk);
    // Comparing the counts separately reports a wrong number of messages as two plain figures,
    // next to the long dump of both streams.
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_EQ(received, expected);
    EXPECT_EQ(stored_sha256, Sha256Of(content));
  }
}

// Builds the transaction without a Connection, so no connection configuration supplies a chunk
// size. The stream must still match the 4096-byte one that the server's default settings produce.
TEST_F(UploadChunkSizeTest, ATransactionMadeFromStubsAloneSendsTheSameMessages) {
  const auto channel = grpc::CreateChannel(server.address(), grpc::InsecureChannelCredentials());
  Transaction transaction(std::make_shared<v1::EntityTransactionService::Stub>(channel),
                          std::make_shared<v1::FileTransmissionService::Stub>(channel));
  const std::uint64_t size = 3 * 256 * kKiB + 5;
  entity::Entity file;
  file.SetRole(entity::Role::FILE);
  file.SetName("data");
  file.SetFilePath("/stored/data.bin");
  // WriteContent runs first, as the argument, so the file exists by the time its path is handed to
  // the entity.
  ASSERT_EQ(file.SetLocalPath(WriteContent(size)), StatusCode::SUCCESS);
  ASSERT_EQ(transaction.InsertEntity(&file), StatusCode::GO_ON);

  const TransactionStatus status = Run(transaction);
  ASSERT_EQ(status.GetCode(), StatusCode::SUCCESS) << status.GetDescription();
  const auto streams = server.files().UploadStreams();
  ASSERT_EQ(streams.size(), 1u);
  // The fixture is new for each test, so this upload's stream is the first and only one.
  EXPECT_EQ(streams[0], StreamOf(size, 4096));
  EXPECT_EQ(stored_sha256, Sha256Of(content));
}

// Checks both sides of the limit with the same server: 10001 bytes are refused and 10000 accepted,
// so the maximum itself is still allowed.
TEST_F(UploadChunkSizeTest, AFileAboveTheAdvertisedMaximumIsRefusedBeforeAnyByteIsSent) {
  FileScenario scenario;
  scenario.max_file_size = 10000;
  server.files().SetScenario(scenario);
  LogCapture capture;

  const TransactionStatus refused = Upload(10001);
  EXPECT_EQ(refused.GetCode(), StatusCode::FILE_UPLOAD_ERROR);
  const std::string text = "The file " + (dir / "upload").string() +
                           " has 10001 bytes, more than the server's maximum file size of "
                           "10000 bytes.";
  EXPECT_EQ(refused.GetDescription(),
            get_status_description(StatusCode::FILE_UPLOAD_ERROR) + " Original error: " + text);
  EXPECT_THAT(capture.RecordsOn("tarnwick::transaction"),
              Contains(CapturedRecord{600, "tarnwick::transaction", text}));
  // Neither the upload nor the entity transaction has reached the server, so a refused file leaves
  // no entity behind without its content.
  EXPECT_EQ(server.state().CallsTo(testserver::kFileUploadMethod).size(), 0u);
  EXPECT_EQ(server.state().CallsTo(testserver::kMultiTransactionMethod).size(), 0u);

  // A file of exactly the maximum goes through.
  const TransactionStatus accepted = Upload(10000);
  EXPECT_EQ(accepted.GetCode(), StatusCode::SUCCESS) << accepted.GetDescription();
  // Still one call in total: the accepted file's. The refused attempt added none.
  EXPECT_EQ(server.state().CallsTo(testserver::kFileUploadMethod).size(), 1u);
}

TEST_F(UploadChunkSizeTest, NoAdvertisedMaximumFileSizeRefusesNothing) {
  FileScenario scenario;
  scenario.advertise_upload_settings = false;
  server.files().SetScenario(scenario);
  // 100 KiB is 102400 bytes, well above the 10000 used as the limit in the previous test, whose
  // scenario ended with its own server.
  const TransactionStatus status = Upload(100 * kKiB);
  EXPECT_EQ(status.GetCode(), StatusCode::SUCCESS) << status.GetDescription();
}

}  // namespace
}  // namespace tarnwick::transaction
