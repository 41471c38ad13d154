// The configuration manager over explicitly loaded configuration files:
// loading, clearing, connection entries and the default connection's name.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "configuration_test_support.h"
#include "support/temp_dir.h"
#include "tarnwick/configuration_manager.h"

namespace {

using tarnwick::configuration::ConfigurationManager;
using tarnwick::testing::Capture;
using tarnwick::testing::ExpectOutcome;
using tarnwick::testing::Raised;
using tarnwick::testing::WriteFile;

// These tests drive ConfigurationManager through its static functions, so the loaded configuration
// is state shared by the whole process and not tied to an object. Load accepts a file only while
// nothing is loaded, and Clear makes room for the next one; that order governs the tests below.
// Faults surface at two moments: broken JSON syntax stops the load itself, while a wrong structure
// or a bad entry is reported when a connection or the default name is requested. The helpers Load
// and directory() come from the fixture.
class ConfigurationManagerTest : public tarnwick::testing::ConfigurationTest {};

TEST_F(ConfigurationManagerTest, LoadRefusesASecondFileAndAMissingOne) {
  // A missing file must leave the manager unconfigured; otherwise the Load that follows would be
  // refused as a second one.
  ExpectOutcome(Capture([&] {
                  ConfigurationManager::LoadSingleJSONConfiguration(directory() / "missing.json");
                }),
                Raised::CONFIGURATION_ERROR, "Configuration file does not exist.");

  Load(R"({"connections": {"main": {"host": "first", "port": 1}}})");
  ExpectOutcome(
      Capture([&] { Load(R"({"connections": {"main": {"host": "second", "port": 1}}})"); }),
      Raised::CONFIGURATION_ERROR, "This Tarnwick client has already been configured.");
  // The refused second file must not have replaced anything: the host is still the one from the
  // first.
  EXPECT_EQ(ConfigurationManager::GetConnectionConfiguration("main")->GetHost(), "first");

  // Clear drops the configuration; then another file can be loaded.
  EXPECT_EQ(ConfigurationManager::Clear(), 0);
  ExpectOutcome(Capture([] { ConfigurationManager::GetDefaultConnectionName(); }),
                Raised::CONFIGURATION_ERROR, "This Tarnwick client has not been configured.");
  Load(R"({"connections": {"main": {"host": "second", "port": 1}}})");
  EXPECT_EQ(ConfigurationManager::GetConnectionConfiguration("main")->GetHost(), "second");
}

TEST_F(ConfigurationManagerTest, MalformedFileRaisesTheJsonErrorAndStaysUnconfigured) {
  // The contents are an empty file, a truncated object, text after a complete value and a comma
  // before the closing brace. There is no Clear between rows: if a failed load left the manager
  // configured, the next one would raise "already been configured" instead of the syntax error.
  for (const char* content : {"", "{\"connections\": ", "{} trailing", "{\"a\": 1,}"}) {
    SCOPED_TRACE(content);
    ExpectOutcome(Capture([&] { Load(content); }), Raised::JSON_SYNTAX_ERROR, nullptr);
    ExpectOutcome(Capture([] { ConfigurationManager::GetConnectionConfiguration("main"); }),
                  Raised::CONFIGURATION_ERROR, "This Tarnwick client has not been configured.");
  }
}

// What a configuration gives for a request of the entry "main" and for the
// default connection's name.
struct RequestCase {
  // Null means that no file is loaded for the row, which is different from a file holding "{}".
  const char* file;
  Raised main_raised;
  const char* main_message;  // for main_raised NOTHING: the host of "main"
  Raised default_raised;
  const char* default_message;  // for default_raised NOTHING: the default name
};

TEST_F(ConfigurationManagerTest, AnswersConnectionRequestsOrReportsWhyNot) {
  const char* not_configured = "This Tarnwick client has not been configured.";
  const char* no_connections = "This Tarnwick client hasn't any configured connections.";
  // Each row asks two independent questions, and one may succeed where the other fails. With
  // "default" set to "nowhere", the default name is returned although no such entry exists, while
  // "main" is reported as undefined. Two entries without a "default" give the reverse: "main"
  // works, but no default can be chosen. An entry without a port still counts as the single
  // default, because finding the name does not check the entry.
  const RequestCase cases[] = {
      {nullptr, Raised::CONFIGURATION_ERROR, not_configured, Raised::CONFIGURATION_ERROR,
       not_configured},
      {"{}", Raised::CONFIGURATION_ERROR, no_connections, Raised::CONFIGURATION_ERROR,
       no_connections},
      {R"({"connections": null})", Raised::CONFIGURATION_ERROR, no_connections,
       Raised::CONFIGURATION_ERROR, no_connections},
      {R"({"connections": {}})", Raised::CONFIGURATION_ERROR, no_connections,
       Raised::CONFIGURATION_ERROR, no_connections},
      {R"({"connections": []})", Raised::CONFIGURATION_ERROR,
       R"("connections" must be an object, got an array)", Raised::CONFIGURATION_ERROR,
       R"("connections" must be an object, got an array)"},
      {R"([{"connections": {}}])", Raised::CONFIGURATION_ERROR,
       "the configuration must be a JSON object, got an array", Raised::CONFIGURATION_ERROR,
       "the configuration must be a JSON object, got an array"},
      {R"("connections")", Raised::CONFIGURATION_ERROR,
       R"(the configuration must be a JSON object, got "connections")", Raised::CONFIGURATION_ERROR,
       R"(the configuration must be a JSON object, got "connections")"},
      // A single entry is the default.
      {R"({"connections": {"main": {"host": "m", "port": 1}}, "ignored": true})", Raised::NOTHING,
       "m", Raised::NOTHING, "main"},
      // "default" as an alias; the named entry is not checked for the name.
      {R"({"connections": {"default": "main", "main": {"host": "m", "port": 1},
                           "other": {"host": "o", "port": 2}}})",
       Raised::NOTHING, "m", Raised::NOTHING, "main"},
      {R"({"connections": {"default": "nowhere", "other": {"host": "o", "port": 2}}})",
       Raised::CONFIGURATION_ERROR, "The connection 'main' has not been defined.", Raised::NOTHING,
       "nowhere"},
      // "default" as an entry of its own.
      {R"({"connections": {"default": {"host": "d", "port": 1}, "main": {"host": "m", "port": 1}}})",
       Raised::NOTHING, "m", Raised::NOTHING, "default"},
      {R"({"connections": {"main": {"host": "m", "port": 1}, "other": {"host": "o", "port": 2}}})",
       Raised::NOTHING, "m", Raised::CONFIGURATION_ERROR,
       "Could not determine the default connection."},
      {R"({"connections": {"default": 5, "main": {"host": "m", "port": 1}}})", Raised::NOTHING, "m",
       Raised::CONFIGURATION_ERROR,
       R"("connections.default" must be the name of a connection (a string) or a connection )"
       R"(entry (an object), got 5)"},
      {R"({"connections": {"other": {"host": "o", "port": 2}}})", Raised::CONFIGURATION_ERROR,
       "The connection 'main' has not been defined.", Raised::NOTHING, "other"},
      {R"({"connections": {"main": "localhost:8443", "other": {"host": "o", "port": 2}}})",
       Raised::CONFIGURATION_ERROR,
       R"("connections.main" must be an object (a connection entry), got "localhost:8443")",
       Raised::CONFIGURATION_ERROR, "Could not determine the default connection."},
      {R"({"connections": {"main": {"host": "m"}}})", Raised::CONFIGURATION_ERROR,
       R"(connection "main": "port" is missing; it must be an integer from 1 to 65535)",
       Raised::NOTHING, "main"},
      {R"({"connections": {"main": {"host": "m", "port": "18480"}}})", Raised::CONFIGURATION_ERROR,
       R"(connection "main": "port" must be an integer from 1 to 65535, got "18480")",
       Raised::NOTHING, "main"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file == nullptr ? "(no file)" : c.file);
    // Needed before each row, since a second load is refused while the previous row's
    // configuration is in place.
    ConfigurationManager::Clear();
    if (c.file != nullptr) {
      // Not wrapped in Capture: even a file whose top level is an array or a string has to load
      // without an error. Its fault is expected from the two requests below.
      Load(c.file);
    }
    // A malformed value's text starts with the file's path.
    const auto Placed = [&](const std::string& message) {
      // The kind of message is recognised by its wording. A missing "port" contains " is missing;"
      // and is expected as the path of client.json, a colon and the text, whereas "Could not
      // determine the default connection." has neither phrase and is expected unchanged. A new
      // message about a malformed value must contain one of the two phrases to be given the path
      // here.
      const bool malformed = message.find(" got ") != std::string::npos ||
                             message.find(" is missing;") != std::string::npos;
      return malformed ? (directory() / "client.json").string() + ": " + message : message;
    };

    std::string host;
    // The host is copied into a string outside the lambda because the configuration itself is gone
    // once the statement ends.
    auto main = Capture(
        [&] { host = ConfigurationManager::GetConnectionConfiguration("main")->GetHost(); });
    if (c.main_raised == Raised::NOTHING) {
      ExpectOutcome(main, Raised::NOTHING, nullptr);
      EXPECT_EQ(host, c.main_message);
    } else {
      ExpectOutcome(main, c.main_raised, Placed(c.main_message).c_str());
    }

    std::string name;
    // Asked even when the request for "main" has failed; a failed request must not change what the
    // manager answers next.
    auto default_name = Capture([&] { name = ConfigurationManager::GetDefaultConnectionName(); });
    if (c.default_raised == Raised::NOTHING) {
      ExpectOutcome(default_name, Raised::NOTHING, nullptr);
      EXPECT_EQ(name, c.default_message);
    } else {
      ExpectOutcome(default_name, c.default_raised, Placed(c.default_message).c_str());
    }
  }
}

TEST_F(ConfigurationManagerTest, BuildsANewConfigurationOnEveryRequest) {
  const auto pem = directory() / "ca.pem";
  WriteFile(pem, "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  Load(R"({"connections": {"main": {"host": "localhost", "port": 8443,
                                    "server_certificate_path": ")" +
       pem.string() + R"("}}})");

  auto first = ConfigurationManager::GetConnectionConfiguration("main");
  auto second = ConfigurationManager::GetConnectionConfiguration("main");
  // Both results are still alive here, so different addresses really mean two objects and not one
  // address used twice.
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(first->ToString(), "TlsConnectionConfiguration(localhost,8443,)");

  // The certificate file is looked for again on each request.
  std::filesystem::remove(pem);
  // The same request worked twice before the file was removed, and nothing has been loaded since.
  // The error therefore shows that the manager keeps neither a finished configuration nor an
  // earlier answer about the certificate file.
  ExpectOutcome(Capture([] { ConfigurationManager::GetConnectionConfiguration("main"); }),
                Raised::CONFIGURATION_ERROR,
                ("File does not exist (server_certificate_path): " + pem.string()).c_str());
}

}  // namespace
