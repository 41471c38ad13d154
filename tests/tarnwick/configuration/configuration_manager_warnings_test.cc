// What the configuration manager tells a user who is looking for a mistake:
// a TARNWICK_CLIENT_CONFIGURATION that names no file, the places searched
// when no file was found, and a password in a file that others can read.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "configuration_test_support.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "tarnwick/configuration_manager.h"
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
ProbeRun RunProbe(const fs::path& working_directory, const fs::path& named, const fs::path& home) {
  TempDir output;
  const std::string command =
      "cd '" + working_directory.string() + "' && env -u HOME USERPROFILE='" + home.string() +
      "' TARNWICK_CLIENT_CONFIGURATION='" + named.string() + "' '" + TARNWICK_CONFIGURATION_PROBE +
      "' > '" + (output / "out").string() + "' 2> '" + (output / "err").string() + "'";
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
    return capture.Messages("tarnwick::configuration", tarnwick::logging::TARNWICK_LOG_LEVEL_WARN);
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
      {0600, nullptr}, {0400, nullptr}, {0640, "0640"},
      {0604, "0604"},  {0644, "0644"},  {0660, "0660"},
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
  // Without a password the mode does not matter.
  EXPECT_TRUE(LoadWithMode(R"({"connections": {"main": {"host": "h", "port": 1}}})", 0644).empty());
}

}  // namespace
