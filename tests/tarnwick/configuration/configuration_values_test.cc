// Malformed entries of the client configuration file: every one gives the
// library's configuration error with the file, the connection and the key in
// its text, through the C++ managers (caught as
// tarnwick::exceptions::Exception), through the C interface (the code, and
// the text in its record) and at load time (the host program goes on).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "configuration_test_support.h"
#include "ctarnwick.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "tarnwick/configuration_manager.h"
#include "tarnwick/connection_manager.h"
#include "tarnwick/exceptions.h"
#include "tarnwick/logging.h"

namespace {

using tarnwick::configuration::ConfigurationManager;
using tarnwick::connection::ConnectionManager;
using tarnwick::testing::LogCapture;
using tarnwick::testing::TempDir;
using tarnwick::testing::WriteFile;

// One malformed connection entry "local" and the text its error must hold.
struct EntryCase {
  // Spliced as it stands between the braces that FileWithEntry writes, so it has no braces of its
  // own around it.
  const char* entry;     // the members of the entry
  const char* expected;  // after `connection "local": `
};

// The rows pin down what the port check sees: 18480.0 is refused although its value is whole, and
// 4294985776 is 2^32 + 18480, so a value cut to 32 bits before the range check would pass as port
// 18480. Offending scalars are quoted as written, arrays and objects only by kind, and a password
// of the wrong kind only as "an integer".
const EntryCase kEntries[] = {
    {R"("port": 18480, "tls": false)", R"("host" is missing; it must be a string)"},
    {R"("host": "h", "tls": false)", R"("port" is missing; it must be an integer from 1 to 65535)"},
    {R"("host": 1, "port": 18480)", R"("host" must be a string, got 1)"},
    {R"("host": ["h"], "port": 18480)", R"("host" must be a string, got an array)"},
    {R"("host": "h", "port": "18480")",
     R"("port" must be an integer from 1 to 65535, got "18480")"},
    {R"("host": "h", "port": 18480.0)",
     R"("port" must be an integer from 1 to 65535, got 18480.0)"},
    {R"("host": "h", "port": 0)", R"("port" must be an integer from 1 to 65535, got 0)"},
    {R"("host": "h", "port": 65536)", R"("port" must be an integer from 1 to 65535, got 65536)"},
    {R"("host": "h", "port": 4294985776)",
     R"("port" must be an integer from 1 to 65535, got 4294985776)"},
    {R"("host": "h", "port": -18480)", R"("port" must be an integer from 1 to 65535, got -18480)"},
    {R"("host": "h", "port": 18480, "tls": "no")", R"("tls" must be true or false, got "no")"},
    {R"("host": "h", "port": 18480, "server_certificate_path": false)",
     R"("server_certificate_path" must be a string, got false)"},
    {R"("host": "h", "port": 18480, "authentication": ["alice"])",
     R"("authentication" must be an object, got an array)"},
    {R"("host": "h", "port": 18480, "authentication": {"type": 2})",
     R"("authentication.type" must be a string, got 2)"},
    {R"("host": "h", "port": 18480, "authentication": {"password": "p"})",
     R"("authentication.username" is missing; it must be a string)"},
    {R"("host": "h", "port": 18480, "authentication": {"username": "u"})",
     R"("authentication.password" is missing; it must be a string)"},
    {R"("host": "h", "port": 18480, "authentication": {"username": {}, "password": "p"})",
     R"("authentication.username" must be a string, got an object)"},
    {R"("host": "h", "port": 18480, "authentication": {"username": "u", "password": 9876})",
     R"("authentication.password" must be a string, got an integer)"},
    {R"("host": "h", "port": 18480, "max_receive_message_size": "1 MiB")",
     R"("max_receive_message_size" must be an integer from 1 to 2147483647, got "1 MiB")"},
    {R"("host": "h", "port": 18480, "max_receive_message_size": -1)",
     R"("max_receive_message_size" must be an integer from 1 to 2147483647, got -1)"},
};

// The three closing braces end the entry, "connections" and the file: `"host": "h", "port": 0`
// becomes {"connections": {"local": {"host": "h", "port": 0}}}. "local" is the sole entry, so a
// request for the default connection reaches it without an alias.
std::string FileWithEntry(const char* entry) {
  return std::string(R"({"connections": {"local": {)") + entry + "}}}";
}

class MalformedEntryTest : public tarnwick::testing::ConfigurationTest {
 protected:
  // Must name the same file that the fixture's Load writes, since the errors quote that path.
  std::string FilePath() const { return (directory() / "client.json").string(); }
  std::string ExpectedText(const EntryCase& c) const {
    return FilePath() + ": connection \"local\": " + c.expected;
  }
};

TEST_F(MalformedEntryTest, CxxCallersCatchTheLibrarysErrorNamingFileConnectionAndKey) {
  for (const auto& c : kEntries) {
    SCOPED_TRACE(c.entry);
    // The previous row's configuration is still loaded here and has to go before the same file is
    // written again with this row.
    ConfigurationManager::Clear();
    // Stands outside the try blocks: loading accepts the malformed entry, and the error comes only
    // when a connection is asked for.
    Load(FileWithEntry(c.entry));
    try {
      ConnectionManager::GetDefaultConnection();
      ADD_FAILURE() << "no error";
    } catch (const tarnwick::exceptions::Exception& error) {
      EXPECT_EQ(error.GetCode(), tarnwick::StatusCode::CONFIGURATION_ERROR);
      EXPECT_EQ(std::string(error.what()), ExpectedText(c));
    }
    // The same entry requested by name gives the other status code and puts a prefix before the
    // unchanged text.
    try {
      ConnectionManager::GetConnection("local");
      ADD_FAILURE() << "no error";
    } catch (const tarnwick::exceptions::Exception& error) {
      EXPECT_EQ(error.GetCode(), tarnwick::StatusCode::CONNECTION_CONFIGURATION_ERROR);
      EXPECT_EQ(std::string(error.what()),
                "Error with the connection named 'local': " + ExpectedText(c));
    }
    EXPECT_FALSE(ConnectionManager::HasConnection("local"));
  }
}

TEST_F(MalformedEntryTest, ThePasswordNeverAppearsInTheText) {
  // The password is a number, so it is the very value the error is about; for other keys, such as
  // "port": "18480", the text quotes the value it got.
  Load(FileWithEntry(R"("host": "h", "port": 1, "authentication": {"username": "u",
                                                                  "password": 314159265})"));
  auto outcome = tarnwick::testing::Capture([] { ConnectionManager::GetDefaultConnection(); });
  // Without an error the message would be empty, and the search for the digits below would pass
  // without having tested anything.
  EXPECT_EQ(outcome.raised, tarnwick::testing::Raised::CONFIGURATION_ERROR);
  EXPECT_EQ(outcome.message.find("314159265"), std::string::npos) << outcome.message;
}

// The C interface is linked with the library's core into this program (it
// shares its configuration and logging).
TEST_F(MalformedEntryTest, CCallersGetTheCodeAndTheTextInTheRecord) {
  for (const auto& c : kEntries) {
    SCOPED_TRACE(c.entry);
    ConfigurationManager::Clear();
    Load(FileWithEntry(c.entry));
    // Its address serves as a recognisable value for the handle, to show after the two failing
    // calls that neither of them wrote to it.
    int marker = 0;
    tarnwick_connection_connection connection = {&marker, true};
    // One capture per row, so that the two records expected below belong to this row's two calls.
    LogCapture capture;
    // 23 for the default and 24 by name are the same codes that ExpectOutcome checks on the C++
    // exceptions.
    EXPECT_EQ(tarnwick_connection_connection_manager_get_default_connection(&connection), 23);
    EXPECT_EQ(tarnwick_connection_connection_manager_get_connection(&connection, "local"), 24);
    EXPECT_TRUE(connection.wrapped_object == &marker && connection.deletable);
    const std::vector<std::string> fatal =
        capture.Messages("ctarnwick", tarnwick::logging::TARNWICK_LOG_LEVEL_FATAL);
    ASSERT_EQ(fatal.size(), 2u);
    EXPECT_EQ(fatal[0], ExpectedText(c));
    EXPECT_EQ(fatal[1], "Error with the connection named 'local': " + ExpectedText(c));
  }
}

// At load time: the probe program (see load_time_test.cc) with the file
// named by TARNWICK_CLIENT_CONFIGURATION exits 0 and reports the error.
struct ProbeRun {
  int exit_code;
  std::string out;
  std::string err;
};

// Runs the probe through the shell with neither home variable set and collects its two streams
// through files. The paths are put in single quotes, so they may not contain one themselves. The
// files have to be read before `output` goes out of scope and takes its directory along.
ProbeRun RunProbe(const std::filesystem::path& file) {
  TempDir output;
  const std::string command = "env -u USERPROFILE -u HOME TARNWICK_CLIENT_CONFIGURATION='" +
                              file.string() + "' '" + TARNWICK_CONFIGURATION_PROBE + "' > '" +
                              (output / "out").string() + "' 2> '" + (output / "err").string() +
                              "'";
  ProbeRun run;
  run.exit_code = tarnwick::testing::RunCommand(command);
  run.out = tarnwick::testing::ReadFile(output / "out");
  run.err = tarnwick::testing::ReadFile(output / "err");
  return run;
}

TEST(MalformedEntryAtLoadTime, TheHostProgramGoesOnAndSeesTheError) {
  TempDir directory;
  const auto file = directory / "client.json";
  for (const auto& c : kEntries) {
    SCOPED_TRACE(c.entry);
    // The file is overwritten for each row; the probe is a new process each time, so nothing needs
    // clearing in between.
    WriteFile(file, FileWithEntry(c.entry));
    const auto run = RunProbe(file);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The newline closes the searched text, so the error must end right after the expected words.
    EXPECT_NE(run.out.find("default error: " + file.string() +
                           ": connection \"local\": " + c.expected + "\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("done\n"), std::string::npos) << run.out;
  }
}

// Logging entries are read while the library is loaded: the failure is
// logged and the library stays unconfigured.
TEST(MalformedEntryAtLoadTime, AMalformedLoggingEntryIsLoggedAndTheProgramGoesOn) {
  struct LoggingCase {
    // The whole member with its key, unlike EntryCase::entry, which holds only what goes inside
    // the braces.
    const char* logging;
    // Follows the file path directly: a logging error names no connection, but it does name the
    // sink when the fault lies in one.
    const char* expected;
  };
  const LoggingCase cases[] = {
      {R"("logging": "info")", R"("logging" must be an object, got "info")"},
      {R"("logging": {"level": 400})", R"("logging.level" must be a string, got 400)"},
      {R"("logging": {"sinks": {"err": {"destination": true}}})",
       R"(logging sink "err": "destination" must be a string, got true)"},
      {R"("logging": {"sinks": {"err": {}}})",
       R"(logging sink "err": "destination" is missing; it must be a string)"},
      {R"("logging": {"sinks": {"f": {"destination": "file", "directory": 5}}})",
       R"(logging sink "f": "directory" must be a string, got 5)"},
  };
  TempDir directory;
  const auto file = directory / "client.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logging);
    // The connection entry is well formed, so the logging member alone makes the load fail.
    WriteFile(file, std::string(R"({"connections": {"local": {"host": "h", "port": 1}}, )") +
                        c.logging + "}");
    const auto run = RunProbe(file);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // Looked for on standard error, since here loading itself fails, whereas a malformed
    // connection entry shows up on standard output as the error of the default connection.
    EXPECT_NE(run.err.find("The client configuration could not be loaded; this Tarnwick client "
                           "is not configured. Error: " +
                           file.string() + ": " + c.expected),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("done\n"), std::string::npos) << run.out;
  }
}

}  // namespace
