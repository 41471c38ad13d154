// The connection manager's cache: one connection per name, shared between
// requests by name and for the default, built from the configuration only
// once, and nothing cached when a request fails.
//
// Whether the configuration is consulted is observed through a certificate
// file: the configuration manager reads it on every request, so a request
// answered after the file has been removed was answered from the cache.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "configuration_test_support.h"
#include "support/certificates.h"
#include "tarnwick/configuration_manager.h"
#include "tarnwick/connection_manager.h"
#include "tarnwick/status_code.h"
#include "test_server.h"

namespace {

using tarnwick::configuration::ConfigurationManager;
using tarnwick::connection::Connection;
using tarnwick::connection::ConnectionManager;
using tarnwick::testing::Capture;
using tarnwick::testing::ExpectOutcome;
using tarnwick::testing::Raised;

// The certificates are made once and shared by the suite; whatever a test removes or renames is
// its own copy in its temporary directory. Clear in the inherited SetUp and TearDown empties the
// connection cache along with the configuration, so each test starts with no connection.
class ConnectionManagerTest : public tarnwick::testing::ConfigurationTest {
 protected:
  static void SetUpTestSuite() { certificates_ = new tarnwick::testing::TestCertificates(); }
  static void TearDownTestSuite() {
    delete certificates_;
    certificates_ = nullptr;
  }

  // A copy of the test CA in this test's directory, so that it can be
  // removed and restored.
  std::filesystem::path CertificateCopy() {
    const auto copy = directory() / "ca.pem";
    // Without overwrite_existing, copy_file fails when the copy is already there.
    std::filesystem::copy_file(certificates_->ca().certificate, copy,
                               std::filesystem::copy_options::overwrite_existing);
    return copy;
  }

  // Loads a configuration with a TLS entry "main" that trusts `certificate`,
  // a plain-text entry "plain", and `default_entry` (a JSON member or empty).
  void LoadEntries(const std::filesystem::path& certificate, const std::string& default_entry) {
    // `default_entry` must bring its own trailing comma, as in `"default": "main",`. With an empty
    // one the file has two entries and no default. The path goes into the JSON text unescaped, so
    // it may hold no quote or backslash.
    Load(R"({"connections": {)" + default_entry +
         R"("main": {"host": "localhost", "port": 1, "server_certificate_path": ")" +
         certificate.string() + R"("}, "plain": {"host": "localhost", "port": 2, "tls": false}}})");
  }

  static tarnwick::testing::TestCertificates* certificates_;
};

tarnwick::testing::TestCertificates* ConnectionManagerTest::certificates_ = nullptr;

TEST_F(ConnectionManagerTest, RequestsByNameShareOneConnectionBuiltOnce) {
  const auto certificate = CertificateCopy();
  LoadEntries(certificate, "");
  // Loading builds no connection; the first request does.
  EXPECT_FALSE(ConnectionManager::HasConnection("main"));

  // A reference to the shared_ptr that the manager keeps. The addresses compared below show that
  // both requests got the same slot, which equal pointers inside would not prove.
  const auto& first = ConnectionManager::GetConnection("main");
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(ConnectionManager::HasConnection("main"));
  EXPECT_FALSE(ConnectionManager::HasConnection("plain"));

  // From here on, building "main" again would fail for lack of its certificate.
  std::filesystem::remove(certificate);
  const auto& second = ConnectionManager::GetConnection("main");
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(first.get(), second.get());

  // Another name is another connection.
  EXPECT_NE(ConnectionManager::GetConnection("plain").get(), first.get());
}

TEST_F(ConnectionManagerTest, DefaultAndNamedRequestShareOneConnectionInEitherOrder) {
  for (bool default_first : {true, false}) {
    SCOPED_TRACE(default_first ? "default first" : "by name first");
    // Drops the connection that the previous round built, which would otherwise answer the first
    // request of this one.
    ConfigurationManager::Clear();
    const auto certificate = CertificateCopy();
    LoadEntries(certificate, R"("default": "main",)");

    // The order of the requests swaps with `default_first`. The address of the returned shared_ptr
    // is kept, not a copy of it, so that the two results can be compared as cache slots.
    const std::shared_ptr<Connection>* first = default_first
                                                   ? &ConnectionManager::GetDefaultConnection()
                                                   : &ConnectionManager::GetConnection("main");
    // The second request has to do without the certificate, so it succeeds only if it finds the
    // connection that the first one built.
    std::filesystem::remove(certificate);
    const std::shared_ptr<Connection>* second = default_first
                                                    ? &ConnectionManager::GetConnection("main")
                                                    : &ConnectionManager::GetDefaultConnection();
    EXPECT_EQ(first, second);
    ASSERT_NE(*first, nullptr);
    EXPECT_EQ(first->get(), second->get());
    // The alias itself names no connection.
    EXPECT_FALSE(ConnectionManager::HasConnection("default"));
    EXPECT_EQ(&ConnectionManager::GetDefaultConnection(), first);
  }
}

TEST_F(ConnectionManagerTest, DefaultConnectionByObjectAndBySingleEntry) {
  // Here "default" is an entry of its own rather than an alias, so its connection is cached under
  // that very name; with two entries present it also decides which one is the default.
  Load(R"({"connections": {"default": {"host": "localhost", "port": 3, "tls": false},
                           "plain": {"host": "localhost", "port": 2, "tls": false}}})");
  const auto& by_object = ConnectionManager::GetDefaultConnection();
  EXPECT_TRUE(ConnectionManager::HasConnection("default"));
  EXPECT_EQ(&ConnectionManager::GetConnection("default"), &by_object);

  // `by_object` is not used past this point, since Clear drops the slot it refers to.
  ConfigurationManager::Clear();
  EXPECT_FALSE(ConnectionManager::HasConnection("default"));
  // A sole entry is the default without being marked as such, and is cached under its own name.
  Load(R"({"connections": {"only": {"host": "localhost", "port": 3, "tls": false}}})");
  const auto& single = ConnectionManager::GetDefaultConnection();
  EXPECT_EQ(&ConnectionManager::GetConnection("only"), &single);
}

TEST_F(ConnectionManagerTest, ResetDropsEveryConnection) {
  Load(R"({"connections": {"plain": {"host": "localhost", "port": 2, "tls": false}}})");
  // Copied by value, unlike the references in the other tests, because the cache's own shared_ptr
  // goes away with Reset.
  std::shared_ptr<Connection> kept = ConnectionManager::GetConnection("plain");
  ConnectionManager::GetDefaultConnection();

  ConnectionManager::Reset();
  EXPECT_FALSE(ConnectionManager::HasConnection("plain"));
  // The caller's share outlives the cache entry; the next request builds a
  // new connection.
  ASSERT_NE(kept, nullptr);
  // As `kept` still holds the old object, its address cannot have been reused, and differing
  // pointers do mean a new connection.
  EXPECT_NE(ConnectionManager::GetConnection("plain").get(), kept.get());
  EXPECT_EQ(ConnectionManager::GetDefaultConnection().get(),
            ConnectionManager::GetConnection("plain").get());
}

// One failing request, through either operation.
struct FailureCase {
  // Used for the request by name and for the cache checks; the default request takes its name from
  // the file.
  const char* name;
  const char* file;  // null: nothing loaded
  Raised by_name;
  const char* by_name_message;
  Raised as_default;
  const char* as_default_message;
};

// Each file is requested both ways. By name, the error is CONNECTION_CONFIGURATION_ERROR with a
// prefix that names the connection; as the default, it is the bare CONFIGURATION_ERROR. Apart from
// the prefix the texts agree where both requests meet the same fault. They differ for "nope",
// where the default fails because two entries leave no choice, and for "default", where the name
// finds a string in place of an entry while the default follows it to "main" and fails on the
// missing certificate.
TEST_F(ConnectionManagerTest, TranslatesConfigurationErrorsOnlyForRequestsByName) {
  const FailureCase cases[] = {
      {"main", nullptr, Raised::CONNECTION_CONFIGURATION_ERROR,
       "Error with the connection named 'main': This Tarnwick client has not been configured.",
       Raised::CONFIGURATION_ERROR, "This Tarnwick client has not been configured."},
      {"main", R"({"connections": {}})", Raised::CONNECTION_CONFIGURATION_ERROR,
       "Error with the connection named 'main': This Tarnwick client hasn't any configured "
       "connections.",
       Raised::CONFIGURATION_ERROR, "This Tarnwick client hasn't any configured connections."},
      {"nope", R"({"connections": {"a": {"host": "h", "port": 1}, "b": {"host": "h", "port": 1}}})",
       Raised::CONNECTION_CONFIGURATION_ERROR,
       "Error with the connection named 'nope': The connection 'nope' has not been defined.",
       Raised::CONFIGURATION_ERROR, "Could not determine the default connection."},
      // A malformed entry: the configuration error with file, connection and
      // key, wrapped for a request by name.
      {"main", R"({"connections": {"main": {"host": "h"}}})",
       Raised::CONNECTION_CONFIGURATION_ERROR,
       "Error with the connection named 'main': @: connection \"main\": \"port\" is missing; it "
       "must be an integer from 1 to 65535",
       Raised::CONFIGURATION_ERROR,
       "@: connection \"main\": \"port\" is missing; it must be an integer from 1 to 65535"},
      {"main", R"({"connections": {"main": {"host": "h", "port": "1"}}})",
       Raised::CONNECTION_CONFIGURATION_ERROR,
       "Error with the connection named 'main': @: connection \"main\": \"port\" must be an "
       "integer from 1 to 65535, got \"1\"",
       Raised::CONFIGURATION_ERROR,
       "@: connection \"main\": \"port\" must be an integer from 1 to 65535, got \"1\""},
      // The alias is followed only for the default connection.
      {"default",
       R"({"connections": {"default": "main", "main": {"host": "h", "port": 1, "tls": false,
                                                       "server_certificate_path": "/nonexistent/ca.pem"}}})",
       Raised::CONNECTION_CONFIGURATION_ERROR,
       "Error with the connection named 'default': @: \"connections.default\" must be an object "
       "(a connection entry), got \"main\"",
       Raised::CONFIGURATION_ERROR,
       "File does not exist (server_certificate_path): /nonexistent/ca.pem"},
      {"main",
       R"({"connections": {"main": {"host": "h", "port": 1,
                                    "server_certificate_path": "/nonexistent/ca.pem"}}})",
       Raised::CONNECTION_CONFIGURATION_ERROR,
       "Error with the connection named 'main': File does not exist (server_certificate_path): "
       "/nonexistent/ca.pem",
       Raised::CONFIGURATION_ERROR,
       "File does not exist (server_certificate_path): /nonexistent/ca.pem"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file == nullptr ? "(no file)" : c.file);
    // Removes the previous row's configuration and whatever was resolved from it, so that a row's
    // errors come from its own file.
    ConfigurationManager::Clear();
    if (c.file != nullptr) {
      Load(c.file);
    }
    // "@" stands for the configuration file's path.
    const auto Placed = [&](const char* message) {
      std::string text = message;
      // Only the first "@" is replaced, which is enough because no expected text has more than
      // one; texts without one pass unchanged.
      const auto at = text.find('@');
      if (at != std::string::npos) {
        text.replace(at, 1, (directory() / "client.json").string());
      }
      return text;
    };
    // The string from Placed is a temporary that lives until the end of this statement, long
    // enough for ExpectOutcome, which reads the pointer only during the call.
    ExpectOutcome(Capture([&] { ConnectionManager::GetConnection(c.name); }), c.by_name,
                  Placed(c.by_name_message).c_str());
    EXPECT_FALSE(ConnectionManager::HasConnection(c.name));
    ExpectOutcome(Capture([] { ConnectionManager::GetDefaultConnection(); }), c.as_default,
                  Placed(c.as_default_message).c_str());
    // Asked again because the default request may have resolved to this same name, as it does with
    // a sole entry "main".
    EXPECT_FALSE(ConnectionManager::HasConnection(c.name));
  }
}

TEST_F(ConnectionManagerTest, FailedRequestsCacheNothingAndAreTriedAgain) {
  const auto certificate = CertificateCopy();
  LoadEntries(certificate, R"("default": "main",)");
  // Moved aside rather than deleted, so that the same file can come back to the path that the
  // configuration names.
  std::filesystem::rename(certificate, directory() / "away.pem");

  EXPECT_EQ(Capture([] { ConnectionManager::GetConnection("main"); }).raised,
            Raised::CONNECTION_CONFIGURATION_ERROR);
  EXPECT_EQ(Capture([] { ConnectionManager::GetDefaultConnection(); }).raised,
            Raised::CONFIGURATION_ERROR);
  EXPECT_FALSE(ConnectionManager::HasConnection("main"));

  // With the file back, the default (whose name was already resolved) is
  // built now, and the request by name finds it.
  std::filesystem::rename(directory() / "away.pem", certificate);
  // No configuration is loaded again in between: the earlier failures were not remembered, and the
  // entry loaded before them still serves.
  const auto& by_default = ConnectionManager::GetDefaultConnection();
  ASSERT_NE(by_default, nullptr);
  EXPECT_EQ(&ConnectionManager::GetConnection("main"), &by_default);
}

TEST_F(ConnectionManagerTest, ConfigurationClearEmptiesTheCache) {
  Load(R"({"connections": {"plain": {"host": "localhost", "port": 2, "tls": false}}})");
  // Fills the cache; otherwise the check after Clear would hold without proving anything.
  ConnectionManager::GetConnection("plain");
  ConfigurationManager::Clear();
  EXPECT_FALSE(ConnectionManager::HasConnection("plain"));
  ExpectOutcome(Capture([] { ConnectionManager::GetDefaultConnection(); }),
                Raised::CONFIGURATION_ERROR, "This Tarnwick client has not been configured.");
}

// Entries from the file reach a server as configured: credentials travel
// over TLS, and a plain-text entry sends none even when it names some.
TEST_F(ConnectionManagerTest, ConfiguredConnectionsCarryCredentialsOnlyOverTls) {
  tarnwick::testserver::TestServer plain;
  // Both servers are started before the file is written, because the entries take their ports from
  // them.
  plain.Start();
  tarnwick::testserver::TestServer::Options tls_options;
  tls_options.tls_certificate = certificates_->server().certificate;
  tls_options.tls_key = certificates_->server().key;
  tls_options.credentials = tarnwick::testserver::Credentials{"alice", "secret"};
  tarnwick::testserver::TestServer secure(tls_options);
  secure.Start();

  const std::string credentials =
      R"("authentication": {"username": "alice", "password": "secret"})";
  // Both entries name the same credentials; "secure" leaves out "tls" and is reached over TLS all
  // the same.
  Load(R"({"connections": {
    "plain": {"host": "127.0.0.1", "port": )" +
       std::to_string(plain.port()) + R"(, "tls": false, )" + credentials + R"(},
    "secure": {"host": "localhost", "port": )" +
       std::to_string(secure.port()) + R"(, "server_certificate_path": ")" +
       certificates_->ca().certificate.string() + R"(", )" + credentials + R"(}}})");

  EXPECT_EQ(ConnectionManager::GetConnection("plain")->RetrieveVersionInfoNoExceptions().GetCode(),
            tarnwick::StatusCode::SUCCESS);
  ASSERT_EQ(plain.calls().size(), 1u);
  EXPECT_TRUE(plain.calls()[0].HeaderValues("authentication").empty());

  auto status = ConnectionManager::GetConnection("secure")->RetrieveVersionInfoNoExceptions();
  EXPECT_EQ(status.GetCode(), tarnwick::StatusCode::SUCCESS) << status.GetDescription();
  ASSERT_EQ(secure.calls().size(), 1u);
  // Exactly one value, in the form of HTTP Basic authentication: the Base64 text of user name,
  // colon and password.
  EXPECT_EQ(secure.calls()[0].HeaderValues("authentication"),
            std::vector<std::string>{"Basic YWxpY2U6c2VjcmV0"});
}

}  // namespace
