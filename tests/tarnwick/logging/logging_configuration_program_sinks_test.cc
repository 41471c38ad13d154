// A program with logging of its own: its Boost.Log sink, its filter and its
// records are its own, whatever the library does with its own logging.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/keywords/channel.hpp>
#include <boost/log/keywords/severity.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_channel_logger.hpp>
#include <boost/smart_ptr/make_shared_object.hpp>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "tarnwick/configuration_manager.h"
#include "tarnwick/logging.h"
#include "tarnwick/logging_configuration.h"

namespace {

using tarnwick::configuration::ConfigurationManager;
using tarnwick::logging::ConsoleSinkConfiguration;
using tarnwick::logging::FileSinkConfiguration;
using tarnwick::logging::LoggerOutputStream;
using tarnwick::logging::LoggingConfiguration;
using tarnwick::logging::SinkConfiguration;
using tarnwick::logging::TARNWICK_LOG_LEVEL_OFF;
using tarnwick::testing::CapturedRecord;
using tarnwick::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The program's own sink: collects what reaches it.
class ProgramBackend
    : public boost::log::sinks::basic_sink_backend<boost::log::sinks::concurrent_feeding> {
 public:
  // concurrent_feeding declares that the backend does its own locking, so the mutex here guards
  // records. An attribute missing from a record is read as 0 or an empty string.
  void consume(const boost::log::record_view& record) {
    CapturedRecord captured{
        boost::log::extract_or_default<int>("Severity", record, 0),
        boost::log::extract_or_default<std::string>("Channel", record, std::string()),
        boost::log::extract_or_default<std::string>("Message", record, std::string())};
    std::lock_guard<std::mutex> lock(mutex);
    records.push_back(std::move(captured));
  }

  // Returns copies, so the caller can look at them without holding the mutex.
  std::vector<CapturedRecord> On(const std::string& channel) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<CapturedRecord> selected;
    for (const auto& record : records) {
      if (record.channel == channel) {
        selected.push_back(record);
      }
    }
    return selected;
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    records.clear();
  }

 private:
  std::mutex mutex;
  std::vector<CapturedRecord> records;
};

// Redirects std::clog, where the library's console sinks write.
class ClogCapture {
 public:
  // rdbuf(new) returns the buffer it replaces, which is kept for the destructor. captured_ is
  // declared before previous_ because members are built in that order and its buffer must exist
  // here.
  ClogCapture() : previous_(std::clog.rdbuf(captured_.rdbuf())) {}
  // Runs before captured_ is destroyed, so std::clog is not left with a dead buffer.
  ~ClogCapture() { std::clog.rdbuf(previous_); }
  std::string Text() const { return captured_.str(); }

 private:
  std::ostringstream captured_;
  std::streambuf* previous_;
};

// A sink that names a destination the library does not have, which makes initialize_logging throw.
class BogusSinkConfiguration : public SinkConfiguration {
 public:
  BogusSinkConfiguration() : SinkConfiguration("BOGUS", 0) {}
  const std::string& GetDestination() const override { return destination; }

 private:
  // A member, because GetDestination returns a reference to it.
  const std::string destination = "NoSuchBackend";
};

// The program's own logger, of the same type as the library's, with the
// same attribute names: only the records' origin tells them apart.
using ProgramLogger = boost::log::sources::severity_channel_logger_mt<int, std::string>;

// Plays a program that set up Boost.Log before the library is exercised. The members are public
// because the steps are lambdas that reach them through a ProgramSinksTest reference.
class ProgramSinksTest : public ::testing::Test {
 public:
  void SetUp() override {
    backend = boost::make_shared<ProgramBackend>();
    auto made = boost::make_shared<boost::log::sinks::synchronous_sink<ProgramBackend>>(backend);
    // made keeps the full type for set_filter, which the base class sink does not offer; the base
    // pointer is enough for adding and removing.
    sink = made;
    // The program's own level: 400 and more.
    made->set_filter([](const boost::log::attribute_value_set& values) {
      auto severity = boost::log::extract<int>("Severity", values);
      // A record without a severity is refused, as the extracted reference is then empty.
      return severity && *severity >= 400;
    });
    auto core = boost::log::core::get();
    core->add_sink(sink);
    // The program's own global filter: its channel "app.muted" is muted.
    core->set_filter([](const boost::log::attribute_value_set& values) {
      auto channel = boost::log::extract<std::string>("Channel", values);
      // The global filter is asked before any sink's own filter, so a record refused here reaches
      // no sink. Records without a channel pass.
      return !channel || *channel != "app.muted";
    });
    // The count before the library acts, compared after each step.
    global_attributes = core->get_global_attributes().size();
  }

  void TearDown() override {
    // The core is shared by the whole process, so a sink or filter left behind would affect later
    // tests.
    auto core = boost::log::core::get();
    core->remove_sink(sink);
    core->reset_filter();
    // Cleared along with the loaded configuration, so that no later test picks up this test's
    // file.
    unsetenv("TARNWICK_CLIENT_CONFIGURATION");
    ConfigurationManager::Clear();
    tarnwick::logging::initialize_logging(LoggingConfiguration(TARNWICK_LOG_LEVEL_OFF));
  }

  // Writes the program's records at every level on its two channels.
  void WriteProgramRecords(const std::string& step) {
    // Writes 2 * 6 = 12 records, of which 4 should reach the program's sink: 400 to 700 on "app".
    for (const auto& channel : {std::string("app"), std::string("app.muted")}) {
      ProgramLogger app(boost::log::keywords::channel = channel);
      for (int level : {200, 300, 400, 500, 600, 700}) {
        BOOST_LOG_SEV(app, level) << step << " " << level;
      }
    }
  }

  // After `step`, the program's sink gets exactly the program's records at
  // its own levels, the muted channel stays muted, and the library changed
  // nothing of the core.
  void ExpectProgramLoggingIntact(const std::string& step) {
    // Forgets what earlier steps left, since On returns everything collected for a channel and
    // ElementsAre wants an exact match.
    backend->Clear();
    WriteProgramRecords(step);
    EXPECT_THAT(backend->On("app"), ElementsAre(CapturedRecord{400, "app", step + " 400"},
                                                CapturedRecord{500, "app", step + " 500"},
                                                CapturedRecord{600, "app", step + " 600"},
                                                CapturedRecord{700, "app", step + " 700"}))
        << step;
    EXPECT_THAT(backend->On("app.muted"), ::testing::IsEmpty()) << step;
    auto core = boost::log::core::get();
    EXPECT_TRUE(core->get_logging_enabled()) << step;
    // Global attributes added to the core would also appear on the program's records, so their
    // number must not change.
    EXPECT_EQ(core->get_global_attributes().size(), global_attributes) << step;
  }

  void WriteClientConfiguration(const std::string& logging) {
    const auto file = dir.path() / "tarnwick_client.json";
    tarnwick::testing::WriteFile(file, "{\"logging\": " + logging + "}\n");
    // The file has to be written before ConfigurationManager::Reset() is called. setenv copies its
    // strings, so file may go out of scope; the 1 replaces a value set by an earlier step.
    setenv("TARNWICK_CLIENT_CONFIGURATION", file.c_str(), 1);
  }

  TempDir dir;
  boost::shared_ptr<ProgramBackend> backend;
  boost::shared_ptr<boost::log::sinks::sink> sink;
  std::size_t global_attributes = 0;
};

// One thing the library can do to its logging; name also becomes the text of the program's
// records, so a mismatch shows its step.
struct Step {
  std::string name;
  std::function<void(ProgramSinksTest&)> run;
};

TEST_F(ProgramSinksTest, ProgramKeepsItsOwnRecordsThroughEveryLibraryInstallation) {
  ClogCapture clog;
  const std::vector<Step> steps{
      {"defaults", [](auto&) { tarnwick::logging::initialize_logging_defaults(); }},
      {"custom console",
       [](auto&) {
         LoggingConfiguration configuration(0);
         configuration.AddSink(std::make_shared<ConsoleSinkConfiguration>("CONSOLE", 0));
         tarnwick::logging::initialize_logging(configuration);
       }},
      {"custom file",
       [](auto& test) {
         auto file = std::make_shared<FileSinkConfiguration>("FILE", 200);
         file->SetDirectory((test.dir.path() / "logs").string());
         LoggingConfiguration configuration(0);
         configuration.AddSink(file);
         tarnwick::logging::initialize_logging(configuration);
       }},
      {"off",
       [](auto&) {
         tarnwick::logging::initialize_logging(LoggingConfiguration(TARNWICK_LOG_LEVEL_OFF));
       }},
      {"failed installation",
       [](auto&) {
         LoggingConfiguration configuration(0);
         configuration.AddSink(std::make_shared<BogusSinkConfiguration>());
         // A failed installation must leave the program's logging as whole as a successful one
         // does.
         EXPECT_THROW(tarnwick::logging::initialize_logging(configuration), std::exception);
       }},
      {"reset with level off",
       [](auto& test) {
         test.WriteClientConfiguration(
             "{\"level\": \"off\", \"sinks\": {\"console\": {\"destination\": \"console\"}}}");
         ConfigurationManager::Reset();
       }},
      {"reset with a trace console",
       [](auto& test) {
         test.WriteClientConfiguration(
             "{\"level\": \"trace\", \"sinks\": {\"console\": {\"destination\": \"console\", "
             "\"level\": \"trace\"}}}");
         ConfigurationManager::Reset();
       }},
      {"reset without a file",
       [](auto&) {
         // Removes the setting left by the step before, so that this reset finds no file.
         unsetenv("TARNWICK_CLIENT_CONFIGURATION");
         ConfigurationManager::Reset();
       }},
      {"callback added and removed",
       [](auto&) {
         const int id =
             tarnwick::logging::add_log_callback([](int, const auto&, const auto&) {}, 0);
         tarnwick::logging::remove_log_callback(id);
       }},
  };
  // Shows that the expectations hold before the first step, so a later failure points at the step
  // that caused it.
  ExpectProgramLoggingIntact("before");
  for (const auto& step : steps) {
    step.run(*this);
    ExpectProgramLoggingIntact(step.name);
    // The library's own records go on where its logging says.
    LoggerOutputStream("tarnwick::entity", 700) << "library after " << step.name;
  }
  // The library's console sinks showed the library's records, never the
  // program's.
  EXPECT_THAT(clog.Text(), HasSubstr("][700] tarnwick::entity - library after defaults\n"));
  EXPECT_THAT(clog.Text(), HasSubstr("][700] tarnwick::entity - library after custom console\n"));
  EXPECT_THAT(clog.Text(), Not(HasSubstr("library after off")));
  // The library prints the channel after a space, as in "][700] tarnwick::entity - ", so a program
  // record would show up as " app".
  EXPECT_THAT(clog.Text(), Not(HasSubstr(" app")));
}

TEST_F(ProgramSinksTest, LibrarySinksFormatOnlyTheLibrarysRecords) {
  ClogCapture clog;
  LoggingConfiguration configuration(0);
  configuration.AddSink(std::make_shared<ConsoleSinkConfiguration>("CONSOLE", 0));
  tarnwick::logging::initialize_logging(configuration);
  // A program record on a channel of the library is still the program's.
  ProgramLogger impostor(boost::log::keywords::channel = std::string("tarnwick::entity"));
  // Same channel, level and attribute names as the library's record below, so a filter on any of
  // those would let it through.
  BOOST_LOG_SEV(impostor, 700) << "from the program";
  LoggerOutputStream("tarnwick::entity", 700) << "from the library";
  const std::string text = clog.Text();
  EXPECT_THAT(text, Not(HasSubstr("from the program")));
  EXPECT_THAT(text, HasSubstr("][700] tarnwick::entity - from the library\n"));
  // The program's sink at its own level got both: they are the core's.
  EXPECT_THAT(backend->On("tarnwick::entity"),
              ::testing::Contains(CapturedRecord{700, "tarnwick::entity", "from the program"}));
}

}  // namespace
