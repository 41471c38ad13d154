// A MultiTransaction answer that does not answer what was asked (fewer,
// more, reordered, wrongly typed sub-responses, another entity, none) ends
// the transaction in INTERNAL (13) with a text saying what did not match;
// nothing of it reaches the result set and no download starts. Every case
// runs against a real server on loopback that sends the answer given.

#include "tarnwick/transaction/answer_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "support/hostile_server.h"
#include "support/temp_dir.h"
#include "tarnwick/connection.h"
#include "tarnwick/connection_configuration.h"
#include "tarnwick/entity.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::transaction {
namespace {

namespace v1 = voskel::entity::v1;
using testing::HostileServer;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Sub-responses, written with the wire types.
void Retrieved(v1::MultiTransactionResponse* response, const std::string& id) {
  // Each of these helpers appends one sub-response, so the order of the calls is the order in the
  // answer, and that order is what gets matched against the requests.
  response->add_responses()
      ->mutable_retrieve_response()
      ->mutable_entity_response()
      ->mutable_entity()
      ->set_id(id);
}
// The id is fixed because a query names no entity that the result could be compared with.
void Found(v1::MultiTransactionResponse* response) {
  response->add_responses()
      ->mutable_retrieve_response()
      ->mutable_find_result()
      ->add_result_set()
      ->mutable_entity()
      ->set_id("100");
}
// A count is the other valid answer to a query besides a find result; the MatchingCount case
// relies on it.
void Counted(v1::MultiTransactionResponse* response) {
  response->add_responses()->mutable_retrieve_response()->set_count_result(3);
}
// For an insertion any id will do, as the new entity has none when it is sent. For updates and
// deletions the id must be the one asked for.
void Inserted(v1::MultiTransactionResponse* response, const std::string& id) {
  response->add_responses()->mutable_insert_response()->mutable_id_response()->set_id(id);
}
void Updated(v1::MultiTransactionResponse* response, const std::string& id) {
  response->add_responses()->mutable_update_response()->mutable_id_response()->set_id(id);
}
void Deleted(v1::MultiTransactionResponse* response, const std::string& id) {
  response->add_responses()->mutable_delete_response()->mutable_id_response()->set_id(id);
}

enum class Asked {
  // RetrieveById("1"), RetrieveById("2")
  kTwoRetrievals,
  // RetrieveById("1"), Query("FIND x")
  kRetrievalAndQuery,
  // DeleteById("5"), InsertEntity, UpdateEntity(id "6")
  kWrites,
};

// `answer` fills an empty response through the helpers above. `mismatch` holds only the part of
// the error text that differs between cases; the test adds the fixed text around it and the final
// full stop.
struct AnswerCase {
  const char* name;
  Asked asked;
  std::function<void(v1::MultiTransactionResponse*)> answer;
  // Empty: the answer matches and the transaction succeeds.
  std::string mismatch;
};

class AnswerCheckTest : public ::testing::TestWithParam<AnswerCase> {
 protected:
  // Reads server.port(), so the server must already be constructed. Members are built in the order
  // of their declaration, whatever the initializer list says.
  AnswerCheckTest()
      : connection(configuration::InsecureConnectionConfiguration("127.0.0.1", server.port())) {}

  // Only queues the sub-requests. Their order here gives the numbers in the expected texts,
  // counted from 1: in kWrites the deletion is 1, the insertion 2 and the update 3.
  std::unique_ptr<Transaction> Build(Asked asked) {
    auto transaction = connection.CreateTransaction();
    transaction->SetTimeout(std::chrono::seconds(20));
    switch (asked) {
      case Asked::kTwoRetrievals:
        transaction->RetrieveById("1");
        transaction->RetrieveById("2");
        break;
      case Asked::kRetrievalAndQuery:
        transaction->RetrieveById("1");
        transaction->Query("FIND x");
        break;
      case Asked::kWrites: {
        transaction->DeleteById("5");
        entity::Entity record;
        record.SetRole(entity::Role::RECORD);
        record.SetName("r");
        transaction->InsertEntity(&record);
        // An update needs an entity that has an id. Building it from a wire message gives it one,
        // as if it had been retrieved before.
        v1::Entity message;
        message.set_id("6");
        entity::Entity retrieved(&message);
        transaction->UpdateEntity(&retrieved);
        break;
      }
    }
    return transaction;
  }

  // Keep the server above the connection: the connection's initializer needs its port, and in
  // reverse order of destruction the connection goes first, while the server still exists.
  HostileServer server;
  connection::Connection connection;
};

TEST_P(AnswerCheckTest, EndsInInternalErrorSayingWhatDidNotMatch) {
  const AnswerCase& c = GetParam();
  v1::MultiTransactionResponse answer;
  c.answer(&answer);
  server.SetMultiTransactionAnswer(answer.SerializeAsString());
  auto transaction = Build(c.asked);
  // Starting succeeds for the mismatched cases too; the error shows only in the status that
  // WaitForIt returns once the answer has arrived.
  ASSERT_EQ(transaction->ExecuteAsynchronously(), StatusCode::EXECUTING);
  const TransactionStatus status = transaction->WaitForIt();
  if (c.mismatch.empty()) {
    EXPECT_EQ(status.GetCode(), StatusCode::SUCCESS) << status.GetDescription();
    return;
  }
  EXPECT_EQ(status.GetCode(), StatusCode::INTERNAL) << status.GetDescription();
  // Compares the whole text, not a part of it. For the Fewer case it ends in "does not match the
  // request: 1 sub-response for 2 sub-requests."
  EXPECT_EQ(status.GetDescription(),
            get_status_description(StatusCode::INTERNAL) +
                " Original error: The server's answer does not match the request: " + c.mismatch +
                ".");
  // Holds also when the leading sub-responses matched, as in WrongKind, where the first two are
  // right: the answer is taken whole or not at all.
  EXPECT_EQ(transaction->GetResultSet().size(), 0u);
}

// The cases pin down what is reported. A wrong number of sub-responses is told by the two counts
// alone, without naming a position. With equal counts the first position that does not fit is
// named, and only that one. The id of the sub-response appears when its kind is right but its
// entity is not.
INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerCheckTest,
    ::testing::Values(
        AnswerCase{"Matching", Asked::kTwoRetrievals,
                   [](auto* r) {
                     Retrieved(r, "1");
                     Retrieved(r, "2");
                   },
                   ""},
        AnswerCase{"MatchingWrites", Asked::kWrites,
                   [](auto* r) {
                     Deleted(r, "5");
                     // No request mentions 77, and the answer still matches.
                     Inserted(r, "77");
                     Updated(r, "6");
                   },
                   ""},
        AnswerCase{"MatchingCount", Asked::kRetrievalAndQuery,
                   [](auto* r) {
                     Retrieved(r, "1");
                     Counted(r);
                   },
                   ""},
        AnswerCase{"Fewer", Asked::kTwoRetrievals, [](auto* r) { Retrieved(r, "1"); },
                   "1 sub-response for 2 sub-requests"},
        AnswerCase{"More", Asked::kTwoRetrievals,
                   [](auto* r) {
                     Retrieved(r, "1");
                     Retrieved(r, "2");
                     Retrieved(r, "3");
                   },
                   "3 sub-responses for 2 sub-requests"},
        AnswerCase{"None", Asked::kWrites, [](auto*) {}, "0 sub-responses for 3 sub-requests"},
        AnswerCase{"ReorderedSameKind", Asked::kTwoRetrievals,
                   [](auto* r) {
                     // Number and kinds are right here, so the ids alone give the swap away.
                     Retrieved(r, "2");
                     Retrieved(r, "1");
                   },
                   "sub-response 1 is a retrieved entity naming entity 2, but sub-request 1 is a "
                   "retrieval of entity 1"},
        AnswerCase{"ReorderedKinds", Asked::kRetrievalAndQuery,
                   [](auto* r) {
                     // Both positions are wrong, but the expected text speaks of the first only.
                     Found(r);
                     Retrieved(r, "1");
                   },
                   "sub-response 1 is a find result, but sub-request 1 is a retrieval of entity 1"},
        AnswerCase{"ReorderedWrites", Asked::kWrites,
                   [](auto* r) {
                     Inserted(r, "77");
                     Deleted(r, "5");
                     Updated(r, "6");
                   },
                   "sub-response 1 is an insertion's answer, but sub-request 1 is a deletion of "
                   "entity 5"},
        AnswerCase{"WrongKind", Asked::kWrites,
                   [](auto* r) {
                     Deleted(r, "5");
                     Inserted(r, "77");
                     Inserted(r, "78");
                   },
                   "sub-response 3 is an insertion's answer, but sub-request 3 is an update of "
                   "entity 6"},
        AnswerCase{"EntityForAQuery", Asked::kRetrievalAndQuery,
                   [](auto* r) {
                     // The second sub-response has the wrong kind for a query, so the text leaves
                     // out its id 100.
                     Retrieved(r, "1");
                     Retrieved(r, "100");
                   },
                   "sub-response 2 is a retrieved entity, but sub-request 2 is a query"},
        AnswerCase{"AnotherEntityDeleted", Asked::kWrites,
                   [](auto* r) {
                     Deleted(r, "9");
                     Inserted(r, "77");
                     Updated(r, "6");
                   },
                   "sub-response 1 is a deletion's answer naming entity 9, but sub-request 1 is a "
                   "deletion of entity 5"},
        AnswerCase{"NoCase", Asked::kTwoRetrievals,
                   [](auto* r) {
                     Retrieved(r, "1");
                     // Adds a sub-response with none of its alternatives set. It still counts, so
                     // the numbers agree at 2 and the fault must be found in the kind.
                     r->add_responses();
                   },
                   "sub-response 2 is an empty sub-response, but sub-request 2 is a retrieval of "
                   "entity 2"}),
    [](const auto& info) { return std::string(info.param.name); });

// A mismatched answer starts no download: the target stays as it was.
TEST(AnswerCheckDownloads, AMismatchedAnswerStartsNoDownload) {
  HostileServer server;
  TempDir dir;
  const auto target = dir / "kept.bin";
  WriteFile(target, "the old content");
  v1::MultiTransactionResponse answer;
  // Taken alone this sub-response is a full answer to the request, download id included. Only the
  // surplus one after it spoils the answer, so a download begun before the whole answer was
  // checked would show up here.
  auto* entity_response =
      answer.add_responses()->mutable_retrieve_response()->mutable_entity_response();
  entity_response->mutable_entity()->set_id("42");
  entity_response->mutable_download_id()->set_file_id("42");
  Retrieved(&answer, "43");  // one more than asked
  server.SetMultiTransactionAnswer(answer.SerializeAsString());
  v1::FileDownloadResponse chunk;
  chunk.mutable_chunk()->set_data("new");
  // The server has content ready, so a download started by mistake would replace the old text
  // instead of merely failing.
  server.SetDownloadMessages({chunk.SerializeAsString()});
  const connection::Connection connection(
      configuration::InsecureConnectionConfiguration("127.0.0.1", server.port()));
  auto download = connection.CreateTransaction();
  download->SetTimeout(std::chrono::seconds(20));
  download->RetrieveAndDownloadFileById("42", target.string());
  ASSERT_EQ(download->ExecuteAsynchronously(), StatusCode::EXECUTING);
  EXPECT_EQ(download->WaitForIt().GetCode(), StatusCode::INTERNAL);
  // Unchanged content also rules out that the file was opened and emptied without a chunk being
  // written.
  EXPECT_EQ(ReadFile(target), "the old content");
}

TEST(CheckAnswer, AnErrorWithoutIdStillAnswersItsRequest) {
  // Calls the check directly, without a server. A returned value means a mismatch and an empty
  // optional means the answer fits.
  v1::MultiTransactionRequest request;
  request.add_requests()->mutable_retrieve_request()->set_id("42");
  v1::MultiTransactionResponse response;
  // The entity response exists but names no entity, which for a retrieval of entity 42 is a
  // mismatch as long as no error explains it.
  auto* missing = response.add_responses()->mutable_retrieve_response()->mutable_entity_response();
  EXPECT_TRUE(CheckAnswer(request, response).has_value());
  // `missing` points into `response`, so the second check sees the same answer with an error
  // added. A failed retrieval may come back without an id and must reach the caller as that error,
  // not as a mismatch.
  missing->add_errors()->set_description("Entity does not exist.");
  EXPECT_FALSE(CheckAnswer(request, response).has_value());
}

}  // namespace
}  // namespace tarnwick::transaction
