// The library's configuration at load time: the search for the client
// configuration file, the logging it installs, and a failing load that does
// not stop the host program.
//
// The search runs while the library is loaded, so each case starts the
// configuration_probe program in a fresh working directory with a chosen
// environment (TARNWICK_CLIENT_CONFIGURATION, USERPROFILE, HOME and
// VOSKEL_CLIENT_CONFIGURATION are removed unless a case sets them) and reads
// what it printed: the host of the default connection's entry, which names
// the file that was loaded.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace {

using tarnwick::testing::ReadFile;
using tarnwick::testing::RunCommand;
using tarnwick::testing::TempDir;
using tarnwick::testing::WriteFile;
namespace fs = std::filesystem;

// What the probe prints as its first line when no configuration was loaded. The tests compare the
// whole line, without its line break.
const char kNotConfigured[] = "default error: This Tarnwick client has not been configured.";
const char kLoadFailure[] =
    "[600] tarnwick::configuration - The client configuration could not be loaded; this Tarnwick "
    "client is not configured. Error: ";

// Makes `text` one word for a POSIX shell, whatever spaces or dollar signs it holds. A single
// quote cannot be escaped inside single quotes, so each one closes the string, adds an escaped
// quote and opens the string again: it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

struct ProbeResult {
  // Stays -1 until RunCommand has delivered its result, so an unfilled result does not look like
  // success.
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Builds a single shell command of the form cd DIR && env -u NAME ... NAME=value ... probe
// argument >out 2>err, runs it and reads both streams back from files. If the cd fails, the probe
// is not started.
ProbeResult RunProbe(const fs::path& working_directory,
                     const std::vector<std::pair<std::string, std::string>>& environment,
                     const std::string& argument = "reset") {
  // The captured streams get a directory of their own. In the working directory they would be
  // picked up by LogFiles as if they were log files.
  TempDir output;
  std::string command = "cd " + Quote(working_directory.string()) + " && env";
  for (const char* name :
       {"TARNWICK_CLIENT_CONFIGURATION", "USERPROFILE", "HOME", "VOSKEL_CLIENT_CONFIGURATION"}) {
    // The removals are options of env and must stand before the assignments. A variable that is
    // removed here and also listed in `environment` ends up set.
    command += std::string(" -u ") + name;
  }
  for (const auto& [name, value] : environment) {
    command += " " + name + "=" + Quote(value);
  }
  // `argument` goes in unquoted, so an empty string leaves the probe with no argument at all
  // instead of an empty one.
  command += " " + Quote(TARNWICK_CONFIGURATION_PROBE) + " " + argument + " >" +
             Quote((output / "out").string()) + " 2>" + Quote((output / "err").string());
  ProbeResult result;
  result.exit_code = RunCommand(command);
  result.out = ReadFile(output / "out");
  result.err = ReadFile(output / "err");
  return result;
}

// Without a line break, find returns npos and substr then yields the whole text; empty output
// gives an empty string.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// A configuration file whose default (single) connection has host `host`.
std::string ConfigurationNaming(const std::string& host, const std::string& extra = "") {
  // The host is serialized as a JSON string, which adds its quotes and escapes. `extra` is pasted
  // in unchanged after the "connections" object, so it must be empty or start with a comma: host
  // "h" with extra `, "logging": {}` gives {"connections": {"main": {"host": "h", "port": 1,
  // "tls": false}}, "logging": {}}.
  return R"({"connections": {"main": {"host": )" +
         boost::json::serialize(boost::json::string(host)) + R"(, "port": 1, "tls": false}})" +
         extra + "}";
}

// --- The search order --------------------------------------------------

enum class Place { WORKING_DIRECTORY, HOME, OTHER_HOME, ELSEWHERE };

struct Candidate {
  Place place;
  // Relative to the directory of `place`, and taken literally: a dollar sign in it is part of the
  // file name.
  const char* name;
};

// The 18 candidates in the order of the search; the first is found through
// TARNWICK_CLIENT_CONFIGURATION, the "$HOME" ones in USERPROFILE.
const Candidate kCandidates[] = {
    {Place::ELSEWHERE, "chosen.json"},
    {Place::WORKING_DIRECTORY, "tarnwick_client.json"},
    {Place::WORKING_DIRECTORY, "tarnwick-client.json"},
    {Place::WORKING_DIRECTORY, ".tarnwick_client.json"},
    {Place::WORKING_DIRECTORY, ".tarnwick-client.json"},
    {Place::HOME, "tarnwick_client.json"},
    {Place::HOME, "tarnwick-client.json"},
    {Place::HOME, ".tarnwick_client.json"},
    {Place::HOME, ".tarnwick-client.json"},
    {Place::WORKING_DIRECTORY, "$VOSKEL_CLIENT_CONFIGURATION"},
    {Place::WORKING_DIRECTORY, "voskel_client.json"},
    {Place::WORKING_DIRECTORY, "voskel-client.json"},
    {Place::WORKING_DIRECTORY, ".voskel_client.json"},
    {Place::WORKING_DIRECTORY, ".voskel-client.json"},
    {Place::HOME, "voskel_client.json"},
    {Place::HOME, "voskel-client.json"},
    {Place::HOME, ".voskel_client.json"},
    {Place::HOME, ".voskel-client.json"},
};

// Gives each enumerator of Place its own temporary directory, so a file written for one place
// cannot turn up in another.
class Places {
 public:
  fs::path operator[](Place place) const {
    switch (place) {
      case Place::WORKING_DIRECTORY:
        return working_directory_.path();
      case Place::HOME:
        return home_.path();
      case Place::OTHER_HOME:
        return other_home_.path();
      case Place::ELSEWHERE:
        return elsewhere_.path();
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return {};
  }

  void Write(Place place, const std::string& name, const std::string& content) const {
    const fs::path path = (*this)[place] / name;
    // `name` may contain a directory itself, as "$HOME/tarnwick_client.json" does; its parent must
    // exist before the file can be written.
    fs::create_directories(path.parent_path());
    WriteFile(path, content);
  }

 private:
  TempDir working_directory_;
  TempDir home_;
  TempDir other_home_;
  TempDir elsewhere_;
};

// The parameter is the rank of the candidate expected to win, counted from 1.
class SearchOrderTest : public ::testing::TestWithParam<int> {};

// With the candidates k to 18 all present, candidate k is loaded.
TEST_P(SearchOrderTest, FirstExistingCandidateWins) {
  const int k = GetParam();
  Places places;
  // For k = 3, candidates 3 to 18 are written and "candidate-3" must be printed. Were candidate 5
  // tried before 3, the output would name 5. Taken together, the cases show that each candidate
  // beats all those behind it, which fixes the whole order.
  for (int j = k; j <= 18; ++j) {
    // Ranks start at 1 and array indices at 0.
    const auto& candidate = kCandidates[j - 1];
    places.Write(candidate.place, candidate.name,
                 ConfigurationNaming("candidate-" + std::to_string(j)));
  }
  std::vector<std::pair<std::string, std::string>> environment = {
      {"USERPROFILE", places[Place::HOME].string()}};
  // The first candidate exists only in this case. In the others the variable stays unset, so the
  // search starts with the working directory.
  if (k == 1) {
    environment.emplace_back("TARNWICK_CLIENT_CONFIGURATION",
                             (places[Place::ELSEWHERE] / kCandidates[0].name).string());
  }
  auto result = RunProbe(places[Place::WORKING_DIRECTORY], environment);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(FirstLine(result.out), "default: candidate-" + std::to_string(k)) << result.err;
  // Searched for anywhere in the output, because the line naming the default connection comes
  // before it.
  EXPECT_NE(result.out.find("reset: ok\n"), std::string::npos) << result.out;
}

// Range leaves out its end, so this runs ranks 1 to 18. The bound here, the 18 in the test's loop
// and the length of kCandidates have to change together.
INSTANTIATE_TEST_SUITE_P(AllCandidates, SearchOrderTest, ::testing::Range(1, 19));

struct File {
  Place place;
  const char* name;
};

struct Variable {
  const char* name;
  Place place;
  const char* relative;  // joined to the place's path, unless `literal`
  bool literal = false;  // the value is `relative` itself
};

struct SearchCase {
  // Becomes the test's name through the generator at the instantiation, so GoogleTest needs it to
  // be unique within the suite and free of spaces and punctuation.
  const char* title;
  std::vector<File> files;
  std::vector<Variable> environment;
  int expected;  // index into files of the file loaded; -1: none
};

class SearchCaseTest : public ::testing::TestWithParam<SearchCase> {};

TEST_P(SearchCaseTest, LoadsTheExpectedFile) {
  const SearchCase& c = GetParam();
  Places places;
  for (size_t i = 0; i < c.files.size(); ++i) {
    // The host carries the file's index in `files`, which lets `expected` be compared with the
    // printed host directly.
    places.Write(c.files[i].place, c.files[i].name,
                 ConfigurationNaming("file-" + std::to_string(i)));
  }
  std::vector<std::pair<std::string, std::string>> environment;
  for (const auto& variable : c.environment) {
    // A literal "" sets the variable to an empty value, which is a different case from leaving it
    // out. A non-literal "" joined to the place yields the directory's path with a trailing
    // separator.
    environment.emplace_back(
        variable.name, variable.literal ? std::string(variable.relative)
                                        : (places[variable.place] / variable.relative).string());
  }
  auto result = RunProbe(places[Place::WORKING_DIRECTORY], environment);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // A search that finds nothing is still a normal run: the exit code must be 0 here too, and only
  // the first line differs.
  EXPECT_EQ(FirstLine(result.out), c.expected < 0 ? std::string(kNotConfigured)
                                                  : "default: file-" + std::to_string(c.expected))
      << result.err;
}

// The files are chosen so that a wrong rule changes the result. In UserProfileWinsOverHome, the
// file under HOME has the name of candidate 6 and the one under USERPROFILE that of candidate 18.
// Loading the latter shows that HOME is ignored entirely once USERPROFILE is set, not merely
// searched later.
INSTANTIATE_TEST_SUITE_P(
    Cases, SearchCaseTest,
    ::testing::Values(
        SearchCase{
            "VariableWinsOverWorkingDirectory",
            {{Place::ELSEWHERE, "mine.json"}, {Place::WORKING_DIRECTORY, "tarnwick_client.json"}},
            {{"TARNWICK_CLIENT_CONFIGURATION", Place::ELSEWHERE, "mine.json"}},
            0},
        SearchCase{"VariableNamingMissingFileGoesOn",
                   {{Place::WORKING_DIRECTORY, "tarnwick_client.json"}},
                   {{"TARNWICK_CLIENT_CONFIGURATION", Place::ELSEWHERE, "missing.json"}},
                   0},
        SearchCase{"EmptyVariableGoesOn",
                   {{Place::WORKING_DIRECTORY, "voskel_client.json"}},
                   {{"TARNWICK_CLIENT_CONFIGURATION", Place::ELSEWHERE, "", true}},
                   0},
        SearchCase{"HomeWhenUserProfileIsUnset",
                   {{Place::HOME, ".tarnwick-client.json"},
                    {Place::WORKING_DIRECTORY, "voskel_client.json"}},
                   {{"HOME", Place::HOME, ""}},
                   0},
        SearchCase{
            "UserProfileWinsOverHome",
            {{Place::OTHER_HOME, "tarnwick_client.json"}, {Place::HOME, ".voskel-client.json"}},
            {{"USERPROFILE", Place::HOME, ""}, {"HOME", Place::OTHER_HOME, ""}},
            1},
        SearchCase{"EmptyUserProfileCountsAsUnset",
                   {{Place::HOME, "tarnwick_client.json"}},
                   {{"USERPROFILE", Place::HOME, "", true}, {"HOME", Place::HOME, ""}},
                   0},
        // Without a home directory the "$HOME" candidates are skipped, not
        // read as a directory named "$HOME".
        SearchCase{"NoHomeDirectorySkipsHomeCandidates",
                   {{Place::WORKING_DIRECTORY, "$HOME/tarnwick_client.json"},
                    {Place::WORKING_DIRECTORY, "$VOSKEL_CLIENT_CONFIGURATION"}},
                   {},
                   1},
        // The tenth candidate is a file of that literal name; the variable
        // of the same name is never read.
        SearchCase{
            "VoskelVariableIsNeverRead",
            {{Place::ELSEWHERE, "voskel.json"}, {Place::WORKING_DIRECTORY, ".voskel-client.json"}},
            {{"VOSKEL_CLIENT_CONFIGURATION", Place::ELSEWHERE, "voskel.json"}},
            1},
        SearchCase{"NoFileLeavesTheClientUnconfigured",
                   {{Place::OTHER_HOME, "tarnwick_client.json"}},
                   {{"USERPROFILE", Place::HOME, ""}},
                   -1}),
    [](const ::testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.title); });

// --- A failing load ------------------------------------------------------

struct FailureCase {
  const char* title;
  // The content written to tarnwick_client.json, not a file name.
  const char* file;
  const char* error;  // null: the JSON library's text
  // Whether the program's own error record after the failed explicit reset
  // is written: an installation that the logging library refused leaves
  // logging disabled and without sinks until the next one.
  bool logging_after_reset = true;
};

class LoadFailureTest : public ::testing::TestWithParam<FailureCase> {};

// The program runs to its end and exits 0, unconfigured, with the error
// logged through the default console logging; an explicit reset throws the
// same error.
TEST_P(LoadFailureTest, IsLoggedAndTheProgramGoesOn) {
  const FailureCase& c = GetParam();
  TempDir working_directory;
  WriteFile(working_directory / "tarnwick_client.json", c.file);
  // The default argument "reset" makes the probe load the same file a second time, after the load
  // at start-up has already failed.
  auto result = RunProbe(working_directory.path(), {});
  EXPECT_EQ(result.exit_code, 0) << result.err;

  std::istringstream out(result.out);
  std::string line;
  std::getline(out, line);
  EXPECT_EQ(line, kNotConfigured);
  std::getline(out, line);
  const std::string reset_prefix = "reset error: ";
  // This has to be an ASSERT: on a shorter line, the substr below would start beyond the end and
  // throw.
  ASSERT_EQ(line.substr(0, reset_prefix.size()), reset_prefix) << result.out;
  // The text comes from the explicit reset and is looked for in the log of the load-time failure
  // further down. That ties the two errors together even in cases where `error` is null and no
  // wording is fixed.
  const std::string error = line.substr(reset_prefix.size());
  if (c.error != nullptr) {
    EXPECT_EQ(error, c.error);
  }
  std::getline(out, line);
  EXPECT_EQ(line, "done");

  // The closing line break makes the error text the end of the record, so a message with something
  // appended does not match.
  EXPECT_NE(result.err.find(kLoadFailure + error + "\n"), std::string::npos) << result.err;
  // Compares two booleans, so a case with `logging_after_reset` false fails if the record does
  // appear.
  EXPECT_EQ(result.err.find("[600] probe - probe error record") != std::string::npos,
            c.logging_after_reset)
      << result.err;
}

// EmptyFile shows that a file which exists but cannot be parsed ends the search with an error
// instead of being passed over. UnknownSinkDestination differs from the accepted "file" only in
// its capital letter, so destinations are case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadFailureTest,
    ::testing::Values(
        FailureCase{"MalformedJson", R"({"connections": {"main": )", nullptr},
        FailureCase{"EmptyFile", "", nullptr},
        FailureCase{
            "UnknownLevel",
            R"({"logging": {"level": "loud"}, "connections": {"main": {"host": "h", "port": 1}}})",
            "Unknown log level: loud"},
        FailureCase{"UnknownSinkDestination",
                    R"({"logging": {"sinks": {"s": {"destination": "File"}}}})",
                    "Unknown sink destination: File"},
        FailureCase{"LoggingNotAnObject", R"({"logging": ["console"]})", nullptr},
        // The directory would have to be made inside the configuration file
        // itself: the logging library refuses the sink.
        FailureCase{"SinkTheLoggingLibraryRefuses",
                    R"({"logging": {"sinks": {"f": {"destination": "file",)"
                    R"( "directory": "tarnwick_client.json/logs"}}}})",
                    nullptr, false}),
    [](const ::testing::TestParamInfo<FailureCase>& info) {
      return std::string(info.param.title);
    });

// --- The logging set-up ------------------------------------------------

enum class Output { CONSOLE, LOG_DIRECTORY, WORKING_DIRECTORY };

struct LoggingCase {
  const char* title;
  // The text LOG_DIRECTORY inside it is replaced with the path of the test's own log directory.
  const char* logging;  // the "logging" member, or null for none
  Output output;        // where the records are expected
  std::vector<const char*> present;
  std::vector<const char*> absent;
};

// The expected records leave out the time stamp, which changes from run to run, and begin at the
// severity: 400 for info, 600 for error.
const char kLoaded[] =
    "[400] tarnwick::configuration - Loaded configuration from tarnwick_client.json.";
const char kInfo[] = "[400] probe - probe info record";
const char kError[] = "[600] probe - probe error record";

class LoggingSetUpTest : public ::testing::TestWithParam<LoggingCase> {};

// "[YYYY-MM-DD HH:MM:SS.ffffff][<severity>] <channel> - <message>"
bool IsRecordLine(const std::string& line) {
  // A 'd' stands for any digit and every other character for itself. The fraction of a second is
  // not checked.
  const std::string stamp_shape = "[dddd-dd-dd dd:dd:dd";
  if (line.size() < stamp_shape.size()) {
    return false;
  }
  for (size_t i = 0; i < stamp_shape.size(); ++i) {
    // The cast matters because isdigit is undefined for a negative char other than EOF.
    bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
    if (stamp_shape[i] == 'd' ? !digit : line[i] != stamp_shape[i]) {
      return false;
    }
  }
  // In "[2024-01-02 03:04:05.678901][400] probe - x", `severity` is 27, `severity_end` 32 and
  // `channel_end` 39. The digits thus start at 29 and the channel at 34.
  auto severity = line.find("][", stamp_shape.size());
  auto severity_end = line.find("] ", severity == std::string::npos ? 0 : severity);
  // The first character that is not a digit must be the closing bracket itself, so "[4x0]" is
  // rejected; the comparison before it rejects an empty "[]".
  if (severity == std::string::npos || severity_end == std::string::npos ||
      severity_end == severity + 2 ||
      line.find_first_not_of("0123456789", severity + 2) != severity_end) {
    return false;
  }
  // The channel ends at the first space, so a channel name containing a space fails the check for
  // " - ".
  auto channel_end = line.find(' ', severity_end + 2);
  return channel_end != std::string::npos && channel_end > severity_end + 2 &&
         line.compare(channel_end, 3, " - ") == 0;
}

// The content of every file in `directory` except the configuration file.
std::string LogFiles(const fs::path& directory) {
  std::string content;
  for (const auto& entry : fs::directory_iterator(directory)) {
    // When the sink writes into the working directory, the configuration file lies beside the
    // logs, and its JSON would fail IsRecordLine. Subdirectories are not entered.
    if (entry.is_regular_file() && entry.path().filename() != "tarnwick_client.json") {
      content += ReadFile(entry.path());
    }
  }
  return content;
}

TEST_P(LoggingSetUpTest, SendsRecordsWhereConfigured) {
  const LoggingCase& c = GetParam();
  TempDir working_directory;
  TempDir log_directory;
  std::string logging;
  if (c.logging != nullptr) {
    // Supplies the leading comma that ConfigurationNaming expects of its `extra` text.
    logging = std::string(", \"logging\": ") + c.logging;
    const std::string placeholder = "LOG_DIRECTORY";
    if (auto at = logging.find(placeholder); at != std::string::npos) {
      logging.replace(at, placeholder.size(), log_directory.path().string());
    }
  }
  WriteFile(working_directory / "tarnwick_client.json", ConfigurationNaming("h", logging));
  // With no argument there is no explicit reset, so the records show the logging installed by the
  // load itself.
  auto result = RunProbe(working_directory.path(), {}, "");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "default: h\ndone\n");

  std::string records;
  switch (c.output) {
    case Output::CONSOLE:
      records = result.err;
      break;
    case Output::LOG_DIRECTORY:
      records = LogFiles(log_directory.path());
      // A file sink must replace the default console logging, not add to it, so no probe record
      // may reach standard error.
      EXPECT_EQ(result.err.find("probe"), std::string::npos) << result.err;
      break;
    case Output::WORKING_DIRECTORY:
      records = LogFiles(working_directory.path());
      EXPECT_EQ(result.err.find("probe"), std::string::npos) << result.err;
      break;
  }
  for (const char* text : c.present) {
    EXPECT_NE(records.find(text), std::string::npos) << text << "\nin:\n" << records;
  }
  for (const char* text : c.absent) {
    EXPECT_EQ(records.find(text), std::string::npos) << text << "\nin:\n" << records;
  }
  // Every line has the form [time stamp][severity] channel - message.
  std::istringstream lines(records);
  // With logging off there are no records, and the loop has nothing to check.
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(IsRecordLine(line)) << line;
  }
}

// OffIgnoresFaultySinks uses an unknown level and an unknown destination, each of which makes the
// load fail in LoadFailureTest; at level "off" the connection must still load.
// FileSinkDefaultsToWorkingDirectory names no level either, so it also shows that error is the
// default for a configured sink.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoggingSetUpTest,
    ::testing::Values(
        // Without "logging": one console sink at error level.
        LoggingCase{
            "DefaultConsoleAtErrorLevel", nullptr, Output::CONSOLE, {kError}, {kInfo, kLoaded}},
        LoggingCase{"ConsoleAtInfoLevel",
                    R"({"level": "info", "sinks": {"console": {"destination": "console"}}})",
                    Output::CONSOLE,
                    {kLoaded, kInfo, kError},
                    {}},
        LoggingCase{
            "SinkLevelOverridesLoggingLevel",
            R"({"level": "info", "sinks": {"console": {"destination": "console", "level": "error"}}})",
            Output::CONSOLE,
            {kError},
            {kInfo, kLoaded}},
        LoggingCase{
            "OffIgnoresFaultySinks",
            R"({"level": "off", "sinks": {"bad": {"destination": "nowhere", "level": "loud"}}})",
            Output::CONSOLE,
            {},
            {kError, kInfo, kLoaded}},
        LoggingCase{
            "FileSinkWritesIntoItsDirectory",
            R"({"level": "info", "sinks": {"file": {"destination": "file", "directory": "LOG_DIRECTORY"}}})",
            Output::LOG_DIRECTORY,
            {kLoaded, kInfo, kError},
            {}},
        LoggingCase{"FileSinkDefaultsToWorkingDirectory",
                    R"({"sinks": {"file": {"destination": "file"}}})",
                    Output::WORKING_DIRECTORY,
                    {kError},
                    {kInfo, kLoaded}}),
    [](const ::testing::TestParamInfo<LoggingCase>& info) {
      return std::string(info.param.title);
    });

}  // namespace
