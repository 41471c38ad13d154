// The conversions from parts of the client configuration file: log levels,
// logging set-ups and sinks, credentials, certificates and connection
// entries.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "configuration_test_support.h"
#include "support/temp_dir.h"
#include "tarnwick/authenticator.h"
#include "tarnwick/certificate_provider.h"
#include "tarnwick/configuration/configuration_functions.h"
#include "tarnwick/configuration_manager.h"
#include "tarnwick/connection_configuration.h"
#include "tarnwick/logging_configuration.h"

namespace {

using tarnwick::testing::Capture;
using tarnwick::testing::ExpectOutcome;
using tarnwick::testing::ParseObject;
using tarnwick::testing::Raised;
using tarnwick::testing::TempDir;
using tarnwick::testing::WriteFile;
namespace configuration = tarnwick::configuration;
namespace logging = tarnwick::logging;

// Feeds small JSON texts to the functions that turn parts of a client configuration into library
// objects, and checks either the object that results or the error raised. Accepted input is judged
// through the getters, the concrete class or ToString of the result; refused input runs inside
// Capture, whose outcome ExpectOutcome then compares with the expected kind and message. Larger
// sets of inputs are tables of cases walked in a loop. The tests have no common fixture, but the
// environment variables and the password prompt outlive a single test, so a test that sets them
// has to put them back.
struct LevelCase {
  const char* name;
  int level;
};

// The numbers rise with severity, and the two extremes lie outside the named severities: "all" is
// 0, below "trace" at 200, and "off" is 1000000, far above "fatal" at 700. An empty name is
// accepted and means the same as "error", 600.
TEST(ConvertLogLevel, MapsEveryLevelName) {
  const LevelCase cases[] = {{"", 600},      {"off", 1000000}, {"fatal", 700},
                             {"error", 600}, {"warn", 500},    {"info", 400},
                             {"debug", 300}, {"trace", 200},   {"all", 0}};
  for (const auto& c : cases) {
    // The quotes keep the empty name visible in a failure message.
    EXPECT_EQ(configuration::ConvertLogLevel(c.name), c.level) << "'" << c.name << "'";
  }
}

TEST(ConvertLogLevel, RejectsOtherNamesExactly) {
  // Matching is exact and case-sensitive.
  for (const char* name : {"ERROR", "warning", " info", "none"}) {
    // The name is repeated unchanged in the error, so " info" gives two spaces after the colon.
    // The temporary string behind c_str() lives until the whole call has finished, which is long
    // enough for the comparison.
    ExpectOutcome(Capture([&] { configuration::ConvertLogLevel(name); }),
                  Raised::CONFIGURATION_ERROR, ("Unknown log level: " + std::string(name)).c_str());
  }
}

// Both keys are optional. A missing "level" gives the same 600 as the empty level name, and a
// missing "sinks" gives an empty list instead of an error.
TEST(CreateLoggingConfiguration, DefaultsToErrorLevelWithoutSinks) {
  auto logging_configuration = configuration::CreateLoggingConfiguration(ParseObject("{}"));
  EXPECT_EQ(logging_configuration.GetLevel(), 600);
  EXPECT_TRUE(logging_configuration.GetSinks().empty());
}

// The sink names are chosen so that file order and sorted order differ: sorting would put "first"
// ahead of "second". The order can be kept because a boost::json::object iterates over its members
// in the order they were inserted.
TEST(CreateLoggingConfiguration, BuildsSinksInFileOrderWithInheritedOrOwnLevels) {
  // The unknown key has an array as its value, to show that keys the conversion does not know are
  // skipped whatever they hold.
  auto logging_configuration = configuration::CreateLoggingConfiguration(ParseObject(R"({
    "level": "info",
    "unknown key": [1, 2],
    "sinks": {
      "second": {"destination": "console"},
      "first": {"destination": "file", "directory": "/var/tmp/logs"},
      "third": {"destination": "syslog", "level": "fatal"}
    }
  })"));
  EXPECT_EQ(logging_configuration.GetLevel(), 400);
  const auto& sinks = logging_configuration.GetSinks();
  // Asserted, since the checks below index three sinks and would read past the end of a shorter
  // list.
  ASSERT_EQ(sinks.size(), 3u);

  EXPECT_EQ(sinks[0]->GetName(), "second");
  EXPECT_NE(std::dynamic_pointer_cast<logging::ConsoleSinkConfiguration>(sinks[0]), nullptr);
  EXPECT_EQ(sinks[0]->GetDestination(), "Console");
  // The sink has no level of its own, so it inherits the 400 of "info" from the set-up around it.
  EXPECT_EQ(sinks[0]->GetLevel(), 400);

  EXPECT_EQ(sinks[1]->GetName(), "first");
  EXPECT_NE(std::dynamic_pointer_cast<logging::FileSinkConfiguration>(sinks[1]), nullptr);
  // The word in the file and the reported destination are different strings: "file" selects the
  // sink, and "TextFile" is the name Boost.Log uses for that kind of sink.
  EXPECT_EQ(sinks[1]->GetDestination(), "TextFile");
  EXPECT_EQ(sinks[1]->GetLevel(), 400);

  EXPECT_EQ(sinks[2]->GetName(), "third");
  EXPECT_NE(std::dynamic_pointer_cast<logging::SyslogSinkConfiguration>(sinks[2]), nullptr);
  EXPECT_EQ(sinks[2]->GetDestination(), "Syslog");
  // The sink's own "fatal" (700) takes precedence over the inherited 400.
  EXPECT_EQ(sinks[2]->GetLevel(), 700);
}

// Each of the three "sinks" values would be refused under another level: an unknown destination
// and level, a sink that is a number, and a "sinks" that is no object at all. Getting an empty
// list without an error therefore shows that level "off" ends the conversion before the sinks are
// looked at.
TEST(CreateLoggingConfiguration, LevelOffNeverReadsTheSinks) {
  for (const char* sinks :
       {R"({"bad": {"destination": "nowhere", "level": "loud"}})", R"({"bad": 17})", "42"}) {
    // The pieces are joined into one JSON text, for the last value {"level": "off", "sinks": 42}.
    auto logging_configuration = configuration::CreateLoggingConfiguration(
        ParseObject(std::string(R"({"level": "off", "sinks": )") + sinks + "}"));
    EXPECT_EQ(logging_configuration.GetLevel(), 1000000) << sinks;
    EXPECT_TRUE(logging_configuration.GetSinks().empty()) << sinks;
  }
}

// A logging set-up that must be refused, with the kind of error and the message expected for it.
struct FailureCase {
  const char* json;
  Raised raised;
  const char* message;
};

// Errors come in two forms. A string that is not a known name is reported by its value alone, as
// in "Unknown sink destination: File", where the capital letter is enough to make it unknown. A
// missing key or a value of the wrong kind is reported with the place, the key and the kind that
// was needed.
TEST(CreateLoggingConfiguration, ReportsFaultySetUps) {
  // The message shows a scalar as it stands in the JSON, so 7 appears bare and "console" keeps its
  // quotes, while an array is only named as "an array".
  const FailureCase cases[] = {
      {R"({"level": "verbose"})", Raised::CONFIGURATION_ERROR, "Unknown log level: verbose"},
      {R"({"sinks": {"s": {"destination": "File"}}})", Raised::CONFIGURATION_ERROR,
       "Unknown sink destination: File"},
      // The sink's level is converted before its destination is matched.
      {R"({"sinks": {"s": {"destination": "File", "level": "loud"}}})", Raised::CONFIGURATION_ERROR,
       "Unknown log level: loud"},
      // Missing keys and values of the wrong kind name the sink and the key.
      {R"({"sinks": {"s": {"level": "info"}}})", Raised::CONFIGURATION_ERROR,
       R"(logging sink "s": "destination" is missing; it must be a string)"},
      {R"({"sinks": {"s": {"destination": 7}}})", Raised::CONFIGURATION_ERROR,
       R"(logging sink "s": "destination" must be a string, got 7)"},
      {R"({"sinks": {"s": {"destination": "console", "level": 400}}})", Raised::CONFIGURATION_ERROR,
       R"(logging sink "s": "level" must be a string, got 400)"},
      {R"({"sinks": {"s": {"destination": "file", "directory": 1}}})", Raised::CONFIGURATION_ERROR,
       R"(logging sink "s": "directory" must be a string, got 1)"},
      {R"({"sinks": {"s": "console"}})", Raised::CONFIGURATION_ERROR,
       R"(logging: "sinks.s" must be an object (a sink), got "console")"},
      {R"({"sinks": ["console"]})", Raised::CONFIGURATION_ERROR,
       R"(logging: "sinks" must be an object, got an array)"},
      {R"({"level": 600})", Raised::CONFIGURATION_ERROR,
       R"(logging: "level" must be a string, got 600)"},
  };
  for (const auto& c : cases) {
    // Adds the row's JSON to every failure below, as the source line alone would be the same for
    // all rows.
    SCOPED_TRACE(c.json);
    // Parsed outside Capture, so that a mistake in the row's own JSON is not taken for the error
    // under test.
    auto object = ParseObject(c.json);
    ExpectOutcome(Capture([&] { configuration::CreateLoggingConfiguration(object); }), c.raised,
                  c.message);
  }
}

// Leaving the key out gives TLS, so plain text has to be asked for with a literal false. A string
// such as "no" is an error and is not read as either value.
TEST(IsTls, IsTrueUnlessTheEntrySaysFalse) {
  EXPECT_TRUE(configuration::IsTls(ParseObject("{}")));
  EXPECT_TRUE(configuration::IsTls(ParseObject(R"({"tls": true})")));
  EXPECT_FALSE(configuration::IsTls(ParseObject(R"({"tls": false})")));
  ExpectOutcome(Capture([] { configuration::IsTls(ParseObject(R"({"tls": "no"})")); }),
                Raised::CONFIGURATION_ERROR,
                R"(connection entry: "tls" must be true or false, got "no")");
}

TEST(CreateAuthenticator, IsPlainPasswordByDefaultAndEmptyWithoutCredentials) {
  // No "authentication" is a valid entry and yields a null pointer, which stands for a connection
  // without credentials.
  EXPECT_EQ(configuration::CreateAuthenticator(ParseObject(R"({"host": "h"})")), nullptr);
  for (const char* entry : {R"({"authentication": {"username": "u", "password": "p"}})",
                            R"({"authentication": {"type": "plain", "username": "u",
                                                   "password": "p"}})"}) {
    auto authenticator = configuration::CreateAuthenticator(ParseObject(entry));
    // A dynamic_cast of a null pointer is null again, so this one check fails both for a missing
    // authenticator and for one of another class.
    EXPECT_NE(
        dynamic_cast<tarnwick::authentication::PlainPasswordAuthenticator*>(authenticator.get()),
        nullptr)
        << entry;
  }
}

// Covers the two sources of a password other than the entry itself, and when the prompt is used.
// One variable is set and the other explicitly unset, so the result does not depend on the
// environment the tests were started in.
TEST(CreateAuthenticator, TakesThePasswordFromTheNamedVariableOrThePrompt) {
  ::setenv("TARNWICK_TEST_PASSWORD", "from-the-environment", 1);
  ::unsetenv("TARNWICK_TEST_UNSET");
  EXPECT_NE(
      configuration::CreateAuthenticator(ParseObject(
          R"({"authentication": {"username": "u", "password_env": "TARNWICK_TEST_PASSWORD"}})")),
      nullptr);
  // An entry without a password asks the prompt, with its place and user
  // name; a prompt that gives nothing leaves the missing-password error.
  std::vector<std::string> asked;
  // The prompt stays installed after this statement and refers to the local `asked`, so it has to
  // be removed before the test returns. That is also why the checks here are EXPECT and not
  // ASSERT: an early return would leave a prompt with a dangling reference for later tests.
  configuration::SetPasswordPrompt(
      [&](const std::string& place, const std::string& username) -> std::optional<std::string> {
        asked.push_back(place + "|" + username);
        // Only "alice" gets a password; for every other user the prompt returns nullopt, as if
        // nothing had been entered.
        return username == "alice" ? std::optional<std::string>("typed") : std::nullopt;
      });
  EXPECT_NE(configuration::CreateAuthenticator(
                ParseObject(R"({"authentication": {"username": "alice"}})")),
            nullptr);
  // The prompt is called for "bob" and gives nothing, and the error is the same one that an entry
  // without a password gets when no prompt is set.
  ExpectOutcome(Capture([] {
                  configuration::CreateAuthenticator(
                      ParseObject(R"({"authentication": {"username": "bob"}})"));
                }),
                Raised::CONFIGURATION_ERROR,
                R"(connection entry: "authentication.password" is missing; it must be a string)");
  // Not asked when the entry names the password or its variable.
  configuration::CreateAuthenticator(
      ParseObject(R"({"authentication": {"username": "carol", "password": "p"}})"));
  // A variable that is named but not set is an error of its own. The prompt does not step in for
  // it, which the list of askers below confirms by not containing "dave".
  ExpectOutcome(
      Capture([] {
        configuration::CreateAuthenticator(ParseObject(
            R"({"authentication": {"username": "dave", "password_env": "TARNWICK_TEST_UNSET"}})"));
      }),
      Raised::CONFIGURATION_ERROR,
      R"(connection entry: "authentication.password_env" names the environment variable TARNWICK_TEST_UNSET, which is not set)");
  // Removes the prompt. The table of connection entries further down has a row without a password
  // that expects the missing-password error, and it relies on no prompt answering.
  configuration::SetPasswordPrompt(nullptr);
  // Compares the whole list, so it proves the order and also that "carol" and "dave" never reached
  // the prompt. The part before the bar is the same place name that the error messages begin with.
  EXPECT_EQ(asked, (std::vector<std::string>{"connection entry|alice", "connection entry|bob"}));
  ::unsetenv("TARNWICK_TEST_PASSWORD");
}

TEST(CreateCertificateProvider, ReadsTheNamedFileOrGivesNothing) {
  TempDir directory;
  const auto pem = directory / "ca.pem";
  // The body is not a real certificate. The provider only hands on the text of the file, so this
  // is enough here.
  WriteFile(pem, "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  EXPECT_EQ(configuration::CreateCertificateProvider(ParseObject("{}")), nullptr);

  // Built as an object instead of JSON text, so the path needs no escaping.
  boost::json::object entry{{"server_certificate_path", pem.string()}};
  auto provider = configuration::CreateCertificateProvider(entry);
  // Asserted, because the provider is dereferenced on the next line.
  ASSERT_NE(dynamic_cast<configuration::PemFileCertificateProvider*>(provider.get()), nullptr);
  EXPECT_EQ(provider->GetCertificatePem(), tarnwick::testing::ReadFile(pem));
}

// One connection entry and what it becomes: the configuration's ToString,
// or the error.
struct EntryCase {
  const char* json;
  const char* configuration;  // null: the entry is rejected
  // The defaults let an accepted row consist of two values, the JSON and the ToString text. A
  // rejected row has to give all four.
  Raised raised = Raised::NOTHING;
  const char* message = nullptr;
};

// ToString shows the class, the host and the port, but not whether credentials were attached: the
// last field of the TLS form is empty with and without "authentication". With "hosts" it shows the
// first replica, with the brackets of an IPv6 address removed, so "[::1]:8443" appears as
// "::1,8443".
TEST(CreateConnectionConfiguration, TurnsEntriesIntoConfigurations) {
  // Ranges are tried just past their ends: ports 0 and 65536, 257 transfers, and a receive limit
  // of 2147483648, one more than a signed 32-bit integer holds. Whole numbers must be written as
  // integers, so 8443.0 is refused although its value is in range. The rows on missing passwords
  // and unset variables need TARNWICK_TEST_UNSET to be absent from the environment and no password
  // prompt to be installed.
  const EntryCase cases[] = {
      // "tls" absent is TLS.
      {R"({"host": "h", "port": 8443})", "TlsConnectionConfiguration(h,8443,)"},
      {R"({"host": "h", "port": 8443, "tls": true,
           "authentication": {"username": "u", "password": "p"}})",
       "TlsConnectionConfiguration(h,8443,)"},
      {R"({"host": "h", "port": 8080, "tls": false})", "InsecureConnectionConfiguration(h,8080)"},
      // Credentials are never used on plain text.
      {R"({"host": "h", "port": 8080, "tls": false,
           "authentication": {"username": "u", "password": "p"}})",
       "InsecureConnectionConfiguration(h,8080)"},
      {R"({"host": "h", "port": 1, "tls": false, "other": {}})",
       "InsecureConnectionConfiguration(h,1)"},
      {R"({"host": "h", "port": 65535, "tls": false})", "InsecureConnectionConfiguration(h,65535)"},
      // Ports outside 1 to 65535 are refused, never wrapped (2^32 + 8443
      // would otherwise be 8443).
      {R"({"host": "h", "port": 4294975739})", nullptr, Raised::CONFIGURATION_ERROR,
       R"(connection entry: "port" must be an integer from 1 to 65535, got 4294975739)"},
      {R"({"host": "h", "port": -1, "tls": false})", nullptr, Raised::CONFIGURATION_ERROR,
       R"(connection entry: "port" must be an integer from 1 to 65535, got -1)"},
      {R"({"host": "h", "port": 0})", nullptr, Raised::CONFIGURATION_ERROR,
       R"(connection entry: "port" must be an integer from 1 to 65535, got 0)"},
      {R"({"host": "h", "port": 65536})", nullptr, Raised::CONFIGURATION_ERROR,
       R"(connection entry: "port" must be an integer from 1 to 65535, got 65536)"},
      {R"({"port": 8443})", nullptr, Raised::CONFIGURATION_ERROR,
       R"(connection entry: "host" is missing; it must be a string)"},
      {R"({"host": "h"})", nullptr, Raised::CONFIGURATION_ERROR,
       R"(connection entry: "port" is missing; it must be an integer from 1 to 65535)"},
      {R"({"host": "h", "port": 8443.0})", nullptr, Raised::CONFIGURATION_ERROR,
       R"(connection entry: "port" must be an integer from 1 to 65535, got 8443.0)"},
      {R"({"host": "h", "port": "8443"})", nullptr, Raised::CONFIGURATION_ERROR,
       R"(connection entry: "port" must be an integer from 1 to 65535, got "8443")"},
      // Does not fit a signed 64-bit number.
      {R"({"host": "h", "port": 18446744073709551615})", nullptr, Raised::CONFIGURATION_ERROR,
       R"(connection entry: "port" must be an integer from 1 to 65535, got 18446744073709551615)"},
      {R"({"host": 5, "port": 8443})", nullptr, Raised::CONFIGURATION_ERROR,
       R"(connection entry: "host" must be a string, got 5)"},
      {R"({"host": null, "port": 8443})", nullptr, Raised::CONFIGURATION_ERROR,
       R"(connection entry: "host" must be a string, got null)"},
      {R"({"host": "h", "port": 8443, "tls": "yes"})", nullptr, Raised::CONFIGURATION_ERROR,
       R"(connection entry: "tls" must be true or false, got "yes")"},
      {R"({"host": "h", "port": 8443, "tls": 1})", nullptr, Raised::CONFIGURATION_ERROR,
       R"(connection entry: "tls" must be true or false, got 1)"},
      // The receive limit.
      {R"({"host": "h", "port": 8443, "max_receive_message_size": "big"})", nullptr,
       Raised::CONFIGURATION_ERROR,
       R"(connection entry: "max_receive_message_size" must be an integer from 1 to 2147483647, got "big")"},
      {R"({"host": "h", "port": 8443, "max_receive_message_size": 0})", nullptr,
       Raised::CONFIGURATION_ERROR,
       R"(connection entry: "max_receive_message_size" must be an integer from 1 to 2147483647, got 0)"},
      {R"({"host": "h", "port": 8443, "max_receive_message_size": 2147483648})", nullptr,
       Raised::CONFIGURATION_ERROR,
       R"(connection entry: "max_receive_message_size" must be an integer from 1 to 2147483647, got 2147483648)"},
      // The client's upload chunk size.
      {R"({"host": "h", "port": 8443, "upload_chunk_size": 0})", nullptr,
       Raised::CONFIGURATION_ERROR,
       R"(connection entry: "upload_chunk_size" must be an integer of at least 1, got 0)"},
      {R"({"host": "h", "port": 8443, "upload_chunk_size": 4096.5})", nullptr,
       Raised::CONFIGURATION_ERROR,
       R"(connection entry: "upload_chunk_size" must be an integer of at least 1, got 4096.5)"},
      {R"({"host": "h", "port": 8443, "upload_chunk_size": "64k"})", nullptr,
       Raised::CONFIGURATION_ERROR,
       R"(connection entry: "upload_chunk_size" must be an integer of at least 1, got "64k")"},
      // The number of parallel transfers.
      {R"({"host": "h", "port": 8443, "max_parallel_transfers": 0})", nullptr,
       Raised::CONFIGURATION_ERROR,
       R"(connection entry: "max_parallel_transfers" must be an integer from 1 to 256, got 0)"},
      {R"({"host": "h", "port": 8443, "max_parallel_transfers": 257})", nullptr,
       Raised::CONFIGURATION_ERROR,
       R"(connection entry: "max_parallel_transfers" must be an integer from 1 to 256, got 257)"},
      {R"({"host": "h", "port": 8443, "authentication": {"type": "token", "username": "u",
                                                         "password": "p"}})",
       nullptr, Raised::CONFIGURATION_ERROR, "Unknow authentication type: 'token'."},
      {R"({"host": "h", "port": 8443, "authentication": {"username": "u"}})", nullptr,
       Raised::CONFIGURATION_ERROR,
       R"(connection entry: "authentication.password" is missing; it must be a string)"},
      // The password in an environment variable: never both, never unset.
      {R"({"host": "h", "port": 8443, "authentication": {"username": "u", "password": "p",
                                                         "password_env": "TARNWICK_TEST_PW"}})",
       nullptr, Raised::CONFIGURATION_ERROR,
       R"(connection entry: "authentication" gives both "password" and "password_env")"},
      {R"({"host": "h", "port": 8443, "authentication": {"username": "u",
                                                         "password_env": "TARNWICK_TEST_UNSET"}})",
       nullptr, Raised::CONFIGURATION_ERROR,
       R"(connection entry: "authentication.password_env" names the environment variable TARNWICK_TEST_UNSET, which is not set)"},
      {R"({"host": "h", "port": 8443, "authentication": {"username": "u", "password_env": 5}})",
       nullptr, Raised::CONFIGURATION_ERROR,
       R"(connection entry: "authentication.password_env" must be a string, got 5)"},
      {R"({"host": "h", "port": 8443, "authentication": {"password": "p"}})", nullptr,
       Raised::CONFIGURATION_ERROR,
       R"(connection entry: "authentication.username" is missing; it must be a string)"},
      {R"({"host": "h", "port": 8443, "authentication": {"username": 1, "password": "p"}})",
       nullptr, Raised::CONFIGURATION_ERROR,
       R"(connection entry: "authentication.username" must be a string, got 1)"},
      // A password is never shown, only its kind.
      {R"({"host": "h", "port": 8443, "authentication": {"username": "u", "password": 7351}})",
       nullptr, Raised::CONFIGURATION_ERROR,
       R"(connection entry: "authentication.password" must be a string, got an integer)"},
      {R"({"host": "h", "port": 8443, "authentication": {"type": 1, "username": "u",
                                                         "password": "p"}})",
       nullptr, Raised::CONFIGURATION_ERROR,
       R"(connection entry: "authentication.type" must be a string, got 1)"},
      {R"({"host": "h", "port": 8443, "authentication": "u:p"})", nullptr,
       Raised::CONFIGURATION_ERROR,
       R"(connection entry: "authentication" must be an object, got "u:p")"},
      {R"({"host": "h", "port": 8443, "server_certificate_path": "/nonexistent/ca.pem"})", nullptr,
       Raised::CONFIGURATION_ERROR,
       "File does not exist (server_certificate_path): /nonexistent/ca.pem"},
      // The certificate is looked for before the entry is checked further.
      {R"({"host": 5, "port": 8443, "tls": false, "server_certificate_path": "/nonexistent/ca.pem"})",
       nullptr, Raised::CONFIGURATION_ERROR,
       "File does not exist (server_certificate_path): /nonexistent/ca.pem"},
      // Replicas and load balancing.
      {R"({"hosts": ["127.0.0.1:8443", "127.0.0.2:8444"], "tls": false})",
       "InsecureConnectionConfiguration(127.0.0.1,8443)"},
      {R"({"hosts": ["[::1]:8443"], "load_balancing": "round_robin"})",
       "TlsConnectionConfiguration(::1,8443,)"},
      {R"({"hosts": ["127.0.0.1:8443"], "host": "h"})", nullptr, Raised::CONFIGURATION_ERROR,
       R"(connection entry: "hosts" replaces "host" and "port"; give either, not both)"},
      {R"({"hosts": []})", nullptr, Raised::CONFIGURATION_ERROR,
       R"(connection entry: "hosts" must be a non-empty array of IP addresses with ports ("192.0.2.7:8443", "[2001:db8::7]:8443"), all IPv4 or all IPv6, got an array)"},
      {R"({"hosts": ["127.0.0.1:8443", "a.example:8443"]})", nullptr, Raised::CONFIGURATION_ERROR,
       R"(connection entry: "hosts" must be a non-empty array of IP addresses with ports ("192.0.2.7:8443", "[2001:db8::7]:8443"), all IPv4 or all IPv6, got "a.example:8443")"},
      {R"({"hosts": ["127.0.0.1:8443", "[::1]:8443"]})", nullptr, Raised::CONFIGURATION_ERROR,
       R"(connection entry: "hosts" must be a non-empty array of IP addresses with ports ("192.0.2.7:8443", "[2001:db8::7]:8443"), all IPv4 or all IPv6, got "[::1]:8443")"},
      {R"({"hosts": ["127.0.0.1:70000"]})", nullptr, Raised::CONFIGURATION_ERROR,
       R"(connection entry: "hosts" must be a non-empty array of IP addresses with ports ("192.0.2.7:8443", "[2001:db8::7]:8443"), all IPv4 or all IPv6, got "127.0.0.1:70000")"},
      {R"({"host": "h", "port": 8443, "load_balancing": "random"})", nullptr,
       Raised::CONFIGURATION_ERROR,
       R"(connection entry: "load_balancing" must be "pick_first" or "round_robin", got "random")"},
      {R"({"host": "h", "port": 8443, "server_certificate_path": 3})", nullptr,
       Raised::CONFIGURATION_ERROR,
       R"(connection entry: "server_certificate_path" must be a string, got 3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto entry = ParseObject(c.json);
    // Declared outside the lambda so that it outlives Capture. It is assigned only if the
    // conversion returns, so it stays null for a rejected entry.
    std::unique_ptr<configuration::ConnectionConfiguration> result;
    auto outcome = Capture([&] { result = configuration::CreateConnectionConfiguration(entry); });
    if (c.configuration != nullptr) {
      // Comes before the null check so that an unexpected error is reported as what it is and not
      // merely as a missing result.
      ExpectOutcome(outcome, Raised::NOTHING, nullptr);
      // Guards the dereference below. An ASSERT leaves the whole test, so the rows after a null
      // result are not run.
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(result->ToString(), c.configuration);
    } else {
      ExpectOutcome(outcome, c.raised, c.message);
    }
  }
}

// Without the key the limit is 256 * 1024 * 1024 = 268435456 bytes. The default is read from a
// plain-text entry and the explicit value from a TLS one, since the second entry leaves "tls" out.
TEST(CreateConnectionConfiguration, TakesTheReceiveLimitOfTheEntry) {
  auto plain = configuration::CreateConnectionConfiguration(
      ParseObject(R"({"host": "h", "port": 1, "tls": false})"));
  EXPECT_EQ(plain->GetMaxReceiveMessageSize(), 256 * 1024 * 1024);
  auto limited = configuration::CreateConnectionConfiguration(
      ParseObject(R"({"host": "h", "port": 1, "max_receive_message_size": 1048576})"));
  EXPECT_EQ(limited->GetMaxReceiveMessageSize(), 1048576);
}

TEST(CreateConnectionConfiguration, TakesTheUploadChunkSizeOfTheEntry) {
  auto plain = configuration::CreateConnectionConfiguration(
      ParseObject(R"({"host": "h", "port": 1, "tls": false})"));
  // Compared with the constant of the class, so a new default needs no change here, unlike the
  // receive limit above, which is pinned to a number.
  EXPECT_EQ(plain->GetUploadChunkSize(),
            configuration::ConnectionConfiguration::kDefaultUploadChunkSize);
  auto large = configuration::CreateConnectionConfiguration(
      ParseObject(R"({"host": "h", "port": 1, "upload_chunk_size": 1048576})"));
  EXPECT_EQ(large->GetUploadChunkSize(), 1048576u);
}

// A download has no bound unless the entry sets one, and the absence is expressed as nullopt
// instead of a very large number.
TEST(CreateConnectionConfiguration, TakesTheDownloadBoundOfTheEntry) {
  auto plain = configuration::CreateConnectionConfiguration(
      ParseObject(R"({"host": "h", "port": 1, "tls": false})"));
  EXPECT_EQ(plain->GetMaxDownloadSize(), std::nullopt);
  auto bounded = configuration::CreateConnectionConfiguration(
      ParseObject(R"({"host": "h", "port": 1, "max_download_size": 1048576})"));
  EXPECT_EQ(bounded->GetMaxDownloadSize(), std::optional<std::uint64_t>(1048576));
  // Zero is refused and so cannot be used to mean "no bound". The value has to be a plain number
  // of bytes; a string with a unit is not converted.
  for (const char* json : {R"({"host": "h", "port": 1, "max_download_size": 0})",
                           R"({"host": "h", "port": 1, "max_download_size": "1M"})"}) {
    SCOPED_TRACE(json);
    // Checks only the type of the exception, not its text.
    EXPECT_THROW(configuration::CreateConnectionConfiguration(ParseObject(json)),
                 tarnwick::exceptions::ConfigurationError);
  }
}

TEST(CreateConnectionConfiguration, TakesReplicasLoadBalancingAndTlsServerName) {
  using LoadBalancing = configuration::ConnectionConfiguration::LoadBalancing;
  auto plain = configuration::CreateConnectionConfiguration(
      ParseObject(R"({"host": "h", "port": 1, "tls": false})"));
  // The list is filled from "hosts" alone; a single "host" does not appear in it as a list of one.
  EXPECT_TRUE(plain->GetReplicas().empty());
  EXPECT_EQ(plain->GetLoadBalancing(), LoadBalancing::PICK_FIRST);
  // Without "tls_server_name" the name falls back to the host, even on this plain-text entry where
  // no TLS handshake takes place.
  EXPECT_EQ(plain->GetTlsServerName(), "h");
  // The entry has no "host" or "port", as "hosts" replaces both and giving them together is an
  // error.
  auto replicas = configuration::CreateConnectionConfiguration(ParseObject(
      R"({"hosts": ["127.0.0.1:1", "127.0.0.2:2", "127.0.0.3:3"],
          "load_balancing": "round_robin", "tls_server_name": "data.example.org"})"));
  // The replicas are kept in file order, each with its port, exactly as they were written.
  EXPECT_EQ(replicas->GetReplicas(),
            (std::vector<std::string>{"127.0.0.1:1", "127.0.0.2:2", "127.0.0.3:3"}));
  EXPECT_EQ(replicas->GetLoadBalancing(), LoadBalancing::ROUND_ROBIN);
  EXPECT_EQ(replicas->GetTlsServerName(), "data.example.org");
  // One DNS name with several addresses needs no list.
  auto name = configuration::CreateConnectionConfiguration(ParseObject(
      R"({"host": "replicas.example.org", "port": 8443, "load_balancing": "pick_first"})"));
  EXPECT_TRUE(name->GetReplicas().empty());
  // Writing "pick_first" out gives the same value as leaving the key away.
  EXPECT_EQ(name->GetLoadBalancing(), LoadBalancing::PICK_FIRST);
}

// The default is 1, so an entry has to ask for more than one transfer at a time.
TEST(CreateConnectionConfiguration, TakesTheParallelTransfersOfTheEntry) {
  auto plain = configuration::CreateConnectionConfiguration(
      ParseObject(R"({"host": "h", "port": 1, "tls": false})"));
  EXPECT_EQ(plain->GetMaxParallelTransfers(), 1);
  auto wide = configuration::CreateConnectionConfiguration(
      ParseObject(R"({"host": "h", "port": 1, "max_parallel_transfers": 8})"));
  EXPECT_EQ(wide->GetMaxParallelTransfers(), 8);
}

// The setter checks the range itself, so configurations built in code are held to the same limits
// as entries from a file. It throws ConnectionConfigurationError, whereas the tests on entries
// expect a ConfigurationError.
TEST(ConnectionConfiguration, RefusesParallelTransfersOutsideTheirRange) {
  configuration::InsecureConnectionConfiguration configuration("h", 1);
  for (const int count :
       {0, -1, configuration::ConnectionConfiguration::kMaxParallelTransfers + 1}) {
    EXPECT_THROW(configuration.SetMaxParallelTransfers(count),
                 tarnwick::exceptions::ConnectionConfigurationError);
  }
  // A refused count leaves the earlier value untouched, here still the default of 1.
  EXPECT_EQ(configuration.GetMaxParallelTransfers(), 1);
  // The upper end belongs to the range: 256 is accepted, and the loop above has shown that one
  // more than the maximum is not.
  configuration.SetMaxParallelTransfers(256);
  EXPECT_EQ(configuration.GetMaxParallelTransfers(), 256);
}

TEST(ConnectionConfiguration, RefusesAnUploadChunkSizeOfZero) {
  configuration::InsecureConnectionConfiguration configuration("h", 1);
  EXPECT_THROW(configuration.SetUploadChunkSize(0),
               tarnwick::exceptions::ConnectionConfigurationError);
  // The failed call has not changed the size, so the object stays usable with its default.
  EXPECT_EQ(configuration.GetUploadChunkSize(),
            configuration::ConnectionConfiguration::kDefaultUploadChunkSize);
  // An uneven number, to show that the size is kept as given and not rounded to a multiple or a
  // power of two.
  configuration.SetUploadChunkSize(12345);
  EXPECT_EQ(configuration.GetUploadChunkSize(), 12345u);
}

TEST(CreateConnectionConfiguration, UsesCertificateOnlyWhereItExists) {
  TempDir directory;
  const auto pem = directory / "ca.pem";
  WriteFile(pem, "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  // There is no "tls" key, so the entry becomes a TLS configuration, and the certificate added
  // next belongs to it.
  boost::json::object entry{{"host", "localhost"}, {"port", 8443}};
  entry["server_certificate_path"] = pem.string();
  auto result = configuration::CreateConnectionConfiguration(entry);
  // The certificate leaves no trace in ToString. This line shows only that an existing file is
  // accepted.
  EXPECT_EQ(result->ToString(), "TlsConnectionConfiguration(localhost,8443,)");

  // A status query that fails for another reason than "not found" (here: a
  // file name longer than any the file system allows) is a file-system
  // error, not a missing file.
  entry["server_certificate_path"] = (directory / std::string(300, 'x')).string();
  // The same entry is used again with only the path replaced, so the certificate path alone
  // accounts for the different outcome.
  auto outcome = Capture([&] { configuration::CreateConnectionConfiguration(entry); });
  // No text is given, because the message of a file-system error depends on the platform and may
  // contain the temporary path. The next line looks for a single word instead.
  ExpectOutcome(outcome, Raised::FILESYSTEM_ERROR, nullptr);
  EXPECT_NE(outcome.message.find("exists"), std::string::npos) << outcome.message;
}

// Calls the overload that takes the parts directly instead of a JSON entry. Two providers and two
// authenticators, null standing for "none", make four combinations, and each is built once as
// plain text and once as TLS, eight configurations in all.
TEST(CreateConnectionConfiguration, PlainTextIgnoresProviderAndAuthenticator) {
  // Both objects are declared outside the loops, so the raw pointers passed below stay valid for
  // as long as any configuration built from them.
  configuration::PemCertificateProvider provider("pem");
  tarnwick::authentication::PlainPasswordAuthenticator authenticator("u", "p");
  const configuration::CertificateProvider* providers[] = {nullptr, &provider};
  const tarnwick::authentication::Authenticator* authenticators[] = {nullptr, &authenticator};
  for (const auto* p : providers) {
    for (const auto* a : authenticators) {
      // The flag alone decides the class: with false the result is the insecure configuration even
      // when a provider and an authenticator are both passed.
      auto insecure = configuration::CreateConnectionConfiguration(false, "h", 1, p, a);
      EXPECT_NE(dynamic_cast<configuration::InsecureConnectionConfiguration*>(insecure.get()),
                nullptr);
      auto tls = configuration::CreateConnectionConfiguration(true, "h", 1, p, a);
      EXPECT_NE(dynamic_cast<configuration::TlsConnectionConfiguration*>(tls.get()), nullptr);
      // Credentials must exist in all four combinations, including the one with neither a
      // certificate nor a user. The text "pem" is no certificate, so a non-null pointer here says
      // nothing about whether a handshake would succeed.
      EXPECT_NE(tls->GetChannelCredentials(), nullptr);
    }
  }
}

}  // namespace
