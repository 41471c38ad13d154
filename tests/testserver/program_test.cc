/*
 * Runs the test server as a separate program and checks it from outside: its port, its answers,
 * its exit codes and its messages. The parameterized test takes each case through one sequence:
 * create certificates, start the server, connect with a matching configuration, compare the
 * status, then stop the server with a signal and check its exit. The other tests use command lines
 * that end by themselves, with exit code 0 for help, 2 for wrong usage and 1 for a failure to
 * start.
 */
#include <signal.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/certificates.h"
#include "support/testserver_process.h"
#include "tarnwick/authenticator.h"
#include "tarnwick/certificate_provider.h"
#include "tarnwick/connection.h"
#include "tarnwick/connection_configuration.h"
#include "tarnwick/status_code.h"

namespace tarnwick::connection {
namespace {

using configuration::ConnectionConfiguration;
using configuration::InsecureConnectionConfiguration;
using configuration::PemFileCertificateProvider;
using configuration::TlsConnectionConfiguration;
using tarnwick::testing::RunTestServerProgram;
using tarnwick::testing::TestCertificates;
using tarnwick::testing::TestServerProcess;

// Command line and configuration are functions because the cases are built before the tests run,
// when neither the certificates nor the port exist.
struct ProgramCase {
  std::string name;
  // Command line, given the certificates.
  std::function<std::vector<std::string>(const TestCertificates&)> arguments;
  // Configuration for the printed port.
  std::function<std::unique_ptr<ConnectionConfiguration>(const TestCertificates&, int)>
      configuration;
  int stop_signal;
  StatusCode expected_code;
  std::string expected_description;
};

class TestServerProgramTest : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(TestServerProgramTest, ListensAnswersAndStopsOnSignal) {
  const auto& param = GetParam();
  const TestCertificates certificates;
  TestServerProcess process;
  const int port = process.Start(param.arguments(certificates));
  ASSERT_GT(port, 0);

  {
    // The inner block destroys the connection before the signal is sent, so the server stops
    // without this client attached.
    const Connection connection(*param.configuration(certificates, port));
    // Hands failures back as a status, so cases with an expected error can be compared like the
    // successful ones.
    const auto status = connection.RetrieveVersionInfoNoExceptions();
    EXPECT_EQ(status.GetCode(), param.expected_code);
    EXPECT_EQ(status.GetDescription(), param.expected_description);
    if (status.GetCode() == StatusCode::SUCCESS) {
      EXPECT_EQ(connection.GetVersionInfo()->GetMinor(), 9);
    }
  }

  process.Signal(param.stop_signal);
  // Exit code 0 shows that the signal was handled; a process killed by it would have no normal
  // exit code.
  EXPECT_EQ(process.Wait(), 0);
  EXPECT_EQ(process.output(), "");
}

std::unique_ptr<ConnectionConfiguration> PlainText(const TestCertificates&, int port) {
  return std::make_unique<InsecureConnectionConfiguration>("localhost", port);
}

// A TLS server with the server certificate and the one test user.
std::vector<std::string> TlsWithUser(const TestCertificates& c) {
  // Shared by both TLS cases, so they differ in the client's password alone.
  return {"--tls-cert", c.server().certificate.string(),
          "--tls-key",  c.server().key.string(),
          "--user",     tarnwick::testing::kTestUser,
          "--password", tarnwick::testing::kTestPassword};
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, TestServerProgramTest,
    ::testing::Values(
        ProgramCase{"PlainSigterm",
                    [](const TestCertificates&) { return std::vector<std::string>{}; }, PlainText,
                    SIGTERM, StatusCode::SUCCESS, get_status_description(StatusCode::SUCCESS)},
        ProgramCase{"PlainSigint",
                    [](const TestCertificates&) {
                      // Port 0 asks the system for a free port; the number that was picked comes
                      // back from Start.
                      return std::vector<std::string>{"--port", "0"};
                    },
                    PlainText, SIGINT, StatusCode::SUCCESS,
                    get_status_description(StatusCode::SUCCESS)},
        ProgramCase{
            "FaultVersion",
            [](const TestCertificates&) {
              // Splits at the first colon: 12 is the code and "not: here" the message, whose own
              // colon must survive.
              return std::vector<std::string>{"--fault-version", "12:not: here"};
            },
            PlainText, SIGTERM, StatusCode::RPC_ERROR,
            get_status_description(StatusCode::RPC_ERROR) + " Original error: 12 - not: here"},
        ProgramCase{"TlsWithCredentials", TlsWithUser,
                    [](const TestCertificates& c, int port) {
                      return std::make_unique<TlsConnectionConfiguration>(
                          "localhost", port, PemFileCertificateProvider(c.ca().certificate),
                          authentication::PlainPasswordAuthenticator(
                              tarnwick::testing::kTestUser, tarnwick::testing::kTestPassword));
                    },
                    SIGTERM, StatusCode::SUCCESS, get_status_description(StatusCode::SUCCESS)},
        ProgramCase{"TlsWrongPassword", TlsWithUser,
                    [](const TestCertificates& c, int port) {
                      // The server's certificate is accepted as in the case above, so the failure
                      // comes from the credentials and not from TLS.
                      return std::make_unique<TlsConnectionConfiguration>(
                          "localhost", port, PemFileCertificateProvider(c.ca().certificate),
                          authentication::PlainPasswordAuthenticator(tarnwick::testing::kTestUser,
                                                                     "nope"));
                    },
                    SIGTERM, StatusCode::AUTHENTICATION_ERROR,
                    get_status_description(StatusCode::AUTHENTICATION_ERROR) +
                        " Original error: Authentication failed: wrong user name or password."}),
    [](const auto& info) { return info.param.name; });

TEST(TestServerProgramUsageTest, HelpAndBadCommandLines) {
  std::string output;
  EXPECT_EQ(RunTestServerProgram({"--help"}, output), 0);
  EXPECT_NE(output.find("Usage: tarnwick-testserver"), std::string::npos) << output;
  EXPECT_NE(output.find("--fault-version CODE:MESSAGE"), std::string::npos) << output;

  // Unknown option, missing value, value that is not a number, port above 65535, half of a pair
  // (certificate without key, user without password), fault without a message, and code 99, beyond
  // gRPC's highest code 16.
  const std::vector<std::vector<std::string>> bad = {
      {"--bogus"},
      {"--port"},
      {"--port", "seventy"},
      {"--port", "70000"},
      {"--tls-cert", "x.pem"},
      {"--user", "admin"},
      {"--fault-version", "12"},
      {"--fault-version", "99:x"},
  };
  for (const auto& arguments : bad) {
    EXPECT_EQ(RunTestServerProgram(arguments, output), 2) << arguments[0];
    EXPECT_NE(output.find("Usage:"), std::string::npos) << output;
  }

  EXPECT_EQ(RunTestServerProgram(
                {"--tls-cert", "/nonexistent/c.pem", "--tls-key", "/nonexistent/k.pem"}, output),
            1);
  // Just the directory is compared, so it does not matter which of the two files is tried first.
  EXPECT_NE(output.find("cannot read /nonexistent/"), std::string::npos) << output;
}

TEST(TestServerProgramUsageTest, TakenPortIsRefused) {
  TestServerProcess first;
  const int port = first.Start({});
  std::string output;
  // The first server still holds the port; it is stopped after this attempt, not before.
  EXPECT_EQ(RunTestServerProgram({"--port", std::to_string(port)}, output), 1);
  EXPECT_NE(output.find("cannot listen on 127.0.0.1:" + std::to_string(port)), std::string::npos)
      << output;
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(), 0);
}

}  // namespace
}  // namespace tarnwick::connection
