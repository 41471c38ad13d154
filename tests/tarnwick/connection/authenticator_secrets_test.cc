// Credentials stay secret: with logging at level "all" into a file, set up
// through a client configuration file, a whole run over TLS with user name
// and password (version, transactions, uploads, downloads and failures)
// writes neither the password nor a Base64 form of it into the log; and
// credentials never travel on a plain-text connection, as the test server's
// record of received headers shows.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "entity_service.h"
#include "file_service.h"
#include "info_service.h"
#include "support/certificates.h"
#include "support/temp_dir.h"
#include "tarnwick/configuration_manager.h"
#include "tarnwick/connection.h"
#include "tarnwick/connection_manager.h"
#include "tarnwick/entity.h"
#include "tarnwick/logging_configuration.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction.h"
#include "tarnwick/utility.h"
#include "test_server.h"

namespace tarnwick::transaction {
namespace {

using configuration::ConfigurationManager;
using connection::Connection;
using connection::ConnectionManager;
using tarnwick::testing::ReadFile;
using tarnwick::testing::TempDir;
using tarnwick::testing::TestCertificates;
using tarnwick::testing::WriteFile;
using ::testing::HasSubstr;
using ::testing::Not;
using testserver::TestServer;

const std::string kUser = "alice";
const std::string kPassword = "Secr3t-Pa55w0rd!";
const std::string kWrongPassword = "Wr0ng-Pa55w0rd?";

std::string Header(const std::string& password) {
  return "Basic " + utility::base64_encode(kUser + ":" + password);
}

// Everything a log must not hold for `password`.
std::vector<std::string> SecretForms(const std::string& password) {
  return {password, utility::base64_encode(kUser + ":" + password),
          utility::base64_encode(password), Header(password)};
}

// A TLS server requiring the credentials, a plain-text server requiring the
// same credentials, and the library configured from a client configuration
// file that logs everything into a file and names connections to both.
class SecretsTest : public ::testing::Test {
 protected:
  static TestServer::Options Options(bool tls) {
    TestServer::Options options;
    if (tls) {
      options.tls_certificate = certificates->server().certificate;
      options.tls_key = certificates->server().key;
    }
    options.credentials = testserver::Credentials{kUser, kPassword};
    return options;
  }

  static std::string Entry(const std::string& host, int port, bool tls,
                           const std::string& password) {
    std::string entry = "{\"host\": \"" + host + "\", \"port\": " + std::to_string(port) +
                        ", \"tls\": " + (tls ? "true" : "false");
    if (tls) {
      entry += ", \"server_certificate_path\": \"" + certificates->ca().certificate.string() + "\"";
    }
    return entry + ", \"authentication\": {\"type\": \"plain\", \"username\": \"" + kUser +
           "\", \"password\": \"" + password + "\"}}";
  }

  void SetUp() override {
    tls_server.Start();
    plain_server.Start();
    std::filesystem::create_directories(log_directory);
    const auto file = dir / "tarnwick_client.json";
    WriteFile(
        file,
        "{\"connections\": {\"default\": \"secure\",\n"
        "  \"secure\": " +
            Entry("localhost", tls_server.port(), true, kPassword) +
            ",\n  \"wrong\": " + Entry("localhost", tls_server.port(), true, kWrongPassword) +
            ",\n  \"plain\": " + Entry("127.0.0.1", plain_server.port(), false, kPassword) +
            ",\n  \"tls_to_plain\": " + Entry("127.0.0.1", plain_server.port(), true, kPassword) +
            "},\n"
            " \"logging\": {\"level\": \"all\", \"sinks\": {\"everything\": "
            "{\"destination\": \"file\", \"directory\": \"" +
            log_directory.string() + "\"}}}}\n");
    setenv("TARNWICK_CLIENT_CONFIGURATION", file.c_str(), 1);
    ConfigurationManager::Reset();
  }

  void TearDown() override {
    unsetenv("TARNWICK_CLIENT_CONFIGURATION");
    ConfigurationManager::Clear();
    logging::initialize_logging_defaults();
  }

  // Everything written into the log directory, once the file sink has been
  // removed (which flushes and closes its file).
  std::string Log() {
    logging::initialize_logging_defaults();
    std::string log;
    for (const auto& file : std::filesystem::directory_iterator(log_directory)) {
      log += ReadFile(file.path());
    }
    return log;
  }

  std::string InsertFile(Connection& connection, const std::string& content) {
    const auto local = dir / ("upload" + std::to_string(++uploads));
    WriteFile(local, content);
    entity::Entity file;
    file.SetRole(entity::Role::FILE);
    file.SetName("secret-run");
    file.SetFilePath("/run/file.bin");
    file.SetLocalPath(local);
    auto transaction = connection.CreateTransaction();
    transaction->InsertEntity(&file);
    EXPECT_EQ(transaction->Execute().GetCode(), StatusCode::SUCCESS);
    return transaction->GetResultSet().at(0).GetId();
  }

  // Makes `file` the file entity `name` whose local file dir/`name` holds
  // `content`.
  void MakeLocalFile(entity::Entity& file, const std::string& name, const std::string& content) {
    file.SetRole(entity::Role::FILE);
    file.SetName(name);
    file.SetFilePath("/run/" + name + ".bin");
    WriteFile(dir / name, content);
    file.SetLocalPath(dir / name);
  }

  StatusCode Run(Transaction& transaction) {
    EXPECT_EQ(transaction.ExecuteAsynchronously(), StatusCode::EXECUTING);
    return transaction.WaitForIt().GetCode();
  }

  static void SetUpTestSuite() { certificates = new TestCertificates(); }
  static void TearDownTestSuite() {
    delete certificates;
    certificates = nullptr;
  }

  static TestCertificates* certificates;
  TempDir dir;
  const std::filesystem::path log_directory = dir / "logs";
  TestServer tls_server{Options(true)};
  TestServer plain_server{Options(false)};
  int uploads = 0;
};

TestCertificates* SecretsTest::certificates = nullptr;

TEST_F(SecretsTest, AWholeRunAtLevelAllNeverLogsThePassword) {
  Connection& secure = *ConnectionManager::GetDefaultConnection();
  EXPECT_EQ(secure.RetrieveVersionInfoNoExceptions().GetCode(), StatusCode::SUCCESS);

  // Successful transactions of every kind, with an upload and a download.
  const std::string id = InsertFile(secure, std::string(10000, 'x'));
  {
    auto record = secure.CreateTransaction();
    entity::Entity entity;
    entity.SetRole(entity::Role::RECORD);
    entity.SetName("secret-run");
    record->InsertEntity(&entity);
    EXPECT_EQ(Run(*record), StatusCode::SUCCESS);
  }
  for (const std::string query :
       {"FIND secret-run", "COUNT secret-run", "SELECT name, id FROM secret-run"}) {
    auto transaction = secure.CreateTransaction();
    transaction->Query(query);
    EXPECT_EQ(Run(*transaction), StatusCode::SUCCESS) << query;
  }
  {
    auto download = secure.CreateTransaction();
    download->RetrieveAndDownloadFileById(id, (dir / "download").string());
    EXPECT_EQ(Run(*download), StatusCode::SUCCESS);
  }
  // Failures: a missing entity, a failing server, a missing local file, a
  // rejected upload registration, wrong credentials.
  {
    auto missing = secure.CreateTransaction();
    missing->RetrieveById("no-such-id");
    EXPECT_EQ(Run(*missing), StatusCode::TRANSACTION_ERROR);
  }
  tls_server.state().SetFault(testserver::kMultiTransactionMethod,
                              {grpc::StatusCode::INTERNAL, "server trouble"});
  {
    auto failing = secure.CreateTransaction();
    failing->DeleteById(id);
    EXPECT_EQ(Run(*failing), StatusCode::INTERNAL);
  }
  tls_server.state().ClearFault(testserver::kMultiTransactionMethod);
  {
    entity::Entity file;
    MakeLocalFile(file, "absent", "soon gone");
    auto absent = secure.CreateTransaction();
    absent->InsertEntity(&file);
    std::filesystem::remove(dir / "absent");
    EXPECT_EQ(Run(*absent), StatusCode::GENERIC_ERROR);
  }
  testserver::FileScenario reject;
  reject.reject_registration = true;
  tls_server.files().SetScenario(reject);
  {
    entity::Entity file;
    MakeLocalFile(file, "rejected", "content");
    auto rejected = secure.CreateTransaction();
    rejected->InsertEntity(&file);
    EXPECT_EQ(Run(*rejected), StatusCode::FILE_UPLOAD_ERROR);
  }
  Connection& wrong = *ConnectionManager::GetConnection("wrong");
  EXPECT_EQ(wrong.RetrieveVersionInfoNoExceptions().GetCode(), StatusCode::AUTHENTICATION_ERROR);
  {
    auto refused = wrong.CreateTransaction();
    refused->RetrieveById(id);
    EXPECT_EQ(Run(*refused), StatusCode::AUTHENTICATION_ERROR);
  }

  const std::string log = Log();
  // The log really holds the whole run at every level.
  EXPECT_THAT(log, HasSubstr("[200] tarnwick::transaction - Enter Transaction::ProcessCalls()"));
  EXPECT_THAT(log, HasSubstr("[300] tarnwick::transaction - RPC Request: "));
  EXPECT_THAT(log, HasSubstr("[400] tarnwick::transaction - Uploading "));
  EXPECT_THAT(log, HasSubstr("[400] tarnwick::transaction - Downloading "));
  EXPECT_THAT(log, HasSubstr("[600] tarnwick::transaction - UnaryRpcHandler finished with an "
                             "error (Code 16)"));
  for (const std::string& password : {kPassword, kWrongPassword}) {
    for (const std::string& secret : SecretForms(password)) {
      EXPECT_THAT(log, Not(HasSubstr(secret)));
    }
  }
  // Every call to the TLS server carried the credentials configured for it.
  std::set<std::string> headers;
  for (const auto& call : tls_server.calls()) {
    const auto values = call.HeaderValues("authentication");
    ASSERT_EQ(values.size(), 1u) << call.method;
    headers.insert(values.front());
  }
  EXPECT_EQ(headers, (std::set<std::string>{Header(kPassword), Header(kWrongPassword)}));
}

TEST_F(SecretsTest, CredentialsNeverTravelOnPlainText) {
  // A plain-text entry with credentials: they are not used at all, so the
  // server that requires them refuses every call.
  Connection& plain = *ConnectionManager::GetConnection("plain");
  EXPECT_EQ(plain.RetrieveVersionInfoNoExceptions().GetCode(), StatusCode::AUTHENTICATION_ERROR);
  auto transaction = plain.CreateTransaction();
  transaction->RetrieveById("1");
  EXPECT_EQ(Run(*transaction), StatusCode::AUTHENTICATION_ERROR);
  // A TLS entry pointed at the plain-text server: the handshake fails before
  // any call goes out.
  Connection& mismatched = *ConnectionManager::GetConnection("tls_to_plain");
  EXPECT_EQ(mismatched.RetrieveVersionInfoNoExceptions().GetCode(), StatusCode::CONNECTION_ERROR);

  const auto calls = plain_server.calls();
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& call : calls) {
    EXPECT_THAT(call.HeaderValues("authentication"), ::testing::IsEmpty()) << call.method;
    for (const auto& [name, value] : call.headers) {
      for (const std::string& secret : SecretForms(kPassword)) {
        EXPECT_THAT(value, Not(HasSubstr(secret))) << name;
      }
    }
  }
  const std::string log = Log();
  for (const std::string& secret : SecretForms(kPassword)) {
    EXPECT_THAT(log, Not(HasSubstr(secret)));
  }
}

}  // namespace
}  // namespace tarnwick::transaction
