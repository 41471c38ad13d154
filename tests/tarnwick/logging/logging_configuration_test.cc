/*
 * Drives the library's logging set-up from outside and checks what comes out at the far end. A
 * test builds sink configurations, hands them through Install to initialize_logging, writes
 * records with LoggerOutputStream, and reads the result back from std::clog, from files in a
 * temporary directory, or from a LogCapture. The Boost.Log core is shared by the whole process, so
 * a set-up lasts until the next installation replaces it, and the fixture ends each test by
 * switching logging off. Captures of std::clog come before the installation, because installing
 * can itself write a debug record at 300 that several expected counts include.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/log/core/core.hpp>
#include <boost/log/utility/setup/settings.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "tarnwick/logging.h"
#include "tarnwick/logging_configuration.h"

namespace {

using tarnwick::logging::ConsoleSinkConfiguration;
using tarnwick::logging::FileSinkConfiguration;
using tarnwick::logging::LoggerOutputStream;
using tarnwick::logging::LoggingConfiguration;
using tarnwick::logging::SinkConfiguration;
using tarnwick::logging::SyslogSinkConfiguration;
using tarnwick::logging::TARNWICK_LOG_LEVEL_OFF;
using tarnwick::testing::CapturedRecord;
using tarnwick::testing::LogCapture;
using tarnwick::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Ascending order matters: the expected lines are compared by position, and the counts follow from
// it. A threshold of 400 lets four of the six through, one of 600 two.
const std::vector<int> kLevels{200, 300, 400, 500, 600, 700};

// Redirects std::clog, where Boost.Log's console back end writes, into a
// string for the lifetime of the object.
class ClogCapture {
 public:
  // The rdbuf call swaps the buffers and returns the old one, which is kept for the destructor.
  // Members are initialized in order of declaration, so captured_ has to stay declared before
  // previous_; otherwise its buffer would be used before it exists.
  ClogCapture() : previous_(std::clog.rdbuf(captured_.rdbuf())) {}
  // The destructor body runs before the members are destroyed, so std::clog is back on its old
  // buffer by the time captured_ goes away.
  ~ClogCapture() { std::clog.rdbuf(previous_); }
  std::string Text() const { return captured_.str(); }

 private:
  std::ostringstream captured_;
  std::streambuf* previous_;
};

// A closing newline does not produce an extra empty entry: "a\nb\n" gives two lines and an empty
// text gives none. The size of the result can therefore be compared directly with the number of
// single-line records.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// Directory iteration has no specified order, so the paths are sorted to give the callers a
// repeatable one. Subdirectories are listed but not entered.
std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

void WriteAllLevels(const std::string& channel) {
  for (int level : kLevels) {
    // Each temporary stream ends with its statement, so every level makes a record of its own. The
    // level is repeated in the text so that a test can compare it with the severity the sink
    // printed.
    LoggerOutputStream(channel, level) << "level " << level;
  }
}

// Every test installs its own set-up and leaves logging off behind it.
class LoggingConfigurationTest : public ::testing::Test {
 protected:
  // Runs after the locals of the test body are gone, and also when an ASSERT has left the body
  // early, so the next test does not inherit sinks.
  void TearDown() override {
    tarnwick::logging::initialize_logging(LoggingConfiguration(TARNWICK_LOG_LEVEL_OFF));
  }

  // Level 0 lets the sinks be installed, unlike TARNWICK_LOG_LEVEL_OFF, which leaves the
  // thresholds of the sinks to decide what is shown. An exception from the installation passes
  // through to the caller, which the test with the unknown back end relies on.
  static void Install(const std::vector<std::shared_ptr<SinkConfiguration>>& sinks, int level = 0) {
    LoggingConfiguration configuration(level);
    for (const auto& sink : sinks) {
      configuration.AddSink(sink);
    }
    tarnwick::logging::initialize_logging(configuration);
  }
};

// The local time of the time stamp: TZ is set to a zone five and a half
// hours east of UTC, so a UTC rendering would be caught.
TEST_F(LoggingConfigurationTest, FileSinkWritesFormattedLinesWithLocalTimeStamp) {
  const char* old_tz = std::getenv("TZ");
  // The value is copied because setenv may invalidate the pointer getenv returned. After that
  // old_tz serves just as a flag that tells an unset TZ from an empty one, since the two are
  // restored differently.
  std::string saved_tz = old_tz ? old_tz : "";
  // POSIX offsets are what must be added to local time to reach UTC, so the minus sign means east:
  // 12:00 UTC is 17:30 in this zone. The change takes effect for the C library with tzset.
  setenv("TZ", "TWK-05:30", 1);
  tzset();

  TempDir dir;
  auto sink = std::make_shared<FileSinkConfiguration>("LOGFILE", 400);
  sink->SetDirectory(dir.path().string());
  Install({sink});
  const auto before = std::chrono::system_clock::now();
  WriteAllLevels("tarnwick::entity");
  LoggerOutputStream("tarnwick::entity", 700) << "text with [brackets] - and dashes";
  const auto after = std::chrono::system_clock::now();

  // The zone is restored before the first ASSERT, because a failing ASSERT returns from the test
  // at once and would leave the changed zone to the tests that follow.
  if (old_tz) {
    setenv("TZ", saved_tz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();

  auto files = FilesIn(dir.path());
  ASSERT_THAT(files, SizeIs(1));
  // The name is made of an eight-digit date, a six-digit time and a five-digit counter, which is
  // 00000 for the first file in an empty directory.
  EXPECT_TRUE(std::regex_match(files[0].filename().string(),
                               std::regex(R"(tarnwick_\d{8}_\d{6}_00000\.log)")))
      << files[0];

  auto lines = Lines(tarnwick::testing::ReadFile(files[0]));
  // Four lines come from levels 400 to 700 and one from the extra record. Levels 200 and 300 and
  // the installation's own record at 300 stay below the threshold of 400.
  ASSERT_THAT(lines, SizeIs(5));
  // Groups 1 to 6 are the date and time without the microseconds, 7 is the severity and 8 the
  // message. The prefix is fixed up to the first separator, so brackets and dashes in the message
  // end up in group 8 unchanged.
  const std::regex line_format(
      R"(\[(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})\.\d{6}\]\[(\d+)\] tarnwick::entity - (.*))");
  const std::vector<std::string> expected_messages{
      "level 400", "level 500", "level 600", "level 700", "text with [brackets] - and dashes"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[i], match, line_format)) << lines[i];
    EXPECT_EQ(match[8], expected_messages[i]);
    // The first four lines rise from 400 at i = 0 to 700 at i = 3; the fifth is the extra record,
    // again at 700.
    EXPECT_EQ(match[7], i < 4 ? std::to_string(400 + 100 * i) : "700");

    // The rendered wall-clock time is the local time (UTC+05:30) of the write.
    std::tm rendered{};
    // std::tm counts years from 1900 and months from 0, so month 03 becomes 2.
    rendered.tm_year = std::stoi(match[1]) - 1900;
    rendered.tm_mon = std::stoi(match[2]) - 1;
    rendered.tm_mday = std::stoi(match[3]);
    rendered.tm_hour = std::stoi(match[4]);
    rendered.tm_min = std::stoi(match[5]);
    rendered.tm_sec = std::stoi(match[6]);
    // timegm reads the fields as UTC; shift back by the zone's offset.
    auto as_utc = std::chrono::system_clock::from_time_t(timegm(&rendered)) -
                  std::chrono::minutes(5 * 60 + 30);
    // The parsed time has lost its fraction, so the lower bound must lose it too: a record written
    // at 10.8 s reads as 10 s and would fail against a start of 10.7 s. The upper bound needs no
    // rounding, as truncation can only make the parsed time earlier.
    EXPECT_GE(as_utc, std::chrono::floor<std::chrono::seconds>(before)) << lines[i];
    EXPECT_LE(as_utc, after) << lines[i];
  }
}

TEST_F(LoggingConfigurationTest, FileSinkWithoutDirectoryWritesIntoWorkingDirectory) {
  TempDir dir;
  const auto previous = std::filesystem::current_path();
  // The sink has no directory set and falls back to "./", so the working directory has to change
  // before the sink is installed.
  std::filesystem::current_path(dir.path());
  Install({std::make_shared<FileSinkConfiguration>("CWD", 600)});
  LoggerOutputStream("tarnwick::configuration", 600) << "into ./";
  // Switching off removes the file sink before the file is read. The old working directory then
  // comes back ahead of the assertions, so a failure cannot leave later tests in the temporary
  // one.
  tarnwick::logging::initialize_logging(LoggingConfiguration(TARNWICK_LOG_LEVEL_OFF));
  std::filesystem::current_path(previous);

  auto files = FilesIn(dir.path());
  ASSERT_THAT(files, SizeIs(1));
  EXPECT_THAT(tarnwick::testing::ReadFile(files[0]),
              ::testing::EndsWith("][600] tarnwick::configuration - into ./\n"));
}

TEST_F(LoggingConfigurationTest, EachInstallationStartsANewFileAndKeepsTheOldOnes) {
  TempDir dir;
  auto sink = std::make_shared<FileSinkConfiguration>("ROTATING", 400);
  sink->SetDirectory(dir.path().string());
  // The same configuration object is installed three times. Its threshold of 400 keeps out the
  // installation record at 300, which leaves exactly one line in each file.
  for (int i = 0; i < 3; ++i) {
    Install({sink});
    LoggerOutputStream("tarnwick::entity", 600) << "installation " << i;
  }
  tarnwick::logging::initialize_logging(LoggingConfiguration(TARNWICK_LOG_LEVEL_OFF));

  auto files = FilesIn(dir.path());
  ASSERT_THAT(files, SizeIs(3));
  std::vector<std::string> contents;
  for (const auto& file : files) {
    auto lines = Lines(tarnwick::testing::ReadFile(file));
    ASSERT_THAT(lines, SizeIs(1)) << file;
    // Takes what follows the first separator: "...tarnwick::entity - installation 0" yields
    // "installation 0". Neither the time stamp nor the channel contains " - ".
    contents.push_back(lines[0].substr(lines[0].find(" - ") + 3));
  }
  // All three rounds can fall within one second, so the test compares the set of messages and does
  // not depend on the order of the file names.
  std::sort(contents.begin(), contents.end());
  EXPECT_THAT(contents, ElementsAre("installation 0", "installation 1", "installation 2"));
}

// The levels in shown stand in the order they are written, because the test compares them with the
// output by index.
struct ConsoleCase {
  int threshold;
  std::vector<int> shown;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to describe the
// parameter in failure messages.
void PrintTo(const ConsoleCase& c, std::ostream* out) { *out << "threshold " << c.threshold; }

class ConsoleSinkTest : public LoggingConfigurationTest,
                        public ::testing::WithParamInterface<ConsoleCase> {};

TEST_P(ConsoleSinkTest, PassesRecordsAtOrAboveThreshold) {
  // Declared ahead of Install so that a record written during the installation is caught as well.
  ClogCapture clog;
  Install({std::make_shared<ConsoleSinkConfiguration>("CONSOLE", GetParam().threshold)});
  WriteAllLevels("ctarnwick");
  std::vector<std::string> lines;
  for (const auto& line : Lines(clog.Text())) {
    // Thresholds up to 300 also show the installation's own debug record.
    if (line.find(" tarnwick::logging - ") == std::string::npos) {
      lines.push_back(line);
    }
  }
  // The sizes must agree before shown is indexed below. With a threshold of 701 both are empty and
  // the loop has nothing to do. A failure prints the unfiltered text.
  ASSERT_THAT(lines, SizeIs(GetParam().shown.size())) << clog.Text();
  const std::regex line_format(
      R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6}\]\[(\d+)\] ctarnwick - level (\d+))");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[i], match, line_format)) << lines[i];
    EXPECT_EQ(match[1], std::to_string(GetParam().shown[i]));
    EXPECT_EQ(match[2], std::to_string(GetParam().shown[i]));
  }
}

// The cases sit on the edges: 0 and a negative threshold let all six levels through, 500 and 700
// show that the threshold itself is included, and 701 lies just above the highest level.
INSTANTIATE_TEST_SUITE_P(Thresholds, ConsoleSinkTest,
                         ::testing::Values(ConsoleCase{0, {200, 300, 400, 500, 600, 700}},
                                           ConsoleCase{-5, {200, 300, 400, 500, 600, 700}},
                                           ConsoleCase{500, {500, 600, 700}},
                                           ConsoleCase{700, {700}}, ConsoleCase{701, {}}));

// A record is tested against each sink separately: one at 300 reaches the file alone, one at 600
// reaches both.
TEST_F(LoggingConfigurationTest, SeveralSinksEachApplyTheirOwnThreshold) {
  ClogCapture clog;
  TempDir dir;
  auto file = std::make_shared<FileSinkConfiguration>("FILE", 300);
  file->SetDirectory(dir.path().string());
  Install({std::make_shared<ConsoleSinkConfiguration>("CONSOLE", 600), file});
  WriteAllLevels("tarnwick::transaction");
  EXPECT_THAT(Lines(clog.Text()), SizeIs(2));
  auto files = FilesIn(dir.path());
  ASSERT_THAT(files, SizeIs(1));
  // 300 to 700, and the installation's own record at 300.
  EXPECT_THAT(Lines(tarnwick::testing::ReadFile(files[0])), SizeIs(6));
}

TEST_F(LoggingConfigurationTest, DefaultsInstallOneConsoleSinkForErrors) {
  ClogCapture clog;
  EXPECT_EQ(tarnwick::logging::initialize_logging_defaults(), 0);
  // The second call must replace the first sink. If it added another, the records at 600 and 700
  // would each appear twice and make four lines.
  EXPECT_EQ(tarnwick::logging::initialize_logging_defaults(), 0);
  WriteAllLevels("tarnwick::configuration");
  auto lines = Lines(clog.Text());
  ASSERT_THAT(lines, SizeIs(2)) << clog.Text();
  EXPECT_THAT(lines[0], ::testing::EndsWith("][600] tarnwick::configuration - level 600"));
  EXPECT_THAT(lines[1], ::testing::EndsWith("][700] tarnwick::configuration - level 700"));
}

TEST_F(LoggingConfigurationTest, InstallationReportsItselfAtDebugLevel) {
  TempDir dir;
  // Threshold 0 would let any record through, so finding a single line also shows that switching
  // off writes nothing to this sink.
  auto sink = std::make_shared<FileSinkConfiguration>("FILE", 0);
  sink->SetDirectory(dir.path().string());
  Install({sink});
  tarnwick::logging::initialize_logging(LoggingConfiguration(TARNWICK_LOG_LEVEL_OFF));
  auto files = FilesIn(dir.path());
  ASSERT_THAT(files, SizeIs(1));
  EXPECT_THAT(Lines(tarnwick::testing::ReadFile(files[0])),
              ElementsAre(::testing::EndsWith(
                  "][300] tarnwick::logging - Initialized logging with custom settings.")));
}

TEST_F(LoggingConfigurationTest, SyslogSinkInstallsAndAcceptsRecords) {
  // What syslog receives is not read back here; the test checks that the back end can be set up
  // and that two records in a row raise no exception.
  Install({std::make_shared<SyslogSinkConfiguration>("SYSLOG", 600)});
  EXPECT_TRUE(boost::log::core::get()->get_logging_enabled());
  EXPECT_NO_THROW(LoggerOutputStream("tarnwick::entity", 600) << "tarnwick syslog sink test");
  // The sink stays usable for the next record.
  EXPECT_NO_THROW(tarnwick::logging::tarnwick_log_fatal("ctarnwick", "tarnwick syslog sink test"));
}

TEST_F(LoggingConfigurationTest, LevelOffInstallsNothingAndLeavesTheCoreEnabled) {
  ClogCapture clog;
  TempDir dir;
  auto file = std::make_shared<FileSinkConfiguration>("FILE", 0);
  file->SetDirectory(dir.path().string());
  // Gives the switch to "off" a live sink to remove. Its threshold of 0 also puts its own
  // installation record into the captured text.
  Install({std::make_shared<ConsoleSinkConfiguration>("EARLIER", 0)});
  Install({std::make_shared<ConsoleSinkConfiguration>("CONSOLE", 0), file}, TARNWICK_LOG_LEVEL_OFF);
  // "off" concerns the library's sinks only: the core stays enabled for the
  // program's own sinks.
  EXPECT_TRUE(boost::log::core::get()->get_logging_enabled());
  EXPECT_EQ(tarnwick::logging::threshold_level(), TARNWICK_LOG_LEVEL_OFF);
  // The text so far already holds the record from EARLIER, so the check is that it does not grow,
  // not that it is empty.
  const std::string before_off = clog.Text();
  WriteAllLevels("tarnwick::entity");
  EXPECT_EQ(clog.Text(), before_off);
  EXPECT_THAT(FilesIn(dir.path()), IsEmpty());
}

// Had FIRST survived, levels 200 to 600 would show up too. SECOND hides its own installation
// record, as 300 is below its threshold of 700.
TEST_F(LoggingConfigurationTest, ReinstallationReplacesPreviousSinks) {
  ClogCapture clog;
  Install({std::make_shared<ConsoleSinkConfiguration>("FIRST", 0)});
  Install({std::make_shared<ConsoleSinkConfiguration>("SECOND", 700)});
  WriteAllLevels("tarnwick::entity");
  // FIRST saw only its own installation record.
  EXPECT_THAT(
      Lines(clog.Text()),
      ElementsAre(::testing::EndsWith(
                      "][300] tarnwick::logging - Initialized logging with custom settings."),
                  ::testing::EndsWith("][700] tarnwick::entity - level 700")));
}

TEST_F(LoggingConfigurationTest, LevelWithoutSinksInstallsNoSink) {
  Install({}, 600);
  EXPECT_TRUE(boost::log::core::get()->get_logging_enabled());
  // Without sinks the reported threshold is "off", although 600 was asked for.
  EXPECT_EQ(tarnwick::logging::threshold_level(), TARNWICK_LOG_LEVEL_OFF);
  LogCapture capture;
  // At 400 this record is below the requested 600 and still arrives at the capture, so the level
  // passed to an installation without sinks does not filter the core.
  LoggerOutputStream("tarnwick::entity", 400) << "reaches sinks added later";
  EXPECT_THAT(capture.Records(),
              ElementsAre(CapturedRecord{400, "tarnwick::entity", "reaches sinks added later"}));
}

// Names a destination that Boost.Log has no back end for, so that creating the sink fails while
// the rest of the configuration comes from the base class.
class BogusSinkConfiguration : public SinkConfiguration {
 public:
  BogusSinkConfiguration() : SinkConfiguration("BOGUS", 0) {}
  const std::string& GetDestination() const override { return destination; }

 private:
  // GetDestination returns a reference, so the text must live as long as the object; a temporary
  // would dangle.
  const std::string destination = "NoSuchBackend";
};

TEST_F(LoggingConfigurationTest, SinkErrorsPassOutAndLeaveNoSinkOfTheLibrary) {
  ClogCapture clog;
  // Installs a working sink first, to show that a failed installation removes it as well instead
  // of falling back to it.
  Install({std::make_shared<ConsoleSinkConfiguration>("CONSOLE", 0)});
  EXPECT_THROW(Install({std::make_shared<BogusSinkConfiguration>()}), std::invalid_argument);
  EXPECT_TRUE(boost::log::core::get()->get_logging_enabled());
  EXPECT_EQ(tarnwick::logging::threshold_level(), TARNWICK_LOG_LEVEL_OFF);
  const std::string before = clog.Text();
  WriteAllLevels("tarnwick::entity");
  EXPECT_EQ(clog.Text(), before);
}

// Test-only subclasses that expose the protected Configure.
template <typename Sink>
class Exposed : public Sink {
 public:
  using Sink::Sink;
  // The base class depends on the template parameter, so an unqualified Configure would not be
  // looked up there; this-> delays the lookup until Sink is known.
  void ConfigureInto(boost::log::settings* settings) const { this->Configure(settings); }
};

// An absent key comes back as "<missing>", so the comparison fails with a readable text instead of
// dereferencing an empty value.
std::string Value(const boost::log::settings& settings, const std::string& section,
                  const std::string& key) {
  auto value = settings[section][key].template get<std::string>();
  return value ? *value : "<missing>";
}

TEST_F(LoggingConfigurationTest, ConfigureWritesTheSettingsKeysOfItsSection) {
  LogCapture capture;
  boost::log::settings settings;
  // The three sinks share one settings object and stay apart because each writes to a section
  // named after itself. The capture already exists, so their traces are recorded.
  Exposed<ConsoleSinkConfiguration>("DEFAULT_SINK_1", 600).ConfigureInto(&settings);
  Exposed<FileSinkConfiguration>("FILE", -5).ConfigureInto(&settings);
  Exposed<SyslogSinkConfiguration>("SYS", 700).ConfigureInto(&settings);

  const std::string format = "[%TimeStamp%][%Severity%] %Channel% - %Message%";
  struct Key {
    std::string section, key, value;
  };
  for (const auto& [section, key, value] : std::vector<Key>{
           {"Sinks.DEFAULT_SINK_1", "Destination", "Console"},
           {"Sinks.DEFAULT_SINK_1", "Filter", "%Severity% >= 600"},
           {"Sinks.DEFAULT_SINK_1", "AutoFlush", "true"},
           {"Sinks.DEFAULT_SINK_1", "Format", format},
           {"Sinks.FILE", "Destination", "TextFile"},
           {"Sinks.FILE", "Filter", "%Severity% >= -5"},
           {"Sinks.FILE", "AutoFlush", "true"},
           {"Sinks.FILE", "Format", format},
           {"Sinks.FILE", "Target", "./"},
           {"Sinks.FILE", "FileName", "./tarnwick_%Y%m%d_%H%M%S_%5N.log"},
           {"Sinks.SYS", "Destination", "Syslog"},
           {"Sinks.SYS", "Filter", "%Severity% >= 700"},
           {"Sinks.SYS", "AutoFlush", "true"},
           {"Sinks.SYS", "Format", format},
       }) {
    EXPECT_EQ(Value(settings, section, key), value) << section << "." << key;
  }

  // Each step traces itself on the logging channel.
  const std::string channel = "tarnwick::logging";
  // The list is exact, so an added or dropped trace fails the test. The console and file sinks
  // give three records each; the syslog sink gives just the one from the base class, which makes
  // seven.
  EXPECT_THAT(
      capture.Records(),
      ElementsAre(
          CapturedRecord{200, channel, "Enter ConsoleSinkConfiguration::Configure(*settings)"},
          CapturedRecord{200, channel, "Enter SinkConfiguration::Configure(*settings)"},
          CapturedRecord{200, channel, "Enter ConsoleSinkConfiguration::GetDestination()"},
          CapturedRecord{200, channel, "Enter FileSinkConfiguration::Configure(*settings)"},
          CapturedRecord{200, channel, "Enter SinkConfiguration::Configure(*settings)"},
          CapturedRecord{200, channel, "Enter FileSinkConfiguration::GetDestination()"},
          CapturedRecord{200, channel, "Enter SinkConfiguration::Configure(*settings)"}));
}

// Uses plain TEST because nothing is installed and so nothing needs switching off.
TEST(LoggingConfigurationModelTest, KeepsSinksInOrderOfAddition) {
  auto console = std::make_shared<ConsoleSinkConfiguration>("A", 600);
  auto file = std::make_shared<FileSinkConfiguration>("B", 200);
  LoggingConfiguration configuration(400);
  configuration.AddSink(console);
  configuration.AddSink(file);
  // Adding the same object again is deliberate: duplicates are kept, and the list has three
  // entries.
  configuration.AddSink(console);
  EXPECT_EQ(configuration.GetLevel(), 400);
  // Comparing shared pointers checks identity, so the configuration must hold the very objects
  // that were added and not copies of them.
  EXPECT_THAT(configuration.GetSinks(), ElementsAre(std::shared_ptr<SinkConfiguration>(console),
                                                    std::shared_ptr<SinkConfiguration>(file),
                                                    std::shared_ptr<SinkConfiguration>(console)));
  EXPECT_EQ(file->GetName(), "B");
  EXPECT_EQ(file->GetLevel(), 200);
}

}  // namespace
