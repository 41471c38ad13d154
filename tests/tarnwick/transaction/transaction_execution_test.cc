/*
 * Runs transactions against a test server and checks the statuses, results, exceptions and log
 * lines they end with. A test builds a transaction from sub-requests, executes it, and then reads
 * its result set, count or table. Execute() waits and throws on failure, while
 * ExecuteAsynchronously() followed by WaitForIt() hands the same failure back as a status, so
 * tests that inspect a failure mostly use the second way. Tests on a well-behaved server share the
 * fixture; those that need faults, delays or silence build an EntityServer from their own options.
 * Log expectations need a LogCapture that is created before the action under test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "entity_service.h"
#include "support/entity_server.h"
#include "support/log_capture.h"
#include "support/reliability.h"
#include "tarnwick/entity.h"
#include "tarnwick/exceptions.h"
#include "tarnwick/logging.h"
#include "tarnwick/message.h"
#include "tarnwick/property.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction.h"
#include "test_server.h"

namespace tarnwick::transaction {
namespace {

using entity::Entity;
using entity::MessageCode;
using tarnwick::testing::EntityServer;
using tarnwick::testing::LogCapture;
using ::testing::Contains;
using ::testing::StartsWith;
using testserver::Fault;
using testserver::kMultiTransactionMethod;
using testserver::TestServer;

// The log channel by which the tests filter captured messages; the comparisons see nothing logged
// elsewhere.
constexpr char kChannel[] = "tarnwick::transaction";

// The status text when the server answered but reported errors on entities. It names no entity;
// the details are in the messages of the entities in the result set. Errors found while evaluating
// an answer follow "Original error:", whereas texts handed on from a failed call follow "Original
// message:".
std::string TerminatedWithErrors() {
  return get_status_description(StatusCode::TRANSACTION_ERROR) +
         " Original error: The request terminated with errors.";
}

// Waits until the server has received `count` MultiTransaction calls, for
// at most the bound of every wait in these tests.
bool AwaitCalls(const TestServer& server, std::size_t count) {
  // Gives false when the bound passes, so callers wrap it in ASSERT_TRUE. The comparison is >=
  // because a further call may arrive between two looks at the state.
  return tarnwick::testing::WaitUntil(
      [&] { return server.state().CallsTo(kMultiTransactionMethod).size() >= count; },
      tarnwick::testing::kWaitBound);
}

// GoogleTest builds a new fixture object for each test, so every test has an EntityServer of its
// own and sees no records of other tests.
class TransactionExecutionTest : public ::testing::Test {
 protected:
  EntityServer server;
};

// Follows one record through its life. The id from the insertion links the steps, and each step
// uses a new transaction.
TEST_F(TransactionExecutionTest, InsertRetrieveUpdateDeleteEndToEnd) {
  Entity record;
  record.SetRole(entity::Role::RECORD);
  record.SetName("Alpha");
  record.SetDescription("the first");
  auto insertion = server.NewTransaction();
  ASSERT_EQ(insertion->InsertEntity(&record), StatusCode::GO_ON);
  EXPECT_EQ(insertion->Execute().GetCode(), StatusCode::SUCCESS);
  ASSERT_EQ(insertion->GetResultSet().size(), 1u);
  // Copies, because the id and the first version are compared with the results of later
  // transactions.
  const std::string id = insertion->GetResultSet().at(0).GetId();
  const std::string first_version = insertion->GetResultSet().at(0).GetVersionId();
  EXPECT_FALSE(id.empty());
  EXPECT_FALSE(first_version.empty());

  auto retrieval = server.NewTransaction();
  ASSERT_EQ(retrieval->RetrieveById(id), StatusCode::GO_ON);
  const TransactionStatus retrieved = retrieval->Execute();
  EXPECT_EQ(retrieved.GetCode(), StatusCode::SUCCESS);
  EXPECT_EQ(retrieved.GetDescription(), get_status_description(StatusCode::SUCCESS));
  ASSERT_EQ(retrieval->GetResultSet().size(), 1u);
  // The entity is reached through the retrieval's result set and not owned here, so `retrieval`
  // has to stay alive until the update has taken it.
  Entity* stored = retrieval->GetResultSet().mutable_at(0);
  EXPECT_EQ(stored->GetName(), "Alpha");
  EXPECT_EQ(stored->GetDescription(), "the first");
  EXPECT_EQ(stored->GetRole(), entity::Role::RECORD);
  EXPECT_EQ(stored->GetErrors().size(), 0);

  stored->SetDescription("changed");
  auto update = server.NewTransaction();
  ASSERT_EQ(update->UpdateEntity(stored), StatusCode::GO_ON);
  EXPECT_EQ(update->Execute().GetCode(), StatusCode::SUCCESS);
  ASSERT_EQ(update->GetResultSet().size(), 1u);
  EXPECT_EQ(update->GetResultSet().at(0).GetId(), id);
  // An update keeps the id but must give a new version.
  EXPECT_NE(update->GetResultSet().at(0).GetVersionId(), first_version);

  // The update's own result carries no description, so the change can be confirmed only by a new
  // retrieval.
  auto check = server.NewTransaction();
  check->RetrieveById(id);
  check->Execute();
  EXPECT_EQ(check->GetResultSet().at(0).GetDescription(), "changed");

  auto deletion = server.NewTransaction();
  ASSERT_EQ(deletion->DeleteById(id), StatusCode::GO_ON);
  EXPECT_EQ(deletion->Execute().GetCode(), StatusCode::SUCCESS);
  const Entity& deleted = deletion->GetResultSet().at(0);
  EXPECT_EQ(deleted.GetId(), id);
  // A successful deletion is reported as an info on the entity, not as an error, which is why the
  // status above is SUCCESS.
  ASSERT_EQ(deleted.GetInfos().size(), 1);
  EXPECT_EQ(deleted.GetInfos().mutable_at(0)->GetCode(),
            MessageCode::ENTITY_HAS_BEEN_DELETED_SUCCESSFULLY);
  EXPECT_EQ(deleted.GetInfos().mutable_at(0)->GetDescription(), testserver::kEntityDeletedMessage);
}

TEST_F(TransactionExecutionTest, MissingEntityEndsInTransactionErrorAndStaysInTheResultSet) {
  const std::string existing = server.InsertRecord("Present");
  auto retrieval = server.NewTransaction();
  // One id that exists and one that does not, to show that a single missing entity fails the
  // transaction without losing the entity that was found.
  const std::vector<std::string> ids = {existing, "4711"};
  ASSERT_EQ(retrieval->RetrieveById(ids.begin(), ids.end()), StatusCode::GO_ON);
  // Started asynchronously so that the failure arrives as a status; Execute() would throw it, as
  // the end of this test shows.
  ASSERT_EQ(retrieval->ExecuteAsynchronously(), StatusCode::EXECUTING);

  const TransactionStatus status = retrieval->WaitForIt();
  EXPECT_EQ(status.GetCode(), StatusCode::TRANSACTION_ERROR);
  EXPECT_EQ(status.GetDescription(), TerminatedWithErrors());
  const ResultSet& result = retrieval->GetResultSet();
  // Results keep the order of the requested ids, and the missing one holds its place with its id
  // and an error.
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result.at(0).GetName(), "Present");
  EXPECT_EQ(result.at(0).GetErrors().size(), 0);
  const Entity& missing = result.at(1);
  EXPECT_EQ(missing.GetId(), "4711");
  ASSERT_EQ(missing.GetErrors().size(), 1);
  EXPECT_EQ(missing.GetErrors().mutable_at(0)->GetCode(), MessageCode::ENTITY_DOES_NOT_EXIST);
  EXPECT_EQ(missing.GetErrors().mutable_at(0)->GetDescription(),
            testserver::kEntityDoesNotExistMessage);

  // Waiting again gives the same final status.
  EXPECT_EQ(retrieval->WaitForIt().GetDescription(), status.GetDescription());
  try {
    auto again = server.NewTransaction();
    again->RetrieveById("4711");
    again->Execute();
    // Reached only when no exception came; FAIL records the failure and returns from the test.
    FAIL() << "Execute did not throw";
  } catch (const exceptions::TransactionError& error) {
    EXPECT_EQ(error.GetCode(), StatusCode::TRANSACTION_ERROR);
    EXPECT_EQ(std::string(error.what()), TerminatedWithErrors());
  }
}

// Mixes a deletion, an insertion and an update in one transaction. The expected positions 0, 1 and
// 2 follow the order in which they were added, so results grouped by kind would be noticed.
TEST_F(TransactionExecutionTest, WriteSubRequestsAreAnsweredInOrder) {
  const std::string doomed = server.InsertRecord("Doomed");
  const std::string kept = server.InsertRecord("Kept");
  auto read_back = server.NewTransaction();
  read_back->RetrieveById(kept);
  read_back->Execute();
  // Points into the result set of `read_back`, which therefore stays in scope until the writes
  // have been built.
  Entity* to_update = read_back->GetResultSet().mutable_at(0);
  to_update->SetName("Renamed");

  Entity fresh;
  fresh.SetRole(entity::Role::RECORD);
  fresh.SetName("Fresh");
  auto writes = server.NewTransaction();
  ASSERT_EQ(writes->DeleteById(doomed), StatusCode::GO_ON);
  ASSERT_EQ(writes->InsertEntity(&fresh), StatusCode::GO_ON);
  ASSERT_EQ(writes->UpdateEntity(to_update), StatusCode::GO_ON);
  EXPECT_EQ(writes->Execute().GetCode(), StatusCode::SUCCESS);

  const ResultSet& result = writes->GetResultSet();
  ASSERT_EQ(result.size(), 3u);
  EXPECT_EQ(result.at(0).GetId(), doomed);
  EXPECT_EQ(result.at(0).GetInfos().size(), 1);
  EXPECT_FALSE(result.at(1).GetId().empty());
  // The inserted record's id is not known beforehand; it is enough that there is one and that it
  // is not the deleted record's.
  EXPECT_NE(result.at(1).GetId(), doomed);
  EXPECT_EQ(result.at(2).GetId(), kept);
  // Entities made from id responses carry the id, the version and the
  // messages only.
  EXPECT_TRUE(result.at(1).GetName().empty());
  EXPECT_FALSE(result.at(1).GetVersionId().empty());
}

// A transaction that began as a retrieval refuses an insertion but is not spoiled by it: the
// retrieval still runs, and the single result shows that nothing else was sent.
TEST_F(TransactionExecutionTest, RejectedSubRequestIsNotSent) {
  const std::string id = server.InsertRecord("Only");
  auto transaction = server.NewTransaction();
  ASSERT_EQ(transaction->RetrieveById(id), StatusCode::GO_ON);
  Entity extra;
  EXPECT_EQ(transaction->InsertEntity(&extra), StatusCode::TRANSACTION_TYPE_ERROR);
  EXPECT_EQ(transaction->Execute().GetCode(), StatusCode::SUCCESS);
  ASSERT_EQ(transaction->GetResultSet().size(), 1u);
  EXPECT_EQ(transaction->GetResultSet().at(0).GetName(), "Only");
}

// Stores three entities for the query tests: Person, Anna with Person as parent, and the unrelated
// Other. Hence a query for Person matches 2 entities and one for everything matches 3.
class QueryTest : public TransactionExecutionTest {
 protected:
  void SetUp() override {
    person = server.InsertRecord("Person", "a record type");
    Entity anna;
    anna.SetRole(entity::Role::RECORD);
    anna.SetName("Anna");
    anna.SetDescription("first person");
    // Anna matches queries for Person only through this parent, as her own name is different.
    entity::Parent parent;
    parent.SetName("Person");
    anna.AppendParent(parent);
    entity::Property age;
    age.SetName("age");
    // The int64_t gives the property an integer value, which the select test reads back with
    // GetAsInt64.
    age.SetValue(int64_t{42});
    anna.AppendProperty(age);
    auto insertion = server.NewTransaction();
    insertion->InsertEntity(&anna);
    insertion->Execute();
    anna_id = insertion->GetResultSet().at(0).GetId();
    server.InsertRecord("Other", "unrelated");
  }

  std::string person;
  std::string anna_id;
};

TEST_F(QueryTest, FindReturnsTheMatchingEntitiesInServerOrder) {
  // The second spelling must give the same result, so neither the keyword nor the name depends on
  // upper or lower case.
  for (const std::string query : {"FIND Person", "find person"}) {
    auto transaction = server.NewTransaction();
    ASSERT_EQ(transaction->Query(query), StatusCode::GO_ON);
    EXPECT_EQ(transaction->Execute().GetCode(), StatusCode::SUCCESS) << query;
    const ResultSet& result = transaction->GetResultSet();
    ASSERT_EQ(result.size(), 2u) << query;
    EXPECT_EQ(result.at(0).GetId(), person);
    EXPECT_EQ(result.at(1).GetId(), anna_id);
    EXPECT_EQ(result.at(1).GetProperties().size(), 1);
    // A FIND leaves the count at -1, the value for "no count", even though it returned entities.
    EXPECT_EQ(transaction->GetCountResult(), -1);
  }

  auto all = server.NewTransaction();
  all->Query("FIND *");
  all->Execute();
  EXPECT_EQ(all->GetResultSet().size(), 3u);
}

TEST_F(QueryTest, CountGivesTheCountAndNoEntities) {
  auto transaction = server.NewTransaction();
  // -1 stands for a count that has not been received. It differs from 0, which is a real answer,
  // as the query for Nobody shows below.
  EXPECT_EQ(transaction->GetCountResult(), -1);
  ASSERT_EQ(transaction->Query("COUNT Person"), StatusCode::GO_ON);
  EXPECT_EQ(transaction->Execute().GetCode(), StatusCode::SUCCESS);
  EXPECT_EQ(transaction->GetCountResult(), 2);
  EXPECT_EQ(transaction->GetResultSet().size(), 0u);

  auto none = server.NewTransaction();
  none->Query("COUNT Nobody");
  none->Execute();
  EXPECT_EQ(none->GetCountResult(), 0);
}

TEST_F(QueryTest, SelectGivesATableAndNoEntities) {
  auto transaction = server.NewTransaction();
  // Before any select result the table is empty.
  EXPECT_EQ(transaction->GetResultTable().size(), 0);
  EXPECT_EQ(transaction->GetResultTable().GetHeader().size(), 0);

  ASSERT_EQ(transaction->Query("SELECT name, age FROM Person"), StatusCode::GO_ON);
  EXPECT_EQ(transaction->Execute().GetCode(), StatusCode::SUCCESS);
  EXPECT_EQ(transaction->GetResultSet().size(), 0u);

  const ResultTable& table = transaction->GetResultTable();
  std::vector<std::string> columns;
  for (const ResultTableColumn& column : table.GetHeader()) {
    columns.push_back(column.GetName());
  }
  // The columns come in the order in which the query names them.
  EXPECT_EQ(columns, (std::vector<std::string>{"name", "age"}));
  ASSERT_EQ(table.size(), 2);
  auto row = table.GetRows().begin();
  EXPECT_EQ((*row).GetValue("name").GetAsString(), "Person");
  // Person has no age, yet its row is kept and the cell is null. Only Anna's row has the value 42.
  EXPECT_TRUE((*row).GetValue("age").IsNull());
  ++row;
  EXPECT_EQ((*row).GetValue("name").GetAsString(), "Anna");
  EXPECT_EQ((*row).GetValue("age").GetAsInt64(), 42);
}

// One server fault and what the client must make of it. The name becomes the end of the test's
// name, so it must be unique and consist of letters, digits or underscores.
struct FailureCase {
  std::string name;
  grpc::StatusCode grpc_code;
  // A function, because the exception class is a type and cannot be stored as a value. It calls
  // Execute() itself, so it needs a transaction that has not run yet.
  StatusCode expected;
  // Checks that the exception has the right class.
  std::function<void(Transaction&)> expect_throw;
};

// Does not build on TransactionExecutionTest, since the fault has to be in the options before the
// server is constructed.
class ExecuteFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ExecuteFailureTest, ServerErrorBecomesStatusAndMatchingException) {
  const FailureCase& param = GetParam();
  TestServer::Options options;
  // The fault is tied to the method, so both transactions of this test run into it.
  options.faults[kMultiTransactionMethod] = Fault{param.grpc_code, "refused by test"};
  EntityServer server(options);
  // The expected text joins the client's general description for the code with the server's own
  // words.
  const std::string description =
      get_status_description(param.expected) + " Original message: refused by test";

  auto quiet = server.NewTransaction();
  quiet->RetrieveById("1");
  // Created before the execution starts, so that the error line falls within the capture.
  LogCapture capture;
  ASSERT_EQ(quiet->ExecuteAsynchronously(), StatusCode::EXECUTING);
  const TransactionStatus status = quiet->WaitForIt();
  EXPECT_EQ(status.GetCode(), param.expected);
  EXPECT_EQ(status.GetDescription(), description);
  EXPECT_EQ(quiet->GetResultSet().size(), 0u);
  // The number in the log line is the client's status code, not the gRPC code the server sent.
  // Contains allows other error lines beside it.
  EXPECT_THAT(capture.Messages(kChannel, logging::TARNWICK_LOG_LEVEL_ERROR),
              Contains("UnaryRpcHandler finished with an error (Code " +
                       std::to_string(static_cast<int>(param.expected)) + "): " + description));

  // The first transaction has ended, so the throwing variant needs another one.
  auto throwing = server.NewTransaction();
  throwing->RetrieveById("1");
  param.expect_throw(*throwing);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ExecuteFailureTest,
    ::testing::Values(
        FailureCase{"Unavailable", grpc::StatusCode::UNAVAILABLE, StatusCode::CONNECTION_ERROR,
                    [](Transaction& t) { EXPECT_THROW(t.Execute(), exceptions::ConnectionError); }},
        FailureCase{
            "Unauthenticated", grpc::StatusCode::UNAUTHENTICATED, StatusCode::AUTHENTICATION_ERROR,
            [](Transaction& t) { EXPECT_THROW(t.Execute(), exceptions::AuthenticationError); }},
        FailureCase{"PermissionDenied", grpc::StatusCode::PERMISSION_DENIED,
                    StatusCode::PERMISSION_DENIED,
                    [](Transaction& t) {
                      // PERMISSION_DENIED has no exception class of its own here. EXPECT_THROW
                      // with the base class would also accept a derived one, so the exact type is
                      // compared instead.
                      try {
                        t.Execute();
                        ADD_FAILURE() << "Execute did not throw";
                      } catch (const exceptions::Exception& error) {
                        EXPECT_EQ(error.GetCode(), StatusCode::PERMISSION_DENIED);
                        EXPECT_EQ(typeid(error), typeid(exceptions::Exception));
                      }
                    }}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST(TransactionConnectionTest, StoppedServerGivesConnectionError) {
  EntityServer server;
  // Stopped before the transaction is built, so the call finds nobody listening at the port.
  server.server().Stop();
  auto transaction = server.NewTransaction();
  transaction->RetrieveById("1");
  try {
    transaction->Execute();
    FAIL() << "Execute did not throw";
  } catch (const exceptions::ConnectionError& error) {
    EXPECT_EQ(error.GetCode(), StatusCode::CONNECTION_ERROR);
    // Only the beginning is compared, because the rest is gRPC's own wording of the connection
    // failure.
    EXPECT_THAT(
        std::string(error.what()),
        StartsWith(get_status_description(StatusCode::CONNECTION_ERROR) + " Original message: "));
  }
  // The status can still be read after Execute() has thrown.
  EXPECT_EQ(transaction->GetStatus().GetCode(), StatusCode::CONNECTION_ERROR);
}

TEST(TransactionConnectionTest, TransactionOutlivesItsConnection) {
  EntityServer server;
  const std::string id = server.InsertRecord("Survivor");
  std::unique_ptr<Transaction> transaction;
  {
    // A separate connection to the same server, so that it can be destroyed while the server keeps
    // running. The transaction is then built and executed without it and must itself hold on to
    // what the call needs.
    auto connection = std::make_unique<connection::Connection>(
        configuration::InsecureConnectionConfiguration("127.0.0.1", server.server().port()));
    transaction = connection->CreateTransaction();
  }
  transaction->RetrieveById(id);
  EXPECT_EQ(transaction->Execute().GetCode(), StatusCode::SUCCESS);
  EXPECT_EQ(transaction->GetResultSet().at(0).GetName(), "Survivor");
}

TEST_F(TransactionExecutionTest, ResultSetAccessBeforeTheEndAndAfterReleaseIsLogged) {
  const std::string id = server.InsertRecord("Released");
  auto transaction = server.NewTransaction();
  transaction->RetrieveById(id);
  {
    // Each access gets a capture in a block of its own, so that the exact comparison sees one
    // message only. A premature access does not throw: it logs the error and gives an empty result
    // set.
    LogCapture capture;
    EXPECT_EQ(transaction->GetResultSet().size(), 0u);
    EXPECT_EQ(capture.Messages(kChannel, logging::TARNWICK_LOG_LEVEL_ERROR),
              std::vector<std::string>{
                  "GetResultSet was called before the transaction has terminated. This is a "
                  "programming error of the code which uses the transaction."});
  }
  transaction->Execute();

  // Ownership of the results passes to the caller. The transaction is SPOILED from then on: it
  // gives an empty result set and refuses to run again, while the released set stays usable.
  std::unique_ptr<ResultSet> released = transaction->ReleaseResultSet();
  ASSERT_EQ(released->size(), 1u);
  EXPECT_EQ(released->at(0).GetName(), "Released");
  EXPECT_EQ(transaction->GetStatus().GetCode(), StatusCode::SPOILED);
  {
    LogCapture capture;
    EXPECT_EQ(transaction->GetResultSet().size(), 0u);
    EXPECT_EQ(capture.Messages(kChannel, logging::TARNWICK_LOG_LEVEL_ERROR),
              std::vector<std::string>{
                  "GetResultSet was called on a \"spoiled\" transaction. That means that the "
                  "result set has already been released via ReleaseResultSet(). This is a "
                  "programming error of the code which uses the transaction."});
  }
  EXPECT_EQ(transaction->ExecuteAsynchronously(), StatusCode::TRANSACTION_STATUS_ERROR);
  EXPECT_THROW(transaction->Execute(), exceptions::TransactionStatusError);
}

TEST_F(TransactionExecutionTest, SuccessfulExecutionLogsRequestAndTraceLines) {
  const std::string id = server.InsertRecord("Logged");
  auto transaction = server.NewTransaction();
  transaction->RetrieveById(id);
  LogCapture capture;
  transaction->Execute();

  const std::vector<std::string> debug =
      capture.Messages(kChannel, logging::TARNWICK_LOG_LEVEL_DEBUG);
  ASSERT_FALSE(debug.empty());
  // The request must be the first debug line, printed as JSON with the id in it.
  EXPECT_THAT(debug.front(), StartsWith("RPC Request: {\n"));
  EXPECT_NE(debug.front().find("\"retrieveRequest\""), std::string::npos);
  EXPECT_NE(debug.front().find("\"" + id + "\""), std::string::npos);

  const std::vector<std::string> trace =
      capture.Messages(kChannel, logging::TARNWICK_LOG_LEVEL_TRACE);
  // The loop asks only that each line occurs; it does not check their order, nor does it exclude
  // other trace lines.
  for (const std::string line :
       {"Enter Transaction::ProcessCalls()", "Enter EntityTransactionHandler::handleNewCallState()",
        "Leave EntityTransactionHandler::handleNewCallState()",
        "Enter UnaryRpcHandler::handleCallCompleteState()",
        "UnaryRpcHandler finished successfully.", "Leave Transaction::ProcessCalls()",
        "Enter Transaction::ProcessTerminated()", "Leave Transaction::ProcessTerminated()"}) {
    EXPECT_THAT(trace, Contains(line));
  }
  EXPECT_EQ(capture.Messages(kChannel, logging::TARNWICK_LOG_LEVEL_ERROR),
            std::vector<std::string>{});
}

// A sub-response without case answers no sub-request: the answer has more
// sub-responses than the request had sub-requests, and is refused whole.
TEST(TransactionScenarioTest, ResponseWithoutCaseFailsTheTransaction) {
  TestServer::Options options;
  options.entity.add_response_without_case = true;
  EntityServer server(options);

  // (Every answer of this server has the extra sub-response, so nothing can
  // be stored on it first.)
  auto transaction = server.NewTransaction();
  transaction->RetrieveById("1");
  LogCapture capture;
  ASSERT_EQ(transaction->ExecuteAsynchronously(), StatusCode::EXECUTING);
  const TransactionStatus status = transaction->WaitForIt();
  EXPECT_EQ(status.GetCode(), StatusCode::INTERNAL);
  // The request had 1 sub-request, and the server adds one sub-response to its regular one, which
  // gives the 2 in the text.
  EXPECT_EQ(status.GetDescription(),
            get_status_description(StatusCode::INTERNAL) +
                " Original error: The server's answer does not match the request: 2 "
                "sub-responses for 1 sub-request.");
  // The regular sub-response is dropped as well, so a caller never sees part of a mismatched
  // answer.
  EXPECT_EQ(transaction->GetResultSet().size(), 0u);
  EXPECT_EQ(capture.Messages(kChannel, logging::TARNWICK_LOG_LEVEL_ERROR),
            std::vector<std::string>{"The server's answer does not match the request: 2 "
                                     "sub-responses for 1 sub-request."});
}

TEST(TransactionScenarioTest, UnknownMessageCodesReadAsUnknown) {
  TestServer::Options options;
  options.entity.unknown_message_codes = true;
  EntityServer server(options);
  const std::string id = server.InsertRecord("Coded");

  // One entity that exists and one that does not, so that an unknown code turns up among the infos
  // and among the errors.
  auto transaction = server.NewTransaction();
  const std::vector<std::string> ids = {id, "999"};
  transaction->RetrieveById(ids.begin(), ids.end());
  ASSERT_EQ(transaction->ExecuteAsynchronously(), StatusCode::EXECUTING);
  // The unknown code is still an error on the missing entity.
  EXPECT_EQ(transaction->WaitForIt().GetCode(), StatusCode::TRANSACTION_ERROR);
  const ResultSet& result = transaction->GetResultSet();
  ASSERT_EQ(result.size(), 2u);
  ASSERT_EQ(result.at(0).GetInfos().size(), 1);
  // Whether a message counts as an error depends on the list it comes in, not on its code. An
  // unknown info is therefore harmless, while an unknown error still fails the transaction.
  EXPECT_EQ(result.at(0).GetInfos().mutable_at(0)->GetCode(), MessageCode::UNKNOWN);
  ASSERT_EQ(result.at(1).GetErrors().size(), 1);
  EXPECT_EQ(result.at(1).GetErrors().mutable_at(0)->GetCode(), MessageCode::UNKNOWN);
}

TEST(TransactionCancelTest, CancelWhileTheServerNeverAnswersEndsInCancelled) {
  TestServer::Options options;
  options.entity.never_answer = true;
  EntityServer server(options);
  auto transaction = server.NewTransaction();
  transaction->RetrieveById("1");
  ASSERT_EQ(transaction->ExecuteAsynchronously(), StatusCode::EXECUTING);
  // Makes sure that the call has reached the server, so that Cancel() meets a call in flight and
  // not one about to start.
  ASSERT_TRUE(AwaitCalls(server.server(), 1));
  EXPECT_EQ(transaction->GetStatus().GetCode(), StatusCode::EXECUTING);

  const auto cancelled_at = std::chrono::steady_clock::now();
  transaction->Cancel();
  // Read without waiting: the status must already be CANCELLED when Cancel() returns.
  const TransactionStatus status = transaction->GetStatus();
  EXPECT_EQ(status.GetCode(), StatusCode::CANCELLED);
  EXPECT_EQ(status.GetDescription(), get_status_description(StatusCode::CANCELLED));
  EXPECT_EQ(transaction->WaitForIt().GetCode(), StatusCode::CANCELLED);
  // Cancel ends the wait for an answer that never comes: a bound against a
  // hang or a wait for some time-out, not a measure of speed.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, std::chrono::seconds(10));
  EXPECT_EQ(transaction->GetResultSet().size(), 0u);

  // A second Cancel does nothing; nothing can be added or run any more.
  LogCapture capture;
  // The capture begins after the first Cancel(). The exact comparison allows only the enter and
  // leave lines, so no further work may be traced.
  transaction->Cancel();
  EXPECT_EQ(
      capture.Messages(kChannel, logging::TARNWICK_LOG_LEVEL_TRACE),
      (std::vector<std::string>{"Enter Transaction::Cancel()", "Leave Transaction::Cancel()"}));
  EXPECT_EQ(transaction->RetrieveById("2"), StatusCode::TRANSACTION_STATUS_ERROR);
  EXPECT_EQ(transaction->ExecuteAsynchronously(), StatusCode::TRANSACTION_STATUS_ERROR);
  EXPECT_THROW(transaction->Execute(), exceptions::TransactionStatusError);
}

// The server never answers, which keeps the transaction in EXECUTING for the whole test and makes
// the refusals independent of timing.
TEST(TransactionCancelTest, BuildingWhileExecutingIsRefusedSilently) {
  TestServer::Options options;
  options.entity.never_answer = true;
  EntityServer server(options);
  auto transaction = server.NewTransaction();
  transaction->RetrieveById("1");
  ASSERT_EQ(transaction->ExecuteAsynchronously(), StatusCode::EXECUTING);
  // Starts after the execution has begun, so it covers just the refused calls. They report through
  // their return value and must log no error.
  LogCapture capture;
  EXPECT_EQ(transaction->RetrieveById("2"), StatusCode::TRANSACTION_STATUS_ERROR);
  EXPECT_EQ(transaction->Query("FIND *"), StatusCode::TRANSACTION_STATUS_ERROR);
  Entity entity;
  EXPECT_EQ(transaction->InsertEntity(&entity), StatusCode::TRANSACTION_STATUS_ERROR);
  EXPECT_EQ(transaction->UpdateEntity(&entity), StatusCode::TRANSACTION_STATUS_ERROR);
  EXPECT_EQ(transaction->DeleteById("1"), StatusCode::TRANSACTION_STATUS_ERROR);
  EXPECT_EQ(transaction->ExecuteAsynchronously(), StatusCode::TRANSACTION_STATUS_ERROR);
  EXPECT_EQ(capture.Messages(kChannel, logging::TARNWICK_LOG_LEVEL_ERROR),
            std::vector<std::string>{});
  // Ends the call explicitly, as no answer will ever end it.
  transaction->Cancel();
}

TEST(TransactionCancelTest, CancelAfterSuccessKeepsTheResults) {
  EntityServer server;
  const std::string id = server.InsertRecord("Done");
  auto transaction = server.NewTransaction();
  transaction->RetrieveById(id);
  EXPECT_EQ(transaction->Execute().GetCode(), StatusCode::SUCCESS);
  // Cancelling after the end still turns SUCCESS into CANCELLED, but the results already received
  // stay readable.
  transaction->Cancel();
  EXPECT_EQ(transaction->GetStatus().GetCode(), StatusCode::CANCELLED);
  EXPECT_EQ(transaction->GetResultSet().at(0).GetName(), "Done");
}

TEST(TransactionCancelTest, CancelBeforeExecutionPreventsIt) {
  EntityServer server;
  auto transaction = server.NewTransaction();
  transaction->RetrieveById("1");
  transaction->Cancel();
  EXPECT_EQ(transaction->GetStatus().GetCode(), StatusCode::CANCELLED);
  EXPECT_EQ(transaction->ExecuteAsynchronously(), StatusCode::TRANSACTION_STATUS_ERROR);
  // No call was received, so the cancelled transaction never reached the server.
  EXPECT_EQ(server.server().state().CallsTo(kMultiTransactionMethod).size(), 0u);
}

// The destructor has to end the running call by itself: with a server that never answers, waiting
// for the answer would hang. The inner blocks destroy the transactions while the server is still
// alive.
TEST(TransactionCancelTest, DestroyingAnExecutingTransactionIsSafe) {
  TestServer::Options options;
  options.entity.never_answer = true;
  EntityServer server(options);
  {
    auto waiting = server.NewTransaction();
    waiting->RetrieveById("1");
    ASSERT_EQ(waiting->ExecuteAsynchronously(), StatusCode::EXECUTING);
    // Here the call is known to be at the server when the transaction is destroyed; the second
    // block leaves that open on purpose.
    ASSERT_TRUE(AwaitCalls(server.server(), 1));
  }
  {
    // Destroyed before its call may even have left.
    auto starting = server.NewTransaction();
    starting->RetrieveById("2");
    ASSERT_EQ(starting->ExecuteAsynchronously(), StatusCode::EXECUTING);
  }
  // Getting here without a crash or a hang is the whole check.
  SUCCEED();
}

TEST(TransactionCancelTest, CancelDuringADelayedAnswer) {
  TestServer::Options options;
  // Holds the answer back long enough for the cancellation to come between the arrival of the call
  // and its answer.
  options.entity.delay = std::chrono::milliseconds(200);
  EntityServer server(options);
  auto transaction = server.NewTransaction();
  transaction->Query("COUNT *");
  ASSERT_EQ(transaction->ExecuteAsynchronously(), StatusCode::EXECUTING);
  ASSERT_TRUE(AwaitCalls(server.server(), 1));
  transaction->Cancel();
  EXPECT_EQ(transaction->WaitForIt().GetCode(), StatusCode::CANCELLED);
  // Nothing is stored on this server, so the answer would have been 0, as the second transaction
  // shows. -1 means that the answer was not taken over.
  EXPECT_EQ(transaction->GetCountResult(), -1);

  // Without cancelling, the delayed answer arrives.
  auto patient = server.NewTransaction();
  patient->Query("COUNT *");
  EXPECT_EQ(patient->Execute().GetCode(), StatusCode::SUCCESS);
  EXPECT_EQ(patient->GetCountResult(), 0);
}

}  // namespace
}  // namespace tarnwick::transaction
