/*
 * Runs a real client connection against a test server inside the same process and checks what the
 * client reports and what the server received. Tests start a server with chosen certificates,
 * credentials or faults, build a configuration for its port, and ask for the server version,
 * either as a status or through the throwing form. The version object cached in the connection is
 * the state they follow: it is null before the first success, replaced by later successes and left
 * alone by failures. The server's record of calls shows which headers arrived, or that nothing was
 * sent. The server must be started before its port is read.
 */
#include "tarnwick/connection.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "info_service.h"
#include "support/certificates.h"
#include "tarnwick/authenticator.h"
#include "tarnwick/certificate_provider.h"
#include "tarnwick/connection_configuration.h"
#include "tarnwick/exceptions.h"
#include "tarnwick/status_code.h"
#include "tarnwick/utility.h"
#include "test_server.h"

namespace tarnwick::connection {
namespace {

using authentication::Authenticator;
using authentication::PlainPasswordAuthenticator;
using configuration::CertificateProvider;
using configuration::ConnectionConfiguration;
using configuration::InsecureConnectionConfiguration;
using configuration::PemCertificateProvider;
using configuration::PemFileCertificateProvider;
using configuration::TlsConnectionConfiguration;
using tarnwick::testing::CertificateFiles;
using tarnwick::testing::kTestPassword;
using tarnwick::testing::kTestUser;
using tarnwick::testing::ServerCertificateOptions;
using tarnwick::testing::TestCertificates;
using testserver::Credentials;
using testserver::Fault;
using testserver::kGetVersionInfoMethod;
using testserver::TestServer;

// Expected messages are put together from the library's own text for a code, so the tests fix what
// is added to that text and not its wording. The std::string result also lets callers append with
// +.
std::string Description(StatusCode code) { return get_status_description(code); }

// Base of the parameterized fixtures below as well. The certificates are shared by the tests of a
// suite, while the server belongs to a single test.
class ConnectionTest : public ::testing::Test {
 protected:
  // The derived fixtures inherit this pair, so it runs once around each suite. Resetting the
  // pointer after the delete leaves no stale address behind before the next suite creates its own
  // set.
  static void SetUpTestSuite() { certificates = new TestCertificates(); }
  static void TearDownTestSuite() {
    delete certificates;
    certificates = nullptr;
  }

  static TestServer::Options TlsOptions(const CertificateFiles& server_certificate) {
    TestServer::Options options;
    options.tls_certificate = server_certificate.certificate;
    options.tls_key = server_certificate.key;
    return options;
  }
  static TestServer::Options TlsOptions() { return TlsOptions(certificates->server()); }

  // A started server; stopped by the fixture's end at the latest.
  TestServer& StartServer(TestServer::Options options) {
    // emplace destroys a server already held before it builds the new one, so a reference returned
    // earlier ends with a second call in the same test.
    server.emplace(std::move(options));
    server->Start();
    return *server;
  }

  static std::string Pem(const std::filesystem::path& path) {
    return utility::load_string_file(path);
  }

  static TestCertificates* certificates;
  // Empty until StartServer() is called, because the options differ from test to test. As a
  // fixture member it outlives the connections, which are locals of the test bodies.
  std::optional<TestServer> server;
};

TestCertificates* ConnectionTest::certificates = nullptr;

// The version the test server reports when a test sets none: 0.9.0 with an empty pre-release. The
// checks are non-fatal, so one mismatch does not hide the others.
void ExpectVersion090(const info::VersionInfo& version) {
  EXPECT_EQ(version.GetMajor(), 0);
  EXPECT_EQ(version.GetMinor(), 9);
  EXPECT_EQ(version.GetPatch(), 0);
  EXPECT_EQ(version.GetPreRelease(), "");
  EXPECT_EQ(version.GetBuild(), "tarnwick-testserver");
}

TEST_F(ConnectionTest, PlainTextReadsTheVersionAndSendsNoCredentials) {
  auto& running = StartServer({});
  const Connection connection(InsecureConnectionConfiguration("localhost", running.port()));
  // Null means that no retrieval has succeeded yet; constructing the connection does not fetch the
  // version.
  EXPECT_EQ(connection.GetVersionInfo(), nullptr);

  const auto status = connection.RetrieveVersionInfoNoExceptions();
  EXPECT_EQ(status.GetCode(), StatusCode::SUCCESS);
  EXPECT_EQ(status.GetDescription(), Description(StatusCode::SUCCESS));
  ASSERT_NE(connection.GetVersionInfo(), nullptr);
  ExpectVersion090(*connection.GetVersionInfo());

  const auto calls = running.state().CallsTo(kGetVersionInfoMethod);
  // A fatal check, because the next line indexes the first call.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].HeaderValues("authentication").empty());
}

struct TrustCase {
  std::string name;
  // Makes the provider from the trusted CA's file; null: default roots.
  std::function<std::unique_ptr<CertificateProvider>(const std::filesystem::path&)> provider;
  // Chooses which CA file goes to the provider. It has no effect when the provider is null, as no
  // file is handed over then.
  bool trust_other_ca;
  StatusCode expected;
};

class TlsTrustTest : public ConnectionTest, public ::testing::WithParamInterface<TrustCase> {};

// The server certificate stays the same in all cases; only what the client trusts changes, so the
// outcome depends on the trust setting alone.
TEST_P(TlsTrustTest, HandshakeSucceedsOnlyWithTheSigningCa) {
  const auto& param = GetParam();
  auto& running = StartServer(TlsOptions());
  const auto& ca = param.trust_other_ca ? certificates->other_ca() : certificates->ca();

  std::unique_ptr<TlsConnectionConfiguration> configuration;
  // A std::function made from nullptr tests false, which selects the constructor that takes no
  // provider.
  if (param.provider) {
    // The provider is a temporary that dies at the end of this statement, before the connection is
    // made. The configuration must therefore have taken over the certificate text by then.
    configuration = std::make_unique<TlsConnectionConfiguration>("localhost", running.port(),
                                                                 *param.provider(ca.certificate));
  } else {
    configuration = std::make_unique<TlsConnectionConfiguration>("localhost", running.port());
  }
  const Connection connection(*configuration);
  const auto status = connection.RetrieveVersionInfoNoExceptions();
  EXPECT_EQ(status.GetCode(), param.expected) << status.GetDescription();
  if (param.expected == StatusCode::SUCCESS) {
    ASSERT_NE(connection.GetVersionInfo(), nullptr);
    ExpectVersion090(*connection.GetVersionInfo());
  } else {
    // The description is the bare text for the code: no handshake detail is appended for the
    // caller to read.
    EXPECT_EQ(status.GetDescription(), Description(param.expected));
    EXPECT_EQ(connection.GetVersionInfo(), nullptr);
  }
}

// The first two rows hand over the same CA, once as a path and once as text, and must behave
// alike. The other two fail for different reasons: a CA that did not sign the server certificate,
// and default roots that do not include the test CA.
INSTANTIATE_TEST_SUITE_P(
    Providers, TlsTrustTest,
    ::testing::Values(TrustCase{"PemFileProvider",
                                [](const std::filesystem::path& ca) {
                                  return std::make_unique<PemFileCertificateProvider>(ca);
                                },
                                false, StatusCode::SUCCESS},
                      TrustCase{"PemProvider",
                                [](const std::filesystem::path& ca) {
                                  return std::make_unique<PemCertificateProvider>(
                                      utility::load_string_file(ca));
                                },
                                false, StatusCode::SUCCESS},
                      TrustCase{"OtherCa",
                                [](const std::filesystem::path& ca) {
                                  return std::make_unique<PemFileCertificateProvider>(ca);
                                },
                                true, StatusCode::CONNECTION_ERROR},
                      TrustCase{"DefaultRoots", nullptr, false, StatusCode::CONNECTION_ERROR}),
    [](const auto& info) { return info.param.name; });

struct BadCertificateCase {
  std::string name;
  // Passed unchanged to the certificate factory, so a row describes the server certificate
  // completely.
  ServerCertificateOptions options;
};

class TlsBadCertificateTest : public ConnectionTest,
                              public ::testing::WithParamInterface<BadCertificateCase> {};

// The client trusts the very CA that signs the bad certificate. A refusal can therefore not come
// from a missing signer, only from the certificate's own content.
TEST_P(TlsBadCertificateTest, IsAConnectionError) {
  const auto& param = GetParam();
  const auto bad =
      certificates->factory().MakeServerCertificate(param.name, certificates->ca(), param.options);
  auto& running = StartServer(TlsOptions(bad));
  // Configuration and provider are both temporaries here, so the connection has to work after they
  // are gone.
  const Connection connection(TlsConnectionConfiguration(
      "localhost", running.port(), PemFileCertificateProvider(certificates->ca().certificate)));
  const auto status = connection.RetrieveVersionInfoNoExceptions();
  EXPECT_EQ(status.GetCode(), StatusCode::CONNECTION_ERROR);
  EXPECT_EQ(status.GetDescription(), Description(StatusCode::CONNECTION_ERROR));
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, TlsBadCertificateTest,
    ::testing::Values(BadCertificateCase{"OtherHost", {{"db.example.org"}, {}, false}},
                      BadCertificateCase{"Expired", {{"localhost"}, {"127.0.0.1"}, true}}),
    [](const auto& info) { return info.param.name; });

struct HeaderCase {
  std::string name;
  std::string user;
  std::string password;
  // "Basic " followed by the Base64 form of user, colon and password. With both empty only ":"
  // remains, the byte 0x3A, which encodes to "Og==". Colons inside the user name or password are
  // kept: "us:er" and "pa:ss" are joined to "us:er:pa:ss" before encoding.
  std::string expected_header;
};

class AuthenticationHeaderTest : public ConnectionTest,
                                 public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(AuthenticationHeaderTest, ServerReceivesExactlyTheBasicHeader) {
  const auto& param = GetParam();
  auto options = TlsOptions();
  // The server demands the same pair that the client sends, so a header it cannot match makes the
  // throwing retrieval below fail before the header text is compared.
  options.credentials = Credentials{param.user, param.password};
  auto& running = StartServer(std::move(options));

  // Provider and authenticator are gone before the connection is made.
  auto provider = std::make_unique<PemFileCertificateProvider>(certificates->ca().certificate);
  auto authenticator = std::make_unique<PlainPasswordAuthenticator>(param.user, param.password);
  auto configuration = std::make_unique<TlsConnectionConfiguration>("localhost", running.port(),
                                                                    *provider, *authenticator);
  provider.reset();
  authenticator.reset();

  const Connection connection(*configuration);
  const auto& version = connection.RetrieveVersionInfo();
  ExpectVersion090(version);
  // Comparing addresses shows that the returned reference points at the cached object and not at a
  // copy.
  EXPECT_EQ(&version, connection.GetVersionInfo().get());

  const auto calls = running.state().CallsTo(kGetVersionInfoMethod);
  ASSERT_EQ(calls.size(), 1u);
  // Comparing the whole vector also fixes the number of values: a header sent twice would fail.
  // The credentials travel under "authentication", and the check after this one makes sure that
  // the usual "authorization" name stays unused.
  EXPECT_EQ(calls[0].HeaderValues("authentication"),
            std::vector<std::string>{param.expected_header});
  EXPECT_TRUE(calls[0].HeaderValues("authorization").empty());
}

// Expected values computed independently (base64 of the coreutils).
INSTANTIATE_TEST_SUITE_P(
    Credentials, AuthenticationHeaderTest,
    ::testing::Values(HeaderCase{"Plain", "admin", "caosdb", "Basic YWRtaW46Y2Fvc2Ri"},
                      HeaderCase{"Empty", "", "", "Basic Og=="},
                      HeaderCase{"ColonsUnescaped", "us:er", "pa:ss", "Basic dXM6ZXI6cGE6c3M="},
                      HeaderCase{"Utf8",
                                 "\xc3\x9c"
                                 "n"
                                 "\xc3\xaf"
                                 "code",
                                 "p\xc3\xa4"
                                 "ssw\xc3\xb6"
                                 "rd",
                                 "Basic w5xuw69jb2RlOnDDpHNzd8O2cmQ="}),
    [](const auto& info) { return info.param.name; });

TEST_F(ConnectionTest, AuthenticatorWorksWithDefaultRootsConstructorToo) {
  // The (host, port, authenticator) form trusts the default roots only, so
  // the test CA is refused: the credentials never leave the client.
  auto options = TlsOptions();
  // The server would accept this pair, so the failure below cannot be blamed on wrong credentials.
  options.credentials = Credentials{kTestUser, kTestPassword};
  auto& running = StartServer(std::move(options));
  const Connection connection(TlsConnectionConfiguration(
      "localhost", running.port(), PlainPasswordAuthenticator(kTestUser, kTestPassword)));
  const auto status = connection.RetrieveVersionInfoNoExceptions();
  EXPECT_EQ(status.GetCode(), StatusCode::CONNECTION_ERROR);
  // Looks at calls to all methods, not just the version call. The handshake ends before a call is
  // sent, so the record stays empty.
  EXPECT_TRUE(running.calls().empty());
}

struct RejectedCase {
  std::string name;
  // An absent value differs from an empty string: an empty password would still send a header,
  // whereas an absent one leaves the authenticator out.
  std::optional<std::string> password;  // none: no authenticator
  std::string server_message;
};

class AuthenticationRejectedTest : public ConnectionTest,
                                   public ::testing::WithParamInterface<RejectedCase> {};

// The certificate is trusted in both cases, so the call does reach the server and the rejection is
// the server's answer. That is why its message can appear in the description.
TEST_P(AuthenticationRejectedTest, IsCode16WithTheServersMessage) {
  const auto& param = GetParam();
  auto options = TlsOptions();
  options.credentials = Credentials{kTestUser, kTestPassword};
  auto& running = StartServer(std::move(options));

  const PemFileCertificateProvider provider(certificates->ca().certificate);
  std::unique_ptr<TlsConnectionConfiguration> configuration;
  // The authenticator in the first branch is a temporary, while the provider lives to the end of
  // the test.
  if (param.password) {
    configuration = std::make_unique<TlsConnectionConfiguration>(
        "localhost", running.port(), provider,
        PlainPasswordAuthenticator(kTestUser, *param.password));
  } else {
    configuration =
        std::make_unique<TlsConnectionConfiguration>("localhost", running.port(), provider);
  }
  const Connection connection(*configuration);
  // For this code the server's message follows "Original error: " directly, without the gRPC code
  // number that an RPC error carries.
  const std::string expected =
      Description(StatusCode::AUTHENTICATION_ERROR) + " Original error: " + param.server_message;

  const auto status = connection.RetrieveVersionInfoNoExceptions();
  EXPECT_EQ(status.GetCode(), StatusCode::AUTHENTICATION_ERROR);
  EXPECT_EQ(status.GetDescription(), expected);
  EXPECT_EQ(connection.GetVersionInfo(), nullptr);

  // The throwing form must report the same code and text as the status form. Catching the specific
  // type checks the class too, as another exception would escape and fail the test.
  try {
    connection.RetrieveVersionInfo();
    FAIL() << "no exception";
  } catch (const exceptions::AuthenticationError& error) {
    EXPECT_EQ(error.GetCode(), StatusCode::AUTHENTICATION_ERROR);
    EXPECT_EQ(std::string(error.what()), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Credentials, AuthenticationRejectedTest,
                         ::testing::Values(RejectedCase{"WrongPassword", "wrong",
                                                        testserver::kWrongCredentialsMessage},
                                           RejectedCase{"NoAuthenticator", std::nullopt,
                                                        testserver::kMissingAuthenticationMessage}),
                         [](const auto& info) { return info.param.name; });

TEST_F(ConnectionTest, ServerNotRunningIsAPlainConnectionError) {
  int port = 0;
  {
    // Starting a server and letting it go out of scope yields a port that was usable a moment ago
    // and now has no listener. The number is copied out first because the server is gone after the
    // block.
    TestServer gone;
    gone.Start();
    port = gone.port();
  }
  // One target needs name resolution and the other is an IP literal; both have to end in the same
  // plain error.
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    const Connection connection(InsecureConnectionConfiguration(host, port));
    const auto status = connection.RetrieveVersionInfoNoExceptions();
    EXPECT_EQ(status.GetCode(), StatusCode::CONNECTION_ERROR);
    EXPECT_EQ(status.GetDescription(), Description(StatusCode::CONNECTION_ERROR));

    try {
      connection.RetrieveVersionInfo();
      FAIL() << "no exception";
    } catch (const exceptions::ConnectionError& error) {
      EXPECT_EQ(error.GetCode(), StatusCode::CONNECTION_ERROR);
      EXPECT_EQ(std::string(error.what()), Description(StatusCode::CONNECTION_ERROR));
    }
    EXPECT_EQ(connection.GetVersionInfo(), nullptr);
  }
}

struct FaultCase {
  std::string name;
  grpc::StatusCode server_code;
  // Sent by the server with its code. Whether it shows up in the description depends on the code,
  // so the expected text is spelled out for each case.
  std::string server_message;
  StatusCode expected_code;
  std::string expected_description;
};

class ServerFaultTest : public ConnectionTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ServerFaultTest, MapsTheGrpcCode) {
  const auto& param = GetParam();
  TestServer::Options options;
  // The fault is part of the options, so it is in place before the server starts and already meets
  // the first call.
  options.faults[kGetVersionInfoMethod] = Fault{param.server_code, param.server_message};
  auto& running = StartServer(std::move(options));
  const Connection connection(InsecureConnectionConfiguration("localhost", running.port()));

  const auto status = connection.RetrieveVersionInfoNoExceptions();
  EXPECT_EQ(status.GetCode(), param.expected_code);
  EXPECT_EQ(status.GetDescription(), param.expected_description);

  try {
    connection.RetrieveVersionInfo();
    FAIL() << "no exception";
  } catch (const exceptions::Exception& error) {
    EXPECT_EQ(error.GetCode(), param.expected_code);
    EXPECT_EQ(std::string(error.what()), param.expected_description);
    // Compares two booleans, so it checks both directions: the connection error class must appear
    // for the connection error code and must not appear for the others.
    EXPECT_EQ(dynamic_cast<const exceptions::ConnectionError*>(&error) != nullptr,
              param.expected_code == StatusCode::CONNECTION_ERROR);
  }
  EXPECT_EQ(connection.GetVersionInfo(), nullptr);
}

// Three treatments are covered. Codes without a mapping of their own become RPC_ERROR with number
// and message, so INVALID_ARGUMENT with "bad" gives "3 - bad", and an empty message still leaves
// "13 - " with its trailing space. UNAVAILABLE becomes a connection error and loses its message.
// UNAUTHENTICATED keeps the message but drops the number.
INSTANTIATE_TEST_SUITE_P(
    Codes, ServerFaultTest,
    ::testing::Values(
        FaultCase{"Unimplemented", grpc::StatusCode::UNIMPLEMENTED, "no version here",
                  StatusCode::RPC_ERROR,
                  Description(StatusCode::RPC_ERROR) + " Original error: 12 - no version here"},
        FaultCase{"InvalidArgument", grpc::StatusCode::INVALID_ARGUMENT, "bad",
                  StatusCode::RPC_ERROR,
                  Description(StatusCode::RPC_ERROR) + " Original error: 3 - bad"},
        FaultCase{"EmptyMessage", grpc::StatusCode::INTERNAL, "", StatusCode::RPC_ERROR,
                  Description(StatusCode::RPC_ERROR) + " Original error: 13 - "},
        FaultCase{"UnavailableDropsTheMessage", grpc::StatusCode::UNAVAILABLE,
                  "down for maintenance", StatusCode::CONNECTION_ERROR,
                  Description(StatusCode::CONNECTION_ERROR)},
        FaultCase{
            "Unauthenticated", grpc::StatusCode::UNAUTHENTICATED, "session expired",
            StatusCode::AUTHENTICATION_ERROR,
            Description(StatusCode::AUTHENTICATION_ERROR) + " Original error: session expired"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ConnectionTest, FailedRetrievalKeepsTheEarlierVersion) {
  auto& running = StartServer({});
  const Connection connection(InsecureConnectionConfiguration("localhost", running.port()));
  ASSERT_EQ(connection.RetrieveVersionInfoNoExceptions().GetCode(), StatusCode::SUCCESS);
  // Kept as a raw address, so that the checks below can tell the same cached object from a new one
  // with equal content.
  const info::VersionInfo* first = connection.GetVersionInfo().get();

  // Faults can be set while the server runs, so the same connection sees a success first and an
  // error afterwards.
  running.state().SetFault(kGetVersionInfoMethod, Fault{grpc::StatusCode::UNIMPLEMENTED, "x"});
  EXPECT_EQ(connection.RetrieveVersionInfoNoExceptions().GetCode(), StatusCode::RPC_ERROR);
  EXPECT_EQ(connection.GetVersionInfo().get(), first);

  // The second failure is of another kind: the server is gone, and the throwing form is used.
  // Neither may touch the cache.
  running.Stop();
  EXPECT_THROW(connection.RetrieveVersionInfo(), exceptions::ConnectionError);
  // Fatal on purpose: the next line dereferences the old pointer, which is valid only while the
  // connection still holds that object.
  ASSERT_EQ(connection.GetVersionInfo().get(), first);
  ExpectVersion090(*first);
}

TEST_F(ConnectionTest, EachSuccessReplacesTheCachedVersion) {
  auto& running = StartServer({});
  const Connection connection(InsecureConnectionConfiguration("localhost", running.port()));
  // This pointer is used only before the second retrieval, because that one replaces the cached
  // object.
  const info::VersionInfo* first = &connection.RetrieveVersionInfo();
  ExpectVersion090(*first);

  // The leading true marks the version message as present. The values differ from the 0.9.0
  // defaults in each field, so a field left over from the first reply would show.
  running.state().SetVersion(testserver::VersionReply{true, 1, 2, 3, "rc1", "second"});
  const auto& second = connection.RetrieveVersionInfo();
  EXPECT_EQ(connection.GetVersionInfo().get(), &second);
  EXPECT_EQ(second.GetMajor(), 1);
  EXPECT_EQ(second.GetMinor(), 2);
  EXPECT_EQ(second.GetPatch(), 3);
  EXPECT_EQ(second.GetPreRelease(), "rc1");
  EXPECT_EQ(second.GetBuild(), "second");
}

TEST_F(ConnectionTest, SuccessWithoutVersionMessageGivesZerosAndEmptyTexts) {
  TestServer::Options options;
  // The server still answers with success but leaves the version message out of its reply.
  options.version.present = false;
  auto& running = StartServer(std::move(options));
  const Connection connection(InsecureConnectionConfiguration("localhost", running.port()));

  EXPECT_EQ(connection.RetrieveVersionInfoNoExceptions().GetCode(), StatusCode::SUCCESS);
  // A successful call fills the cache even then, so callers can tell "answered without a version"
  // from "never retrieved", which would be null.
  ASSERT_NE(connection.GetVersionInfo(), nullptr);
  const auto& version = *connection.GetVersionInfo();
  EXPECT_EQ(version.GetMajor(), 0);
  EXPECT_EQ(version.GetMinor(), 0);
  EXPECT_EQ(version.GetPatch(), 0);
  EXPECT_EQ(version.GetPreRelease(), "");
  EXPECT_EQ(version.GetBuild(), "");
}

// An authenticator whose call credentials are missing.
class NoCredentialsAuthenticator : public Authenticator {
 public:
  std::shared_ptr<grpc::CallCredentials> GetCallCredentials() const override { return nullptr; }
};

TEST_F(ConnectionTest, MissingCallCredentialsFailEveryCallInsteadOfSendingNone) {
  // No credentials are demanded by the server, so a call sent without them would succeed. The
  // failure must therefore come from the client.
  auto options = TlsOptions();
  auto& running = StartServer(std::move(options));
  const TlsConnectionConfiguration configuration(
      "localhost", running.port(), PemFileCertificateProvider(certificates->ca().certificate),
      NoCredentialsAuthenticator());
  // Missing call credentials make the whole channel credentials null instead of falling back to
  // TLS without a user. Building the connection from that null must still work; the error appears
  // with the first call.
  EXPECT_EQ(configuration.GetChannelCredentials(), nullptr);

  const Connection connection(configuration);
  const auto status = connection.RetrieveVersionInfoNoExceptions();
  // gRPC's lame channel answers INVALID_ARGUMENT without sending anything.
  EXPECT_EQ(status.GetCode(), StatusCode::RPC_ERROR) << status.GetDescription();
  EXPECT_EQ(connection.GetVersionInfo(), nullptr);
  EXPECT_TRUE(running.calls().empty());
}

TEST_F(ConnectionTest, ConstructionSendsNothing) {
  // Constructing a connection sends nothing, whatever the target.
  auto& running = StartServer({});
  { const Connection connection(InsecureConnectionConfiguration("localhost", running.port())); }
  { const Connection connection(InsecureConnectionConfiguration("", 1)); }
  // Only the first connection points at this server. The second shows that an empty host is
  // accepted at construction, since an exception there would end the test.
  EXPECT_TRUE(running.calls().empty());
}

}  // namespace
}  // namespace tarnwick::connection
