// Access-control lists against the test server over real loopback gRPC,
// in plain text and over TLS with credentials.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "entity_service.h"
#include "fault_proxy.h"
#include "support/certificates.h"
#include "support/log_capture.h"
#include "support/reliability.h"
#include "support/testserver_process.h"
#include "tarnwick/acl.h"
#include "tarnwick/acl_transaction.h"
#include "tarnwick/authenticator.h"
#include "tarnwick/call_settings.h"
#include "tarnwick/certificate_provider.h"
#include "tarnwick/connection.h"
#include "tarnwick/connection_configuration.h"
#include "tarnwick/entity.h"
#include "tarnwick/exceptions.h"
#include "tarnwick/logging.h"
#include "tarnwick/permission.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction.h"
#include "test_server.h"

namespace tarnwick::acl {
namespace {

namespace v1 = voskel::entity::v1;

using std::chrono::milliseconds;
using tarnwick::testing::CapturedRecord;
using tarnwick::testing::LogCapture;
using tarnwick::testing::TestCertificates;
using tarnwick::testing::TestServerProcess;
using tarnwick::testing::WaitUntil;
using testserver::Fault;
using testserver::TestServer;
using transaction::AclTransaction;
using transaction::TransactionStatus;

// The TLS server demands these credentials, and the fixture's connection sends them; the
// plain-text runs use neither.
const std::string kUser = "curator";
const std::string kPassword = "Acl-Pa55word";
// Bound for an execution that must end; only reached when the library hangs.
constexpr milliseconds kEndBound{60000};

// The failure status of a call that the server answered with `code` and
// `message`.
std::string Failed(StatusCode code, const std::string& message) {
  // The tests compare whole descriptions with this text, so a change in the library's wording or
  // in the passing on of the server's message shows up.
  return get_status_description(code) + " Original message: " + message;
}

// Comparing serialised lists covers every field at once, including the order of rules and numbers
// that have no enumerator.
std::string Wire(const Acl& acl) {
  v1::EntityACL message;
  acl.CopyTo(&message);
  std::string bytes;
  EXPECT_TRUE(message.SerializeToString(&bytes));
  return bytes;
}

// Starts a prepared exchange and returns its final status. A failed call comes back as a code
// here, whereas the blocking Execute throws. The check is an EXPECT because the ASSERT macros
// cannot be used in a function that returns a value.
TransactionStatus Exchange(AclTransaction& exchange) {
  EXPECT_EQ(exchange.ExecuteAsynchronously(), StatusCode::EXECUTING);
  return exchange.WaitForIt();
}

// A rule with every permission, an unknown number and both capabilities.
PermissionRule EverythingRule() {
  PermissionRule rule;
  rule.SetRole("admin");
  rule.SetGrant(true);
  rule.SetPriority(true);
  // Going through the name table covers each named permission without a list to maintain here.
  for (const auto& [permission, name] : permission_names()) {
    rule.AddPermission(permission);
  }
  // Added after the named ones, so the round-trip test can look for it at the end of the list.
  rule.AddPermission(static_cast<Permission>(77));
  for (const auto& [capability, name] : permission_rule_capability_names()) {
    rule.AddCapability(capability);
  }
  rule.AddCapability(static_cast<PermissionRuleCapability>(5));
  return rule;
}

// A test server and a connection to it: plain text without credentials, or
// TLS with the server's certificate and credentials the server requires.
class AclExchangeTest : public ::testing::TestWithParam<bool> {
 protected:
  // Runs before the first fixture object is built. That order is needed because the initialiser of
  // `server` already reads the certificates on TLS. Both transports share this one set.
  static void SetUpTestSuite() { certificates = new TestCertificates(); }
  static void TearDownTestSuite() {
    delete certificates;
    certificates = nullptr;
  }

  static bool Tls() { return GetParam(); }

  // Static, as it runs while the `server` member is being initialised. On plain text the default
  // options stay untouched, so the server asks for no credentials.
  static TestServer::Options Options() {
    TestServer::Options options;
    if (Tls()) {
      options.tls_certificate = certificates->server().certificate;
      options.tls_key = certificates->server().key;
      options.credentials = testserver::Credentials{kUser, kPassword};
    }
    return options;
  }

  // Opens a further connection to the fixture's server. The password matters only on TLS; the
  // plain-text branch ignores it.
  std::unique_ptr<connection::Connection> Connect(const std::string& password) const {
    if (!Tls()) {
      return std::make_unique<connection::Connection>(
          configuration::InsecureConnectionConfiguration("127.0.0.1", server.port()));
    }
    // The client is given the CA certificate, not the server's own, and so checks the server
    // through its issuer. It connects to the name localhost because TLS compares the host name
    // with the certificate.
    const configuration::PemFileCertificateProvider provider(certificates->ca().certificate);
    const authentication::PlainPasswordAuthenticator authenticator(kUser, password);
    return std::make_unique<connection::Connection>(configuration::TlsConnectionConfiguration(
        "localhost", server.port(), provider, authenticator));
  }

  void SetUp() override {
    // The server starts first because Connect asks it for its port.
    server.Start();
    connection = Connect(kPassword);
  }

  // Stores a record and returns the id that the server gave it. Lists belong to existing entities,
  // so a test needs such an id before it can store one.
  std::string InsertRecord(const std::string& name) {
    entity::Entity record;
    record.SetRole(entity::Role::RECORD);
    record.SetName(name);
    auto insertion = connection->CreateTransaction();
    insertion->InsertEntity(&record);
    insertion->Execute();
    return insertion->GetResultSet().at(0).GetId();
  }

  // Every ACL call carried the credentials on TLS, and none on plain text.
  void ExpectCredentialsOnEveryAclCall() const {
    // On TLS exactly one header value is expected, the Base64 form of user and password joined by
    // a colon. On plain text the expected vector is empty, so a header sent by mistake fails as
    // well.
    const std::vector<std::string> expected =
        Tls() ? std::vector<std::string>{"Basic " + testserver::Base64(kUser + ":" + kPassword)}
              : std::vector<std::string>{};
    std::size_t calls = 0;
    for (const char* method :
         {testserver::kMultiRetrieveEntityAclMethod, testserver::kMultiUpdateEntityAclMethod}) {
      for (const testserver::ReceivedCall& call : server.state().CallsTo(method)) {
        EXPECT_EQ(call.HeaderValues("authentication"), expected) << method;
        ++calls;
      }
    }
    // Without this check the loops above would pass when no ACL call had reached the server at
    // all.
    EXPECT_GT(calls, 0u);
  }

  static TestCertificates* certificates;
  TestServer server{Options()};
  // Declared after the server and therefore destroyed before it, so the connection is gone when
  // the server goes down.
  std::unique_ptr<connection::Connection> connection;
};

TestCertificates* AclExchangeTest::certificates = nullptr;

TEST_P(AclExchangeTest, RoundTripKeepsEveryPermissionAndCapabilityByteExactly) {
  const std::string id = InsertRecord("Sample");

  // A new entity has an empty list.
  auto first = connection->CreateAclTransaction();
  // Adding a step only prepares the exchange: GO_ON means that it was accepted, and nothing is
  // sent until the execution.
  ASSERT_EQ(first->RetrieveAcl(id), StatusCode::GO_ON);
  ASSERT_EQ(Exchange(*first).GetCode(), StatusCode::SUCCESS);
  ASSERT_EQ(first->GetAcls().size(), 1u);
  // Refers into the result of `first`, which therefore has to outlive each use of the list below.
  Acl& acl = first->GetAcls().at(0);
  EXPECT_EQ(acl.GetEntityId(), id);
  EXPECT_EQ(acl.GetRules().size(), 0);
  EXPECT_EQ(acl.GetPermission(), AclPermission::UNSPECIFIED);

  acl.AppendRule(EverythingRule());
  acl.AppendRule(PermissionRule("anonymous", false, {Permission::RETRIEVE_ENTITY}));
  // The same list is stored once for each ACL permission. Every pass needs a new transaction,
  // since one that has ended cannot be executed again.
  for (const auto& [permission, name] : acl_permission_names()) {
    acl.SetPermission(permission);
    auto storage = connection->CreateAclTransaction();
    ASSERT_EQ(storage->UpdateAcl(acl), StatusCode::GO_ON);
    ASSERT_EQ(Exchange(*storage).GetCode(), StatusCode::SUCCESS) << name;
    // A storage returns no lists; what was stored is read back with a separate call.
    EXPECT_TRUE(storage->GetAcls().empty());

    const std::vector<Acl> again = connection->RetrieveAcls({id});
    ASSERT_EQ(again.size(), 1u);
    // The list that was sent is compared with the one received, so a value dropped, reordered or
    // altered on either way is noticed.
    EXPECT_EQ(Wire(again[0]), Wire(acl)) << name;
    EXPECT_EQ(again[0].GetPermission(), permission);
  }
  const std::vector<Acl> stored = connection->RetrieveAcls({id});
  const PermissionRule* everything = stored[0].GetRules().mutable_at(0);
  // The additional entry is the unknown number 77, which has to survive the trip although it has
  // no name.
  EXPECT_EQ(everything->GetPermissions().size(), permission_names().size() + 1);
  EXPECT_EQ(everything->GetPermissions().back(), static_cast<Permission>(77));
  // The named capabilities come first in the order of their numbers, followed by the unknown 5.
  EXPECT_EQ(everything->GetCapabilities(),
            (std::vector<PermissionRuleCapability>{PermissionRuleCapability::UNSPECIFIED,
                                                   PermissionRuleCapability::DELETE,
                                                   static_cast<PermissionRuleCapability>(5)}));
  EXPECT_TRUE(everything->GetPriority());
  EXPECT_FALSE(stored[0].GetRules().mutable_at(1)->GetGrant());
  ExpectCredentialsOnEveryAclCall();
}

TEST_P(AclExchangeTest, ChangedRulesAreStoredAndOtherListsStayAsTheyWere) {
  const std::string record = InsertRecord("Record");
  const std::string other = InsertRecord("Other");
  // The same id is asked for twice. The answer has one list per requested id in the order of the
  // request, so nothing is merged or sorted.
  std::vector<Acl> lists = connection->RetrieveAcls({record, other, record});
  ASSERT_EQ(lists.size(), 3u);
  EXPECT_EQ(lists[0].GetEntityId(), record);
  EXPECT_EQ(lists[1].GetEntityId(), other);
  EXPECT_EQ(lists[2].GetEntityId(), record);

  // Grant a role read access, then replace and revoke.
  Acl& acl = lists[0];
  acl.AppendRule(PermissionRule("reader", true, {Permission::RETRIEVE_ENTITY}));
  acl.AppendRule(PermissionRule("writer", true, {Permission::UPDATE_VALUE}));
  // Storing sends the complete list, which takes the place of the one on the server.
  connection->StoreAcls({acl});
  EXPECT_EQ(connection->RetrieveAcls({record})[0].GetRules().size(), 2);

  // The replacement comes first because index 1 still means the writer here; after the removal of
  // rule 0 the writer is at index 0.
  acl.ReplaceRule(1, PermissionRule("writer", false, {Permission::DELETE}));
  acl.RemoveRule(0);
  connection->StoreAcls({acl});
  const std::vector<Acl> after = connection->RetrieveAcls({record, other});
  // The stored list has one rule, not three: the second storage replaced the first and did not add
  // to it.
  ASSERT_EQ(after[0].GetRules().size(), 1);
  const PermissionRule* remaining = after[0].GetRules().mutable_at(0);
  EXPECT_EQ(remaining->GetRole(), "writer");
  EXPECT_FALSE(remaining->GetGrant());
  EXPECT_EQ(remaining->GetPermissions(), std::vector<Permission>{Permission::DELETE});
  // The other record was never stored to, so its list must still be empty.
  EXPECT_EQ(after[1].GetRules().size(), 0);

  // The list survives the update of its entity and goes with its deletion.
  {
    // The update takes a pointer into the result set of `retrieval`, which stays in scope until
    // the update has been executed.
    auto retrieval = connection->CreateTransaction();
    retrieval->RetrieveById(record);
    retrieval->Execute();
    auto update = connection->CreateTransaction();
    update->UpdateEntity(retrieval->GetResultSet().mutable_at(0));
    update->Execute();
  }
  // Still the single writer rule, so updating the entity did not reset its list.
  EXPECT_EQ(connection->RetrieveAcls({record})[0].GetRules().size(), 1);
  auto deletion = connection->CreateTransaction();
  deletion->DeleteById(record);
  deletion->Execute();
  // With its entity gone the id is unknown, and the blocking form reports that as an exception
  // instead of an empty list.
  EXPECT_THROW(connection->RetrieveAcls({record}), exceptions::Exception);

  // Nothing to send: no call at all.
  EXPECT_TRUE(connection->RetrieveAcls({}).empty());
  connection->StoreAcls({});
  ExpectCredentialsOnEveryAclCall();
}

TEST_P(AclExchangeTest, UnknownIdsFailWithNotFoundAndChangeNothing) {
  const std::string id = InsertRecord("Known");
  // This test inserts one record into a fresh server, and no entity has this id.
  const std::string missing = "999";

  auto retrieval = connection->CreateAclTransaction();
  const std::vector<std::string> ids = {id, missing};
  // The known id comes first, so the server has one list it could return when it meets the unknown
  // one.
  ASSERT_EQ(retrieval->RetrieveAcls(ids.begin(), ids.end()), StatusCode::GO_ON);
  const TransactionStatus status = Exchange(*retrieval);
  EXPECT_EQ(status.GetCode(), StatusCode::NOT_FOUND);
  EXPECT_EQ(status.GetDescription(),
            Failed(StatusCode::NOT_FOUND, testserver::kAclEntityDoesNotExistMessage + missing));
  // One unknown id fails the whole retrieval; the list of the known entity is not handed out as a
  // partial result.
  EXPECT_TRUE(retrieval->GetAcls().empty());

  Acl granted(id);
  granted.AppendRule(PermissionRule("reader", true, {Permission::RETRIEVE_ENTITY}));
  Acl unknown(missing);
  auto storage = connection->CreateAclTransaction();
  // The valid list is added before the unknown one. A server that stored lists one by one would
  // have kept its rule by the time it failed, which the check for zero rules below would reveal.
  storage->UpdateAcl(granted);
  storage->UpdateAcl(unknown);
  EXPECT_EQ(Exchange(*storage).GetCode(), StatusCode::NOT_FOUND);
  EXPECT_EQ(connection->RetrieveAcls({id})[0].GetRules().size(), 0);

  try {
    connection->StoreAcls({unknown});
    ADD_FAILURE() << "StoreAcls did not throw";
  } catch (const exceptions::Exception& error) {
    EXPECT_EQ(error.GetCode(), StatusCode::NOT_FOUND);
    // The exception carries the same text as the status description of the asynchronous form.
    EXPECT_EQ(std::string(error.what()),
              Failed(StatusCode::NOT_FOUND, testserver::kAclEntityDoesNotExistMessage + missing));
  }
}

// One failure for the server to answer with: the method it applies to, the expected client code
// and the message that has to reach the client.
struct FaultCase {
  const char* method;
  StatusCode code;
  std::string message;
};

TEST_P(AclExchangeTest, ServerFaultsAreMappedLikeEveryOtherCall) {
  const std::string id = InsertRecord("Faulty");
  const std::vector<FaultCase> cases = {
      {testserver::kMultiRetrieveEntityAclMethod, StatusCode::FAILED_PRECONDITION, "not now"},
      {testserver::kMultiRetrieveEntityAclMethod, StatusCode::PERMISSION_DENIED, "no access"},
      {testserver::kMultiUpdateEntityAclMethod, StatusCode::CONNECTION_ERROR, "going away"},
      {testserver::kMultiUpdateEntityAclMethod, StatusCode::AUTHENTICATION_ERROR, "who are you"},
      {testserver::kMultiUpdateEntityAclMethod, StatusCode::INTERNAL, "broken"},
  };
  for (const FaultCase& fault : cases) {
    SCOPED_TRACE(std::string(fault.method) + " " + fault.message);
    // The fault stays in force until it is cleared, so it meets both the asynchronous call and the
    // blocking call of this round. The cast relies on these client codes having the numbers of the
    // gRPC codes.
    server.state().SetFault(fault.method,
                            Fault{static_cast<grpc::StatusCode>(fault.code), fault.message});
    auto exchange = connection->CreateAclTransaction();
    // Converting one side to a string compares the text; two character pointers would be compared
    // by address.
    const bool retrieval = fault.method == std::string(testserver::kMultiRetrieveEntityAclMethod);
    if (retrieval) {
      exchange->RetrieveAcl(id);
    } else {
      exchange->UpdateAcl(Acl(id));
    }
    const TransactionStatus status = Exchange(*exchange);
    EXPECT_EQ(status.GetCode(), fault.code);
    EXPECT_EQ(status.GetDescription(), Failed(fault.code, fault.message));

    // The blocking forms throw the exception that belongs to the code.
    try {
      if (retrieval) {
        connection->RetrieveAcls({id});
      } else {
        connection->StoreAcls({Acl(id)});
      }
      // Reached only when the blocking call returned normally, which would mean that the fault was
      // swallowed.
      ADD_FAILURE() << "no exception";
    } catch (const exceptions::ConnectionError&) {
      EXPECT_EQ(fault.code, StatusCode::CONNECTION_ERROR);
    } catch (const exceptions::AuthenticationError&) {
      EXPECT_EQ(fault.code, StatusCode::AUTHENTICATION_ERROR);
    } catch (const exceptions::Exception& error) {
      // The specific types are caught first. This handler therefore also shows that a connection
      // or authentication error does not arrive as a less specific exception, which callers that
      // catch by type depend on.
      EXPECT_EQ(error.GetCode(), fault.code);
      EXPECT_NE(fault.code, StatusCode::CONNECTION_ERROR);
      EXPECT_NE(fault.code, StatusCode::AUTHENTICATION_ERROR);
    }
    // Cleared before the next round, as several cases share a method and the final retrieval
    // expects an answer.
    server.state().ClearFault(fault.method);
  }
  // The other method and the entity calls are untouched by those faults.
  EXPECT_EQ(connection->RetrieveAcls({id}).size(), 1u);
}

TEST_P(AclExchangeTest, UnreachableServerAndWrongCredentials) {
  if (Tls()) {
    // Opening the connection does not reveal the wrong password; the first call does. Plain text
    // sends no credentials, so this part runs on TLS only.
    auto wrong = Connect("wrong password");
    auto exchange = wrong->CreateAclTransaction();
    exchange->RetrieveAcl("1");
    const TransactionStatus status = Exchange(*exchange);
    EXPECT_EQ(status.GetCode(), StatusCode::AUTHENTICATION_ERROR);
    EXPECT_EQ(status.GetDescription(),
              Failed(StatusCode::AUTHENTICATION_ERROR, testserver::kWrongCredentialsMessage));
  }
  // The fixture's connection was made while the server was up. After the stop both the status and
  // the exception must report a connection error.
  server.Stop();
  auto exchange = connection->CreateAclTransaction();
  exchange->UpdateAcl(Acl("1"));
  EXPECT_EQ(Exchange(*exchange).GetCode(), StatusCode::CONNECTION_ERROR);
  EXPECT_THROW(connection->RetrieveAcls({"1"}), exceptions::ConnectionError);
}

INSTANTIATE_TEST_SUITE_P(Transports, AclExchangeTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // The names become part of the test names, where only letters, digits
                           // and underscores are allowed.
                           return info.param ? "TlsWithCredentials" : "PlainText";
                         });

TEST(AclTransactionTest, BuildingRulesAreThoseOfTransactions) {
  TestServer server;
  server.Start();
  connection::Connection connection(
      configuration::InsecureConnectionConfiguration("127.0.0.1", server.port()));

  auto empty = connection.CreateAclTransaction();
  EXPECT_EQ(empty->GetStatus().GetCode(), StatusCode::INITIAL);
  // Nothing has been added, so there is nothing to execute. The asynchronous form returns the
  // refusal as a code, the blocking form throws it.
  EXPECT_EQ(empty->ExecuteAsynchronously(), StatusCode::TRANSACTION_STATUS_ERROR);
  EXPECT_THROW(empty->Execute(), exceptions::TransactionStatusError);

  auto mixed = connection.CreateAclTransaction();
  EXPECT_EQ(mixed->RetrieveAcl("1"), StatusCode::GO_ON);
  // The first accepted step decides whether a transaction retrieves or stores; a step of the other
  // kind is refused.
  EXPECT_EQ(mixed->UpdateAcl(Acl("1")), StatusCode::TRANSACTION_TYPE_ERROR);
  auto other_way = connection.CreateAclTransaction();
  EXPECT_EQ(other_way->UpdateAcl(Acl("1")), StatusCode::GO_ON);
  EXPECT_EQ(other_way->RetrieveAcl("1"), StatusCode::TRANSACTION_TYPE_ERROR);
  // The refused step did not spoil the transaction, which can still be extended and executed.
  EXPECT_EQ(other_way->GetStatus().GetCode(), StatusCode::GO_ON);

  // Ended: neither buildable nor executable again.
  EXPECT_EQ(Exchange(*mixed).GetCode(), StatusCode::NOT_FOUND);
  EXPECT_EQ(mixed->RetrieveAcl("2"), StatusCode::TRANSACTION_STATUS_ERROR);
  EXPECT_EQ(mixed->ExecuteAsynchronously(), StatusCode::TRANSACTION_STATUS_ERROR);
  // Waiting for an ended transaction returns its final status again, and the refused calls in
  // between have not overwritten it.
  EXPECT_EQ(mixed->WaitForIt().GetCode(), StatusCode::NOT_FOUND);

  // A list is copied when it is added.
  entity::Entity record;
  record.SetRole(entity::Role::RECORD);
  record.SetName("copied");
  auto insertion = connection.CreateTransaction();
  insertion->InsertEntity(&record);
  insertion->Execute();
  const std::string id = insertion->GetResultSet().at(0).GetId();
  Acl acl(id);
  acl.AppendRule(PermissionRule("kept", true, {}));
  auto storage = connection.CreateAclTransaction();
  storage->UpdateAcl(acl);
  // Changes the caller's list after it was added but before the execution.
  acl.AppendRule(PermissionRule("not sent", true, {}));
  EXPECT_EQ(storage->Execute().GetCode(), StatusCode::SUCCESS);
  // Only the rule called kept was stored; two rules would mean that the transaction referred to
  // the caller's list.
  EXPECT_EQ(connection.RetrieveAcls({id})[0].GetRules().size(), 1);
}

// Rejections and failed calls are logged like those of transactions, on the
// transaction channel at error level; entry and exit are traced.
TEST(AclTransactionTest, LogsLikeTransactions) {
  TestServer server;
  server.Start();
  connection::Connection connection(
      configuration::InsecureConnectionConfiguration("127.0.0.1", server.port()));
  const std::string channel = "tarnwick::transaction";
  // Created before the transaction, so that the records of its first steps are captured as well.
  LogCapture capture;

  auto retrieval = connection.CreateAclTransaction();
  retrieval->RetrieveAcl("404");
  // The refused step writes the first expected record, and the failed call in the next statement
  // writes the second.
  EXPECT_EQ(retrieval->UpdateAcl(Acl("404")), StatusCode::TRANSACTION_TYPE_ERROR);
  EXPECT_EQ(Exchange(*retrieval).GetCode(), StatusCode::NOT_FOUND);

  const std::string failure =
      Failed(StatusCode::NOT_FOUND, testserver::kAclEntityDoesNotExistMessage + std::string("404"));
  const std::vector<CapturedRecord> records = capture.RecordsOn(channel);
  // Contains looks for one matching record anywhere, so further records and their order do not
  // matter. The comparison covers level, channel and the full text.
  EXPECT_THAT(records,
              ::testing::Contains(CapturedRecord{
                  logging::TARNWICK_LOG_LEVEL_ERROR, channel,
                  "StatusCode (26) " + get_status_description(StatusCode::TRANSACTION_TYPE_ERROR) +
                      ": You cannot add the storage of an access-control list to this "
                      "transaction because it retrieves access-control lists."}));
  EXPECT_THAT(records, ::testing::Contains(CapturedRecord{
                           logging::TARNWICK_LOG_LEVEL_ERROR, channel,
                           "UnaryRpcHandler finished with an error (Code 5): " + failure}));
  EXPECT_THAT(records, ::testing::Contains(
                           CapturedRecord{logging::TARNWICK_LOG_LEVEL_TRACE, channel,
                                          "Enter AclRetrievalHandler::handleNewCallState()"}));
}

// A peer that never answers: the call waits until it is cancelled.
TEST(AclTransactionTest, CancellationEndsAStalledCall) {
  TestServer server;
  server.Start();
  // The proxy stands between client and server. While it stalls, the client has a peer to talk to
  // but gets no answer.
  testserver::FaultProxy proxy(server.port());
  proxy.Stall();
  connection::Connection connection(
      configuration::InsecureConnectionConfiguration("127.0.0.1", proxy.port()));

  for (const bool retrieval : {true, false}) {
    auto exchange = connection.CreateAclTransaction();
    if (retrieval) {
      exchange->RetrieveAcl("1");
    } else {
      exchange->UpdateAcl(Acl("1"));
    }
    ASSERT_EQ(exchange->ExecuteAsynchronously(), StatusCode::EXECUTING);
    // Here the timeout is the expected outcome: 300 ms without an end show that the call is really
    // waiting, and that the cancellation below is what ends it.
    EXPECT_FALSE(
        WaitUntil([&] { return exchange->GetStatus().IsTerminated(); }, milliseconds(300)));
    // Cancels from a thread other than the one that started the call. The join makes sure that
    // Cancel has returned before the status is checked.
    std::thread canceller([&] { exchange->Cancel(); });
    canceller.join();
    EXPECT_EQ(exchange->WaitForIt().GetCode(), StatusCode::CANCELLED);
    EXPECT_TRUE(exchange->GetAcls().empty());
    // Cancelling an ended exchange again is allowed and leaves its status as it was.
    exchange->Cancel();
    EXPECT_EQ(exchange->GetStatus().GetCode(), StatusCode::CANCELLED);
  }

  // Destroying a running exchange cancels it and waits for it.
  {
    // The transaction is destroyed at the end of this block while its call is still stalled. A
    // destructor that waited without cancelling would hang here, as there is no timeout.
    auto running = connection.CreateAclTransaction();
    running->RetrieveAcl("1");
    ASSERT_EQ(running->ExecuteAsynchronously(), StatusCode::EXECUTING);
  }
  // Cancelled before it ran: nothing is sent any more.
  auto never = connection.CreateAclTransaction();
  never->RetrieveAcl("1");
  // Cancelling a prepared transaction ends it at once, so a later execution is refused and
  // WaitForIt has a final status to return without a call.
  never->Cancel();
  EXPECT_EQ(never->ExecuteAsynchronously(), StatusCode::TRANSACTION_STATUS_ERROR);
  EXPECT_EQ(never->WaitForIt().GetCode(), StatusCode::CANCELLED);
  // Counts the retrievals on the real server behind the proxy. The stalled ones did not get
  // through either, so the number is zero for the whole test.
  EXPECT_EQ(server.state().CallsTo(testserver::kMultiRetrieveEntityAclMethod).size(), 0u);
}

// A timeout bounds the call like a transaction's execution; a connection's
// call settings give its ACL transactions their timeout.
TEST(AclTransactionTest, TimeoutEndsAStalledCallWithDeadlineExceeded) {
  TestServer server;
  server.Start();
  testserver::FaultProxy proxy(server.port());
  proxy.Stall();
  configuration::InsecureConnectionConfiguration stalled("127.0.0.1", proxy.port());
  configuration::CallSettings settings;
  settings.timeout = milliseconds(300);
  // The settings go into the configuration before the connection is made from it.
  stalled.SetCallSettings(settings);
  connection::Connection connection(stalled);

  auto retrieval = connection.CreateAclTransaction();
  // The transaction has taken over the connection's timeout without a call to SetTimeout.
  EXPECT_EQ(retrieval->GetTimeout(), milliseconds(300));
  retrieval->RetrieveAcl("1");
  TransactionStatus status = Exchange(*retrieval);
  EXPECT_EQ(status.GetCode(), StatusCode::DEADLINE_EXCEEDED);
  // The description names the kind of exchange and the timeout that applied, here the inherited
  // 300 ms.
  EXPECT_EQ(status.GetDescription(),
            get_status_description(StatusCode::DEADLINE_EXCEEDED) +
                " Original error: The access-control list retrieval did not complete within the "
                "timeout of 300 ms.");

  auto storage = connection.CreateAclTransaction();
  // A timeout set on the transaction itself takes the place of the connection's 300 ms.
  storage->SetTimeout(milliseconds(100));
  storage->UpdateAcl(Acl("1"));
  // The blocking form throws when the time is up, but the transaction stays usable for reading its
  // status.
  EXPECT_THROW(storage->Execute(), exceptions::Exception);
  EXPECT_EQ(storage->GetStatus().GetCode(), StatusCode::DEADLINE_EXCEEDED);
  // A negative timeout is refused, and the 100 ms set before remain.
  EXPECT_THROW(storage->SetTimeout(milliseconds(-1)), std::invalid_argument);
  EXPECT_EQ(storage->GetTimeout(), milliseconds(100));

  // Without a timeout nothing changes for a server that answers.
  connection::Connection direct(
      configuration::InsecureConnectionConfiguration("127.0.0.1", server.port()));
  auto unbounded = direct.CreateAclTransaction();
  // Zero is what a transaction reports when no timeout was configured, and it means no limit.
  EXPECT_EQ(unbounded->GetTimeout(), milliseconds(0));
  unbounded->RetrieveAcl("1");
  // This connection goes to the server directly. NOT_FOUND is the server's own answer for an id
  // without an entity, so the call did complete.
  EXPECT_EQ(Exchange(*unbounded).GetCode(), StatusCode::NOT_FOUND);
}

// The test server program takes faults for both methods on its command line.
TEST(AclTransactionTest, TestServerProgramTakesFaultsForBothMethods) {
  TestServerProcess process;
  // Each fault is written as method, equals sign, gRPC status number, colon and message: 9 is
  // FAILED_PRECONDITION and 10 is ABORTED. Start returns once the program has announced its port,
  // so the connection below finds it listening. The program is killed when `process` is destroyed,
  // which happens after the connection is gone.
  const int port = process.Start(
      {"--fault", std::string(testserver::kMultiRetrieveEntityAclMethod) + "=9:busy", "--fault",
       std::string(testserver::kMultiUpdateEntityAclMethod) + "=10:later"});
  connection::Connection connection(
      configuration::InsecureConnectionConfiguration("127.0.0.1", port));
  auto retrieval = connection.CreateAclTransaction();
  // No entity has been inserted, so an ordinary call would end with NOT_FOUND; the codes expected
  // here can only come from the configured faults.
  retrieval->RetrieveAcl("1");
  TransactionStatus status = Exchange(*retrieval);
  EXPECT_EQ(status.GetCode(), StatusCode::FAILED_PRECONDITION);
  EXPECT_EQ(status.GetDescription(), Failed(StatusCode::FAILED_PRECONDITION, "busy"));
  auto storage = connection.CreateAclTransaction();
  storage->UpdateAcl(Acl("1"));
  status = Exchange(*storage);
  EXPECT_EQ(status.GetCode(), StatusCode::ABORTED);
  EXPECT_EQ(status.GetDescription(), Failed(StatusCode::ABORTED, "later"));
}

}  // namespace
}  // namespace tarnwick::acl
