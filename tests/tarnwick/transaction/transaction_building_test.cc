/*
 * Checks which operations a Transaction accepts while it is being built, and how
 * add_entity_to_request writes an entity into a request. The first operation settles whether the
 * transaction reads or writes, and operations of the other sort are then refused with a code and
 * one error line, leaving the status alone. An unsuitable status is checked before that and
 * refused without a log line. Small functions with a common signature wrap the operations, so that
 * a table of cases can combine them. The last tests cover file ids and the link between a request
 * and its list of files to upload.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "tarnwick/entity.h"
#include "tarnwick/exceptions.h"
#include "tarnwick/logging.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction.h"
#include "tarnwick/transaction/request_building.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::transaction {
namespace {

namespace v1 = voskel::entity::v1;

using entity::Entity;
using tarnwick::testing::CapturedRecord;
using tarnwick::testing::LogCapture;
using tarnwick::testing::TempDir;
using tarnwick::testing::WriteFile;
using ::testing::ElementsAre;

constexpr char kChannel[] = "tarnwick::transaction";

// A transaction that is only built, never executed: it needs no stubs.
std::unique_ptr<Transaction> NewTransaction() {
  return std::make_unique<Transaction>(nullptr, nullptr);
}

// An entity that has an id, as one retrieved from the server has.
struct EntityWithId {
  // The message is declared before the entity and so is constructed first, as the entity is built
  // on its address. The id is set only afterwards, and the entity still sees it, which is why
  // Update below is accepted.
  explicit EntityWithId(const std::string& id) : entity(&message) { message.set_id(id); }
  v1::Entity message;
  Entity entity;
};

// Ten characters of "0123456789abcdef".
bool IsFileId(const std::string& id) {
  // The length is checked separately because an empty or short string of valid digits would pass
  // the search. Uppercase digits are refused.
  return id.size() == 10 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Keeps the records of the transaction channel from severity error upwards, so that messages of
// lower severity or from other channels do not affect the tests.
std::vector<CapturedRecord> Errors(const LogCapture& capture) {
  std::vector<CapturedRecord> errors;
  for (const CapturedRecord& record : capture.RecordsOn(kChannel)) {
    if (record.severity >= logging::TARNWICK_LOG_LEVEL_ERROR) {
      errors.push_back(record);
    }
  }
  return errors;
}

// Rebuilds the complete line that a refusal logs: the number of the code in brackets, its
// description, a colon and the specific message. Number and description are derived from the code,
// so only the specific messages are spelled out in the tests.
std::string Rejection(StatusCode code, const std::string& message) {
  return "StatusCode (" + std::to_string(static_cast<int>(code)) + ") " +
         get_status_description(code) + ": " + message;
}

// The messages are compared with the log as whole strings, character by character, so rewording
// one in the library needs the same change here.
constexpr char kRetrievalRejected[] =
    "You cannot add a retrieval to this transaction because it has the wrong TransactionType.";
constexpr char kInsertionRejected[] =
    "You cannot add an insertion to this transaction because it has the wrong TransactionType.";
constexpr char kUpdateRejected[] =
    "You cannot add an update to this transaction because it has the wrong TransactionType.";
constexpr char kDeletionRejected[] =
    "You cannot add a deletion to this transaction because it has the wrong TransactionType.";
constexpr char kSecondQueryRejected[] =
    "Currently the number of queries which can be processed in a single transaction is "
    "limitted to one.";
constexpr char kUpdateWithoutIdRejected[] =
    "You cannot update this entity without any id. Probably you did not retrieve it first? "
    "Entity updates should always start with the retrieval of the existing entity which may "
    "then be changed.";

using Operation = std::function<StatusCode(Transaction&)>;

StatusCode Retrieve(Transaction& t) { return t.RetrieveById("17"); }
// Nothing is written to this path, as the transactions these functions get are built but not
// executed.
StatusCode Download(Transaction& t) { return t.RetrieveAndDownloadFileById("17", "/tmp/x"); }
StatusCode RunQuery(Transaction& t) { return t.Query("FIND Person"); }
// The entity is gone when this function returns, so a transaction that is used further must not
// depend on the pointer passed to InsertEntity. Update relies on the same for UpdateEntity.
StatusCode Insert(Transaction& t) {
  Entity entity;
  entity.SetName("new");
  return t.InsertEntity(&entity);
}
StatusCode Update(Transaction& t) {
  EntityWithId existing("17");
  return t.UpdateEntity(&existing.entity);
}
StatusCode UpdateWithoutId(Transaction& t) {
  Entity entity;
  return t.UpdateEntity(&entity);
}
StatusCode Delete(Transaction& t) { return t.DeleteById("17"); }
// Called for its effect on the status, not for the result set. The returned code is a constant
// that fits the form of the other operations and is not read from the transaction; the cases check
// the real status through status_after.
StatusCode Spoil(Transaction& t) {
  t.ReleaseResultSet();
  return StatusCode::SPOILED;
}

// One rule: a history that brings the transaction into some state, then a single operation with
// everything that can be observed of it, namely the returned code, the log line and the status
// afterwards.
struct RuleCase {
  std::string name;
  // Run first; each must return its listed code.
  std::vector<std::pair<Operation, StatusCode>> before;
  Operation operation;
  StatusCode expected;
  // The one error line expected from `operation`; empty: nothing logged.
  std::string logged;
  // The status after `operation`.
  StatusCode status_after;
};

class BuildingRuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(BuildingRuleTest, RejectsWithCodeAndLogLine) {
  const RuleCase& param = GetParam();
  auto transaction = NewTransaction();
  for (const auto& [operation, code] : param.before) {
    // Stops the test at once, because after a history that went differently the checks below would
    // concern another state.
    ASSERT_EQ(operation(*transaction), code);
  }
  // Capturing starts after the history, so an error logged there, as by the rejected update in
  // "RetrievalAfterRejectedUpdate", is not counted for the tested operation.
  LogCapture capture;
  EXPECT_EQ(param.operation(*transaction), param.expected);
  if (param.logged.empty()) {
    EXPECT_EQ(Errors(capture), std::vector<CapturedRecord>{});
  } else {
    // ElementsAre with one element also demands that there is exactly one error, so a refusal
    // logged twice fails.
    EXPECT_THAT(Errors(capture), ElementsAre(CapturedRecord{logging::TARNWICK_LOG_LEVEL_ERROR,
                                                            kChannel, param.logged}));
  }
  EXPECT_EQ(transaction->GetStatus().GetCode(), param.status_after);
}

const StatusCode kGoOn = StatusCode::GO_ON;

// In "InsertAfterRetrieval", Retrieve returns GO_ON and makes this a reading transaction; Insert
// is then refused with TRANSACTION_TYPE_ERROR and the status stays GO_ON. Queries count as
// retrievals, so "QueryAfterInsertion" expects the retrieval message. "SecondQueryOnSpoiled"
// breaks two rules at once, and the status error has to win over the limit on queries.
INSTANTIATE_TEST_SUITE_P(
    Rules, BuildingRuleTest,
    ::testing::Values(RuleCase{"InsertAfterRetrieval",
                               {{Retrieve, kGoOn}},
                               Insert,
                               StatusCode::TRANSACTION_TYPE_ERROR,
                               Rejection(StatusCode::TRANSACTION_TYPE_ERROR, kInsertionRejected),
                               kGoOn},
                      RuleCase{"UpdateAfterQuery",
                               {{RunQuery, kGoOn}},
                               Update,
                               StatusCode::TRANSACTION_TYPE_ERROR,
                               Rejection(StatusCode::TRANSACTION_TYPE_ERROR, kUpdateRejected),
                               kGoOn},
                      RuleCase{"DeleteAfterDownload",
                               {{Download, kGoOn}},
                               Delete,
                               StatusCode::TRANSACTION_TYPE_ERROR,
                               Rejection(StatusCode::TRANSACTION_TYPE_ERROR, kDeletionRejected),
                               kGoOn},
                      RuleCase{"RetrievalAfterDeletion",
                               {{Delete, kGoOn}},
                               Retrieve,
                               StatusCode::TRANSACTION_TYPE_ERROR,
                               Rejection(StatusCode::TRANSACTION_TYPE_ERROR, kRetrievalRejected),
                               kGoOn},
                      RuleCase{"QueryAfterInsertion",
                               {{Insert, kGoOn}},
                               RunQuery,
                               StatusCode::TRANSACTION_TYPE_ERROR,
                               Rejection(StatusCode::TRANSACTION_TYPE_ERROR, kRetrievalRejected),
                               kGoOn},
                      RuleCase{"SecondQuery",
                               {{RunQuery, kGoOn}},
                               RunQuery,
                               StatusCode::UNSUPPORTED_FEATURE,
                               Rejection(StatusCode::UNSUPPORTED_FEATURE, kSecondQueryRejected),
                               kGoOn},
                      RuleCase{"UpdateWithoutId",
                               {},
                               UpdateWithoutId,
                               StatusCode::ENTITY_WITHOUT_ID,
                               Rejection(StatusCode::ENTITY_WITHOUT_ID, kUpdateWithoutIdRejected),
                               StatusCode::INITIAL},
                      // The rejected update has moved the type on: reads are refused now.
                      RuleCase{"RetrievalAfterRejectedUpdate",
                               {{UpdateWithoutId, StatusCode::ENTITY_WITHOUT_ID}},
                               Retrieve,
                               StatusCode::TRANSACTION_TYPE_ERROR,
                               Rejection(StatusCode::TRANSACTION_TYPE_ERROR, kRetrievalRejected),
                               StatusCode::INITIAL},
                      // The status check comes first and is silent.
                      RuleCase{"InsertionOnSpoiled",
                               {{Spoil, StatusCode::SPOILED}},
                               Insert,
                               StatusCode::TRANSACTION_STATUS_ERROR,
                               "",
                               StatusCode::SPOILED},
                      RuleCase{"SecondQueryOnSpoiled",
                               {{RunQuery, kGoOn}, {Spoil, StatusCode::SPOILED}},
                               RunQuery,
                               StatusCode::TRANSACTION_STATUS_ERROR,
                               "",
                               StatusCode::SPOILED}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return info.param.name; });

TEST(TransactionBuildingTest, AcceptedOperationsMoveTheStatusToGoOn) {
  auto reads = NewTransaction();
  EXPECT_EQ(reads->GetStatus().GetCode(), StatusCode::INITIAL);
  EXPECT_EQ(Retrieve(*reads), kGoOn);
  EXPECT_EQ(reads->GetStatus().GetCode(), kGoOn);
  EXPECT_EQ(reads->GetStatus().GetDescription(), get_status_description(kGoOn));
  EXPECT_EQ(Download(*reads), kGoOn);
  // A query may follow other retrievals; only a second query is refused.
  EXPECT_EQ(RunQuery(*reads), kGoOn);

  // Writing needs a transaction of its own, since the first one is now bound to reading. Deletion,
  // insertion and update may be mixed freely in it.
  auto writes = NewTransaction();
  LogCapture capture;
  EXPECT_EQ(Delete(*writes), kGoOn);
  EXPECT_EQ(Insert(*writes), kGoOn);
  EXPECT_EQ(Update(*writes), kGoOn);
  EXPECT_EQ(Errors(capture), std::vector<CapturedRecord>{});
}

TEST(TransactionBuildingTest, EmptyRangeSetsTypeAndStatusButAddsNothing) {
  auto transaction = NewTransaction();
  const std::vector<std::string> none;
  EXPECT_EQ(transaction->RetrieveById(none.begin(), none.end()), kGoOn);
  EXPECT_EQ(transaction->GetStatus().GetCode(), kGoOn);
  // The refusal shows that the empty range has bound the transaction to reading, even though it
  // contributed no id.
  EXPECT_EQ(Insert(*transaction), StatusCode::TRANSACTION_TYPE_ERROR);

  // An array of C strings works as a range too, and the refused insertion before it has not
  // stopped the transaction from taking further retrievals.
  const char* const ids[] = {"1", "2"};
  EXPECT_EQ(transaction->RetrieveById(std::begin(ids), std::end(ids)), kGoOn);
}

TEST(TransactionBuildingTest, NothingCanBeExecutedBeforeASubRequestWasAdded) {
  auto transaction = NewTransaction();
  LogCapture capture;
  // The asynchronous call reports the problem as a returned code, without logging or changing the
  // status. Execute, further down, meets the same condition and throws.
  EXPECT_EQ(transaction->ExecuteAsynchronously(), StatusCode::TRANSACTION_STATUS_ERROR);
  EXPECT_EQ(Errors(capture), std::vector<CapturedRecord>{});
  EXPECT_EQ(transaction->GetStatus().GetCode(), StatusCode::INITIAL);
  EXPECT_THROW(transaction->Execute(), exceptions::TransactionStatusError);
}

TEST(TransactionBuildingTest, FileIdsAreTenLowercaseHexDigits) {
  const std::string first = get_next_file_id();
  const std::string second = get_next_file_id();
  EXPECT_TRUE(IsFileId(first)) << first;
  EXPECT_TRUE(IsFileId(second)) << second;
  // Ids are used to tell uploads apart, so two consecutive calls must not give the same one.
  EXPECT_NE(first, second);
}

TEST(AddEntityToRequestTest, FileEntityWithLocalPathIsRegisteredForUpload) {
  TempDir dir;
  // The file is created before its path is given to the entity, and the temporary directory is
  // declared first so that it outlives everything that refers to it.
  WriteFile(dir / "data.bin", "content");
  Entity file;
  file.SetRole(entity::Role::FILE);
  file.SetName("data");
  ASSERT_EQ(file.SetLocalPath(dir / "data.bin"), StatusCode::SUCCESS);

  v1::EntityRequest request;
  std::vector<entity::FileDescriptor> upload_files;
  add_entity_to_request(&file, &request, &upload_files);

  EXPECT_EQ(request.entity().name(), "data");
  // This has to be asserted before mutable_upload_id() is called below, because that call would
  // create a missing upload id and hide the failure.
  ASSERT_TRUE(request.has_upload_id());
  EXPECT_TRUE(IsFileId(request.upload_id().file_id())) << request.upload_id().file_id();
  // Only the file id is filled in at this point; the registration id is left empty.
  EXPECT_TRUE(request.upload_id().registration_id().empty());
  ASSERT_EQ(upload_files.size(), 1u);
  // The descriptor points at the upload id inside the request and holds no copy, so a change made
  // through it reaches the request. The request therefore has to outlive the list of files.
  EXPECT_EQ(upload_files[0].file_transmission_id, request.mutable_upload_id());
  EXPECT_EQ(upload_files[0].local_path, dir / "data.bin");

  // The entity stays the caller's: changing it does not change the request.
  file.SetName("changed");
  EXPECT_EQ(request.entity().name(), "data");
}

TEST(AddEntityToRequestTest, EntityWithoutLocalPathIsOnlyCopied) {
  Entity record;
  record.SetRole(entity::Role::RECORD);
  record.SetName("plain");
  v1::EntityRequest request;
  std::vector<entity::FileDescriptor> upload_files;
  add_entity_to_request(&record, &request, &upload_files);
  EXPECT_EQ(request.entity().name(), "plain");
  // Without a local path the request gets no upload id and the list stays empty, so the presence
  // of the id marks the requests that have a file to send.
  EXPECT_FALSE(request.has_upload_id());
  EXPECT_TRUE(upload_files.empty());
}

}  // namespace
}  // namespace tarnwick::transaction
