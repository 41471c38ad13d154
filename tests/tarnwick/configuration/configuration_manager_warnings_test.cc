// What the configuration manager tells a user who is looking for a mistake:
// a TARNWICK_CLIENT_CONFIGURATION that names no file, the places searched
// when no file was found, and a password in a file that others can read.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "configuration_test_support.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "tarnwick/configuration_manager.h"
#include "tarnwick/exceptions.h"
#include "tarnwick/logging.h"

namespace {

using tarnwick::configuration::ConfigurationManager;
using tarnwick::testing::LogCapture;
using tarnwick::testing::ReadFile;
using tarnwick::testing::RunCommand;
using tarnwick::testing::TempDir;
using tarnwick::testing::WriteFile;
namespace fs = std::filesystem;

struct ProbeRun {
  int exit_code;
  std::string out;
  std::string err;
};

// The probe program (see load_time_test.cc) in `working_directory` with
// TARNWICK_CLIENT_CONFIGURATION set to `named` and the home directory
// `home`.
// `wrapper` is put before the program (e.g. "timeout 20 ").
ProbeRun RunProbe(const fs::path& working_directory, const fs::path& named, const fs::path& home,
                  const std::string& wrapper = "") {
  TempDir output;
  const std::string command =
      "cd '" + working_directory.string() + "' && env -u HOME USERPROFILE='" + home.string() +
      "' TARNWICK_CLIENT_CONFIGURATION='" + named.string() + "' " + wrapper + "'" +
      TARNWICK_CONFIGURATION_PROBE + "' > '" + (output / "out").string() + "' 2> '" +
      (output / "err").string() + "'";
  ProbeRun run;
  run.exit_code = RunCommand(command);
  run.out = ReadFile(output / "out");
  run.err = ReadFile(output / "err");
  return run;
}

TEST(ConfigurationWarnings, ANamedFileThatDoesNotExistIsReportedAndTheSearchGoesOn) {
  TempDir working_directory;
  TempDir home;
  const fs::path missing = working_directory / "nowhere" / "client.json";
  // Found after the named file: a file in the working directory whose
  // console sink shows warnings.
  WriteFile(working_directory / "tarnwick_client.json",
            R"({"connections": {"main": {"host": "found", "port": 1, "tls": false}},
                "logging": {"sinks": {"err": {"destination": "console", "level": "warn"}}}})");
  const auto run = RunProbe(working_directory.path(), missing, home.path());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.out.find("default: found\n"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("[500] tarnwick::configuration - TARNWICK_CLIENT_CONFIGURATION names " +
                         missing.string() +
                         ", which does not exist; the search for a client "
                         "configuration file goes on."),
            std::string::npos)
      << run.err;
}

TEST(ConfigurationWarnings, WithoutAFileTheNotConfiguredRecordListsThePlacesSearched) {
  TempDir working_directory;
  TempDir home;
  const fs::path missing = working_directory / "missing.json";
  const auto run = RunProbe(working_directory.path(), missing, home.path());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.out.find("default error: This Tarnwick client has not been configured.\n"),
            std::string::npos)
      << run.out;
  const std::string expected =
      "[600] tarnwick::configuration - This Tarnwick client has not been configured: no client "
      "configuration file was found. Searched: " +
      missing.string() +
      ", tarnwick_client.json, tarnwick-client.json, .tarnwick_client.json, "
      ".tarnwick-client.json, " +
      (home / "tarnwick_client.json").string() + ", ";
  EXPECT_NE(run.err.find(expected), std::string::npos) << run.err;
  EXPECT_NE(run.err.find((home / ".voskel-client.json").string() +
                         "; TARNWICK_CLIENT_CONFIGURATION names " + missing.string() +
                         ", which does not exist."),
            std::string::npos)
      << run.err;
}

class PasswordFileTest : public tarnwick::testing::ConfigurationTest {
 protected:
  // Loads `content` from a file of mode `mode` and returns the warnings
  // written on "tarnwick::configuration".
  std::vector<std::string> LoadWithMode(const std::string& content, mode_t mode) {
    const auto path = directory() / "client.json";
    WriteFile(path, content);
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    ConfigurationManager::Clear();
    LogCapture capture;
    ConfigurationManager::LoadSingleJSONConfiguration(path);
    return capture.Messages("tarnwick::configuration", tarnwick::logging::TARNWICK_LOG_LEVEL_ERROR);
  }
};

TEST_F(PasswordFileTest, APasswordInAFileOthersCanReadIsLoadedWithAWarning) {
  const std::string with_password =
      R"({"connections": {"main": {"host": "h", "port": 1,
          "authentication": {"username": "u", "password": "p"}}}})";
  const std::string file = (directory() / "client.json").string();
  struct ModeCase {
    mode_t mode;
    const char* shown;  // null: no warning
  };
  const ModeCase cases[] = {
      {0600, nullptr}, {0400, nullptr}, {0640, "0640"}, {0604, "0604"}, {0644, "0644"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const auto warnings = LoadWithMode(with_password, c.mode);
    if (c.shown == nullptr) {
      EXPECT_TRUE(warnings.empty()) << warnings.front();
    } else {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0], "The client configuration file " + file +
                                 " holds a password and can be read by other users (mode " +
                                 c.shown + "); make it readable by its owner only (chmod 600).");
    }
    // The file is used all the same.
    EXPECT_EQ(ConfigurationManager::GetConnectionConfiguration("main")->GetHost(), "h");
  }
  // Without a password only writing matters.
  EXPECT_TRUE(LoadWithMode(R"({"connections": {"main": {"host": "h", "port": 1}}})", 0644).empty());
}

// A file that others can change can send the connections (and a password)
// to another server: it gets the warning whether it holds a password or
// not.
TEST_F(PasswordFileTest, AFileOthersCanChangeIsLoadedWithAWarning) {
  const std::string with_password =
      R"({"connections": {"main": {"host": "h", "port": 1,
          "authentication": {"username": "u", "password": "p"}}}})";
  const std::string without_password = R"({"connections": {"main": {"host": "h", "port": 1}}})";
  const std::string file = (directory() / "client.json").string();
  const std::string changed = "The client configuration file " + file;
  struct ModeCase {
    const std::string* content;
    mode_t mode;
    std::string expected;
  };
  const ModeCase cases[] = {
      {&with_password, 0622,
       changed + " can be changed by other users (mode 0622); make it writable by its owner only "
                 "(chmod go-w)."},
      {&without_password, 0622,
       changed + " can be changed by other users (mode 0622); make it writable by its owner only "
                 "(chmod go-w)."},
      {&without_password, 0620,
       changed + " can be changed by other users (mode 0620); make it writable by its owner only "
                 "(chmod go-w)."},
      {&without_password, 0666,
       changed + " can be changed by other users (mode 0666); make it writable by its owner only "
                 "(chmod go-w)."},
      {&with_password, 0660,
       changed + " holds a password and can be read and changed by other users (mode 0660); make "
                 "it readable by its owner only (chmod 600)."},
      {&with_password, 0666,
       changed + " holds a password and can be read and changed by other users (mode 0666); make "
                 "it readable by its owner only (chmod 600)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const auto warnings = LoadWithMode(*c.content, c.mode);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], c.expected);
    EXPECT_EQ(ConfigurationManager::GetConnectionConfiguration("main")->GetHost(), "h");
  }
}

// The default logging set-up (no "logging" object: one console sink at
// error level) shows the warning about a file others can change.
TEST(ConfigurationWarnings, AFileOthersCanChangeIsReportedWithTheDefaultLogging) {
  TempDir working_directory;
  TempDir home;
  const fs::path named = working_directory / "client.json";
  WriteFile(named, R"({"connections": {"main": {"host": "found", "port": 1, "tls": false}}})");
  ASSERT_EQ(chmod(named.c_str(), 0622), 0);
  const auto run = RunProbe(working_directory.path(), named, home.path());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.out.find("default: found\n"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("[600] tarnwick::configuration - The client configuration file " +
                         named.string() + " can be changed by other users (mode 0622)"),
            std::string::npos)
      << run.err;
}

// A FIFO named by TARNWICK_CLIENT_CONFIGURATION is not opened for reading
// (which would wait for a writer for ever): loading reports it and the
// library stays unconfigured. The probe runs under `timeout`, so a hang
// fails the case instead of the suite.
TEST(ConfigurationWarnings, AFifoIsNeverReadAndNeverBlocks) {
  TempDir working_directory;
  TempDir home;
  const fs::path fifo = working_directory / "client.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto started = std::chrono::steady_clock::now();
  const auto run = RunProbe(working_directory.path(), fifo, home.path(), "timeout 20 ");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("default error: This Tarnwick client has not been configured.\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.err.find("[600] tarnwick::configuration - The client configuration could not be "
                         "loaded; this Tarnwick client is not configured. Error: The client "
                         "configuration file " +
                         fifo.string() + " is a FIFO, not a regular file; it is not read."),
            std::string::npos)
      << run.err;
}

// Loading a named file reads only a regular file: a FIFO, a device or a
// directory is refused at once with its kind, and nothing is configured.
TEST_F(PasswordFileTest, LoadingANonRegularFileIsRefusedAtOnce) {
  const auto fifo = directory() / "fifo.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    fs::path path;
    const char* kind;
  } cases[] = {{fifo, "a FIFO"}, {"/dev/null", "a device"}, {directory(), "a directory"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    ConfigurationManager::Clear();
    try {
      ConfigurationManager::LoadSingleJSONConfiguration(c.path);
      ADD_FAILURE() << "loaded";
    } catch (const tarnwick::exceptions::ConfigurationError& error) {
      EXPECT_EQ(std::string(error.what()), "The client configuration file " + c.path.string() +
                                               " is " + c.kind +
                                               ", not a regular file; it is not read.");
    }
    EXPECT_THROW(ConfigurationManager::GetConnectionConfiguration("main"),
                 tarnwick::exceptions::ConfigurationError);
  }
}

}  // namespace
