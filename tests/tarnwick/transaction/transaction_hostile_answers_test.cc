// Answers a server must not be able to pass off as success: responses that
// do not parse, download streams with unreadable messages, downloads the
// server does not make possible. Every case ends in an error code, never in
// SUCCESS, and every wait is bounded.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ctarnwick.h"
#include "support/entity_server.h"
#include "support/file_entities.h"
#include "support/hostile_server.h"
#include "support/temp_dir.h"
#include "tarnwick/connection.h"
#include "tarnwick/connection_configuration.h"
#include "tarnwick/entity.h"
#include "tarnwick/exceptions.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick {
namespace {

namespace v1 = voskel::entity::v1;
using testing::HostileServer;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using transaction::Transaction;

// Runs the transaction and returns its final code; a transaction that has
// not ended after 20 s is cancelled and reported as a failure of the test.
StatusCode RunBounded(Transaction& transaction) {
  EXPECT_EQ(transaction.ExecuteAsynchronously(), StatusCode::EXECUTING);
  auto end = std::async(std::launch::async, [&] { return transaction.WaitForIt().GetCode(); });
  if (end.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the transaction did not end";
    transaction.Cancel();
  }
  return end.get();
}

std::string FindAnswer(int entities) {
  v1::MultiTransactionResponse response;
  auto* result = response.add_responses()->mutable_retrieve_response()->mutable_find_result();
  for (int i = 0; i < entities; ++i) {
    auto* entity = result->add_result_set()->mutable_entity();
    entity->set_id(std::to_string(100 + i));
    entity->set_name("entity number " + std::to_string(i));
  }
  return response.SerializeAsString();
}

// The answer to a retrieval of the file entity `id` with a download.
std::string FileAnswer(const std::string& id, bool with_download_id, std::int64_t size = 30) {
  v1::MultiTransactionResponse response;
  auto* entity_response =
      response.add_responses()->mutable_retrieve_response()->mutable_entity_response();
  auto* entity = entity_response->mutable_entity();
  entity->set_id(id);
  entity->set_name("file");
  entity->set_role(v1::ENTITY_ROLE_FILE);
  entity->mutable_file_descriptor()->set_entity_id(id);
  entity->mutable_file_descriptor()->set_path("/stored/file.bin");
  entity->mutable_file_descriptor()->set_size(size);
  if (with_download_id) {
    entity_response->mutable_download_id()->set_registration_id("download-1");
    entity_response->mutable_download_id()->set_file_id(id);
  }
  return response.SerializeAsString();
}

std::string Chunk(const std::string& data) {
  v1::FileDownloadResponse message;
  message.set_status(v1::TRANSMISSION_STATUS_GO_ON);
  message.mutable_chunk()->set_data(data);
  return message.SerializeAsString();
}

// Bytes that are no message: a varint that never ends.
const std::string kGarbage = "\xff\xff\xff\xff\xff\xff";

class HostileAnswerTest : public ::testing::Test {
 protected:
  HostileAnswerTest()
      : connection(configuration::InsecureConnectionConfiguration("127.0.0.1", server.port())) {}

  HostileServer server;
  connection::Connection connection;
  TempDir dir;
};

TEST_F(HostileAnswerTest, AnAnswerThatDoesNotParseIsAnErrorNeverSuccess) {
  std::string invalid_utf8 = FindAnswer(1);
  {
    v1::MultiTransactionResponse response;
    ASSERT_TRUE(response.ParseFromString(invalid_utf8));
    // Written without the serializer's check.
    const std::string name =
        response.responses(0).retrieve_response().find_result().result_set(0).entity().name();
    invalid_utf8.replace(invalid_utf8.find(name), 2, "\xc3\x28");
  }
  const std::string whole = FindAnswer(20);
  const struct {
    const char* name;
    std::string answer;
  } answers[] = {
      {"garbage", kGarbage},
      {"truncated", whole.substr(0, whole.size() / 2)},
      {"invalid UTF-8", invalid_utf8},
  };
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.name);
    server.SetMultiTransactionAnswer(answer.answer);
    auto find = connection.CreateTransaction();
    find->Query("FIND entity");
    EXPECT_EQ(RunBounded(*find), StatusCode::INTERNAL);
    EXPECT_THAT(find->GetStatus().GetDescription(),
                ::testing::HasSubstr("The server's answer could not be read"));
    EXPECT_EQ(find->GetResultSet().size(), 0u);

    entity::Entity record;
    record.SetRole(entity::Role::RECORD);
    record.SetName("r");
    auto insertion = connection.CreateTransaction();
    insertion->InsertEntity(&record);
    EXPECT_EQ(RunBounded(*insertion), StatusCode::INTERNAL);
    EXPECT_EQ(insertion->GetResultSet().size(), 0u);
  }
  // The server itself is fine: a well-formed answer is read.
  server.SetMultiTransactionAnswer(FindAnswer(3));
  auto find = connection.CreateTransaction();
  find->Query("FIND entity");
  EXPECT_EQ(RunBounded(*find), StatusCode::SUCCESS);
  EXPECT_EQ(find->GetResultSet().size(), 3u);
}

TEST_F(HostileAnswerTest, AnUnreadableMessageInADownloadFailsItAndLeavesTheFile) {
  const struct {
    const char* name;
    std::vector<std::string> messages;
  } streams[] = {
      {"followed by more messages",
       {Chunk("0123456789"), kGarbage, Chunk("abcdefghij"), Chunk("ABCDEFGHIJ")}},
      {"as the last message", {Chunk("0123456789"), kGarbage}},
      {"two in a row", {Chunk("0123456789"), kGarbage, kGarbage, Chunk("abcdefghij")}},
      {"in place of every message", {kGarbage, kGarbage, kGarbage}},
  };
  server.SetMultiTransactionAnswer(FileAnswer("42", true));
  const auto target = dir / "existing.bin";
  for (const auto& stream : streams) {
    SCOPED_TRACE(stream.name);
    WriteFile(target, "the old content");
    server.SetDownloadMessages(stream.messages);
    auto download = connection.CreateTransaction();
    download->RetrieveAndDownloadFileById("42", target.string());
    EXPECT_EQ(RunBounded(*download), StatusCode::FILE_DOWNLOAD_ERROR)
        << download->GetStatus().GetDescription();
    EXPECT_EQ(ReadFile(target), "the old content");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
  }
  // The same answer with a complete stream is a success.
  server.SetDownloadMessages({Chunk("0123456789"), Chunk("abcdefghij"), Chunk("ABCDEFGHIJ")});
  auto download = connection.CreateTransaction();
  download->RetrieveAndDownloadFileById("42", target.string());
  EXPECT_EQ(RunBounded(*download), StatusCode::SUCCESS);
  EXPECT_EQ(ReadFile(target), "0123456789abcdefghijABCDEFGHIJ");
}

// A file whose size the server does not declare is held to
// max_download_size: one byte more stops the download, and the target stays
// as it was.
TEST_F(HostileAnswerTest, AnUndeclaredSizeIsBoundedByMaxDownloadSize) {
  server.SetMultiTransactionAnswer(FileAnswer("42", true, /*size=*/0));
  server.SetDownloadMessages({Chunk("0123456789"), Chunk("abcdefghij"), Chunk("ABCDEFGHIJ")});
  const auto target = dir / "bounded.bin";
  const struct {
    std::optional<std::uint64_t> bound;
    StatusCode expected;
  } cases[] = {
      {std::nullopt, StatusCode::SUCCESS},
      {30, StatusCode::SUCCESS},
      {29, StatusCode::FILE_DOWNLOAD_ERROR},
      {5, StatusCode::FILE_DOWNLOAD_ERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bound ? std::to_string(*c.bound) : "none");
    WriteFile(target, "the old content");
    configuration::InsecureConnectionConfiguration configuration("127.0.0.1", server.port());
    configuration.SetMaxDownloadSize(c.bound);
    const connection::Connection bounded(configuration);
    auto download = bounded.CreateTransaction();
    EXPECT_EQ(download->GetMaxDownloadSize(), c.bound);
    download->RetrieveAndDownloadFileById("42", target.string());
    ASSERT_EQ(RunBounded(*download), c.expected) << download->GetStatus().GetDescription();
    if (c.expected == StatusCode::SUCCESS) {
      EXPECT_EQ(ReadFile(target), "0123456789abcdefghijABCDEFGHIJ");
    } else {
      EXPECT_THAT(download->GetStatus().GetDescription(),
                  ::testing::HasSubstr("the server declared no size and sent more than "
                                       "max_download_size (" +
                                       std::to_string(*c.bound) + " bytes)"));
      EXPECT_EQ(ReadFile(target), "the old content");
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
  }
  // A declared size is held to itself, not to the bound.
  server.SetMultiTransactionAnswer(FileAnswer("42", true, /*size=*/30));
  configuration::InsecureConnectionConfiguration configuration("127.0.0.1", server.port());
  configuration.SetMaxDownloadSize(5);
  const connection::Connection bounded(configuration);
  auto download = bounded.CreateTransaction();
  download->RetrieveAndDownloadFileById("42", target.string());
  EXPECT_EQ(RunBounded(*download), StatusCode::SUCCESS) << download->GetStatus().GetDescription();
  EXPECT_THROW(configuration.SetMaxDownloadSize(0), exceptions::ConnectionConfigurationError);
  EXPECT_EQ(download->SetMaxDownloadSize(0), StatusCode::INVALID_ARGUMENT);
}

TEST_F(HostileAnswerTest, ADownloadTheServerDoesNotMakePossibleIsAFailure) {
  const auto target = dir / "existing.bin";
  const struct {
    const char* name;
    std::string answer;
  } answers[] = {
      {"no download id and no error", FileAnswer("42", false)},
  };
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.name);
    WriteFile(target, "the old content");
    server.SetMultiTransactionAnswer(answer.answer);
    server.SetDownloadMessages({Chunk("0123456789")});
    auto download = connection.CreateTransaction();
    download->RetrieveAndDownloadFileById("42", target.string());
    EXPECT_EQ(RunBounded(*download), StatusCode::FILE_DOWNLOAD_ERROR);
    const std::string description = download->GetStatus().GetDescription();
    EXPECT_THAT(description, ::testing::HasSubstr("no download for the file entity 42"));
    EXPECT_THAT(description, ::testing::HasSubstr(target.string()));
    // The entity is there, but names no local file: none was downloaded.
    ASSERT_EQ(download->GetResultSet().size(), 1u);
    EXPECT_TRUE(download->GetResultSet().at(0).GetLocalPath().empty());
    EXPECT_EQ(ReadFile(target), "the old content");
  }
}

// The download id of another entity answers no sub-request of this
// transaction: the answer is refused whole, and nothing is downloaded.
TEST_F(HostileAnswerTest, TheDownloadOfAnotherEntityIsRefused) {
  const auto target = dir / "existing.bin";
  WriteFile(target, "the old content");
  server.SetMultiTransactionAnswer(FileAnswer("43", true));
  server.SetDownloadMessages({Chunk("0123456789")});
  auto download = connection.CreateTransaction();
  download->RetrieveAndDownloadFileById("42", target.string());
  EXPECT_EQ(RunBounded(*download), StatusCode::INTERNAL);
  EXPECT_THAT(download->GetStatus().GetDescription(),
              ::testing::HasSubstr("sub-response 1 is a retrieved entity naming entity 43, but "
                                   "sub-request 1 is a retrieval of entity 42"));
  EXPECT_EQ(download->GetResultSet().size(), 0u);
  EXPECT_EQ(ReadFile(target), "the old content");
}

TEST_F(HostileAnswerTest, ALocalNameLongerThanTheSystemAllowsEndsTheExecution) {
  // Without a download id the name is never used for a file; it must not
  // escape the execution either.
  server.SetMultiTransactionAnswer(FileAnswer("42", false));
  const auto target = dir / std::string(300, 'n');
  auto download = connection.CreateTransaction();
  download->RetrieveAndDownloadFileById("42", target.string());
  const StatusCode code = RunBounded(*download);
  EXPECT_GT(code, 0);
  EXPECT_NE(code, StatusCode::EXECUTING);
}

// An exception inside the execution (here: the local file cannot be
// created, its name being longer than the system allows) ends it with
// GENERIC_ERROR and the exception's text; Execute throws it, and the C
// interface returns it.
TEST(ExecutionFailure, EndsInGenericErrorThatExecuteThrowsAndCReturns) {
  testing::EntityServer server;
  TempDir dir;
  WriteFile(dir / "upload", "content");
  auto insertion = testing::PrepareFileInsertion(*server.connection(), dir / "upload");
  insertion->Execute();
  const std::string id = insertion->GetResultSet().at(0).GetId();
  const auto target = dir / std::string(300, 'n');

  auto download = server.NewTransaction();
  download->RetrieveAndDownloadFileById(id, target.string());
  try {
    download->Execute();
    ADD_FAILURE() << "Execute did not throw";
  } catch (const exceptions::Exception& error) {
    EXPECT_EQ(error.GetCode(), StatusCode::GENERIC_ERROR);
    EXPECT_THAT(error.what(), ::testing::HasSubstr(target.string()));
  }

  tarnwick_connection_connection connection = {server.connection().get(), false};
  tarnwick_transaction_transaction transaction = {nullptr, false};
  ASSERT_EQ(tarnwick_connection_connection_create_transaction(&connection, &transaction), 0);
  ASSERT_EQ(tarnwick_transaction_transaction_retrieve_and_download_file_by_id(
                &transaction, id.c_str(), target.c_str()),
            -3);
  EXPECT_EQ(tarnwick_transaction_transaction_execute(&transaction), 21);
  tarnwick_transaction_delete_transaction(&transaction);
}

}  // namespace
}  // namespace tarnwick
