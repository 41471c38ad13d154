/*
 * Runs the test server as a separate process once per scenario, each time with different
 * command-line arguments, and checks what a client sees through a real connection. A table entry
 * pairs the arguments with a check function; the single parameterised test starts the server,
 * connects to the port it reports and hands the connection to that function. Each case gets its
 * own process, so stored entities and scenario settings do not carry over between cases.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/testserver_process.h"
#include "tarnwick/connection.h"
#include "tarnwick/connection_configuration.h"
#include "tarnwick/exceptions.h"
#include "tarnwick/message.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction.h"

namespace tarnwick::transaction {
namespace {

using tarnwick::testing::TestServerProcess;

// The name becomes the test's suffix, so it must be unique in the table and use only characters
// that GoogleTest accepts in test names.
struct ScenarioCase {
  std::string name;
  std::vector<std::string> arguments;
  std::function<void(connection::Connection&)> check;
};

class TestServerScenarioTest : public ::testing::TestWithParam<ScenarioCase> {};

// The entity scenarios can be chosen on the test server's command line.
TEST_P(TestServerScenarioTest, CommandLineSelectsTheScenario) {
  // Declared before the connection, so it is destroyed after it: the client goes away first, then
  // the server process object.
  TestServerProcess process;
  const int port = process.Start(GetParam().arguments);
  connection::Connection connection(
      configuration::InsecureConnectionConfiguration("127.0.0.1", port));
  GetParam().check(connection);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, TestServerScenarioTest,
    ::testing::Values(
        ScenarioCase{"Fault",
                     {"--entity-fault", "9:not now"},
                     [](connection::Connection& connection) {
                       // The argument splits at the colon: 9 is gRPC's FAILED_PRECONDITION, and
                       // "not now" comes back at the end of the exception text.
                       auto transaction = connection.CreateTransaction();
                       transaction->DeleteById("1");
                       try {
                         transaction->Execute();
                         // Without this line the case would pass when Execute returns normally,
                         // because the expectations sit in the handler.
                         ADD_FAILURE() << "Execute did not throw";
                       } catch (const exceptions::Exception& error) {
                         EXPECT_EQ(error.GetCode(), StatusCode::FAILED_PRECONDITION);
                         EXPECT_EQ(std::string(error.what()),
                                   get_status_description(StatusCode::FAILED_PRECONDITION) +
                                       " Original message: not now");
                       }
                     }},
        ScenarioCase{"NeverAnswer",
                     {"--entity-never-answer"},
                     [](connection::Connection& connection) {
                       auto transaction = connection.CreateTransaction();
                       transaction->RetrieveById("1");
                       ASSERT_EQ(transaction->ExecuteAsynchronously(), StatusCode::EXECUTING);
                       // Must come before WaitForIt: the server never answers this call, so the
                       // cancellation is what ends the wait.
                       transaction->Cancel();
                       EXPECT_EQ(transaction->WaitForIt().GetCode(), StatusCode::CANCELLED);
                     }},
        ScenarioCase{"DelayedAnswer",
                     {"--entity-delay-ms", "50"},
                     [](connection::Connection& connection) {
                       auto transaction = connection.CreateTransaction();
                       transaction->Query("COUNT *");
                       EXPECT_EQ(transaction->Execute().GetCode(), StatusCode::SUCCESS);
                       // The count is 0 because this server process is new and nothing has been
                       // inserted; the delay must change only the time, not the result.
                       EXPECT_EQ(transaction->GetCountResult(), 0);
                     }},
        ScenarioCase{"UnknownCodes",
                     {"--entity-unknown-message-codes"},
                     [](connection::Connection& connection) {
                       auto transaction = connection.CreateTransaction();
                       transaction->RetrieveById("404");
                       // Nothing has been executed yet, so waiting reports GO_ON here instead of a
                       // result.
                       EXPECT_EQ(transaction->WaitForIt().GetCode(), StatusCode::GO_ON);
                       transaction->ExecuteAsynchronously();
                       EXPECT_EQ(transaction->WaitForIt().GetCode(), StatusCode::TRANSACTION_ERROR);
                       const ResultSet& result = transaction->GetResultSet();
                       ASSERT_EQ(result.size(), 1u);
                       // Id 404 is not stored, so the entity carries one error. The scenario's
                       // additional message is an info and does not raise this number.
                       ASSERT_EQ(result.at(0).GetErrors().size(), 1);
                       // The server sends 1000 in place of the error's own code, and the client
                       // must map a number outside its enumeration to UNKNOWN.
                       EXPECT_EQ(result.at(0).GetErrors().mutable_at(0)->GetCode(),
                                 entity::MessageCode::UNKNOWN);
                     }},
        // The extra sub-response does not answer the request: the
        // client refuses the answer.
        ScenarioCase{"ResponseWithoutCase",
                     {"--entity-response-without-case"},
                     [](connection::Connection& connection) {
                       auto transaction = connection.CreateTransaction();
                       transaction->RetrieveById("404");
                       transaction->ExecuteAsynchronously();
                       // One retrieval gets its own sub-response plus the extra one, hence 2 for 1
                       // in the expected text.
                       const TransactionStatus status = transaction->WaitForIt();
                       EXPECT_EQ(status.GetCode(), StatusCode::INTERNAL);
                       EXPECT_NE(status.GetDescription().find(
                                     "The server's answer does not match the request: 2 "
                                     "sub-responses for 1 sub-request."),
                                 std::string::npos)
                           << status.GetDescription();
                       // A refused answer must leave no partial result, even though its first
                       // sub-response was a regular one.
                       EXPECT_EQ(transaction->GetResultSet().size(), 0u);
                     }}),
    [](const ::testing::TestParamInfo<ScenarioCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tarnwick::transaction
