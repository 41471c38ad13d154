/*
 * Checks how one log record comes about, from the question whether a sink wants it to the text
 * that arrives. The fixture starts each of its tests with logging off, and the test then adds a
 * LogCapture or a real file sink and looks at what it received. Insertions into a
 * LoggerOutputStream gather into one record that is finished when the stream is destroyed, so
 * scopes and temporaries decide when it can be seen. A shared counter shows whether values were
 * formatted at all, which the received text alone cannot tell for a rejected record.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "tarnwick/logging.h"
#include "tarnwick/logging_configuration.h"

namespace {

using tarnwick::logging::LoggerOutputStream;
using tarnwick::logging::TARNWICK_LOG_CHANNEL_CTARNWICK;
using tarnwick::logging::TARNWICK_LOG_CHANNEL_ENTITY;
using tarnwick::logging::TARNWICK_LOG_CHANNEL_TRANSACTION;
using tarnwick::logging::TARNWICK_LOG_LEVEL_ERROR;
using tarnwick::logging::TARNWICK_LOG_LEVEL_INFO;
using tarnwick::logging::TARNWICK_LOG_LEVEL_OFF;
using tarnwick::logging::TARNWICK_LOG_LEVEL_TRACE;
using tarnwick::testing::CapturedRecord;
using tarnwick::testing::LogCapture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Starts every test from a core without sinks; each test adds its own.
class LoggerOutputStreamTest : public ::testing::Test {
 protected:
  // There is no matching TearDown: a sink that a test installs stays in place until the next SetUp
  // replaces it.
  void SetUp() override {
    tarnwick::logging::initialize_logging(
        tarnwick::logging::LoggingConfiguration(TARNWICK_LOG_LEVEL_OFF));
  }
};

// Shared by several tests, so each of them sets it back to zero before counting.
std::atomic<int> manipulator_calls{0};

// A value whose formatting is observable: every time the stream applies it,
// the call is counted.
std::ostream& counted(std::ostream& out) {
  ++manipulator_calls;
  return out << "counted";
}

TEST_F(LoggerOutputStreamTest, RejectedRecordFormatsNothingAndWritesNothing) {
  // A real file sink with threshold 600 is the only sink.
  tarnwick::testing::TempDir dir;
  auto sink = std::make_shared<tarnwick::logging::FileSinkConfiguration>("FILE", 600);
  sink->SetDirectory(dir.path().string());
  tarnwick::logging::LoggingConfiguration configuration(TARNWICK_LOG_LEVEL_TRACE);
  configuration.AddSink(sink);
  tarnwick::logging::initialize_logging(configuration);

  manipulator_calls = 0;
  // At 400 the record is below the sink's threshold of 600. The counter must stay at zero, which
  // shows that the manipulators were not even applied, not merely that their text was dropped.
  LoggerOutputStream(TARNWICK_LOG_CHANNEL_ENTITY, TARNWICK_LOG_LEVEL_INFO)
      << counted << " and " << counted;
  EXPECT_EQ(manipulator_calls, 0);

  // The threshold itself is accepted, and both manipulators now run, which takes the counter from
  // 0 to 2.
  LoggerOutputStream(TARNWICK_LOG_CHANNEL_ENTITY, TARNWICK_LOG_LEVEL_ERROR)
      << counted << " and " << counted;
  EXPECT_EQ(manipulator_calls, 2);

  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    files.push_back(entry.path());
  }
  ASSERT_THAT(files, SizeIs(1));
  std::string content = tarnwick::testing::ReadFile(files[0]);
  EXPECT_THAT(content, ::testing::EndsWith("[600] tarnwick::entity - counted and counted\n"));
  // Exactly one newline means that neither the rejected record nor the installation's own one at
  // 300 reached the file.
  EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 1) << content;
}

TEST_F(LoggerOutputStreamTest, AllInsertionsOfOneStreamFormOneRecord) {
  LogCapture capture;
  // The temporary lives until the end of the full statement, so both insertions land in the same
  // record.
  LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, 500) << "Enter "
                                                            << "Transaction::Execute()";
  { LoggerOutputStream unused(TARNWICK_LOG_CHANNEL_TRANSACTION, 500); }
  // One record in total: the stream that was destroyed without an insertion adds none.
  EXPECT_THAT(capture.Records(), ElementsAre(CapturedRecord{500, "tarnwick::transaction",
                                                            "Enter Transaction::Execute()"}));
}

TEST_F(LoggerOutputStreamTest, IsAcceptedTellsWhetherASinkTakesTheRecord) {
  LogCapture capture(TARNWICK_LOG_LEVEL_ERROR);
  manipulator_calls = 0;
  {
    // The stream is a named variable so that it can be questioned before anything is inserted. Its
    // block ends it, and with it the record, before the capture is read.
    LoggerOutputStream rejected(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_INFO);
    EXPECT_FALSE(rejected.IsAccepted());
    rejected << counted;
  }
  {
    LoggerOutputStream accepted(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_ERROR);
    EXPECT_TRUE(accepted.IsAccepted());
    // Asked twice on purpose: the answer must hold, and asking again must not open a second
    // record.
    EXPECT_TRUE(accepted.IsAccepted());
    accepted << counted;
  }
  // Just the accepted stream applied the manipulator; the insertion into the rejected one was
  // skipped.
  EXPECT_EQ(manipulator_calls, 1);
  EXPECT_THAT(capture.Records(), ElementsAre(CapturedRecord{TARNWICK_LOG_LEVEL_ERROR,
                                                            "tarnwick::transaction", "counted"}));
}

TEST_F(LoggerOutputStreamTest, AskingWithoutInsertingWritesNothing) {
  LogCapture capture;
  { LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_ERROR).IsAccepted(); }
  // The capture would take a record at this level, so it is the lack of an insertion, not a
  // threshold, that keeps it empty.
  EXPECT_THAT(capture.Records(), IsEmpty());
}

// The name also becomes the suffix of the generated test, so it must be unique and consist of
// letters, digits or underscores.
struct InsertionCase {
  std::string name;
  // Works on a stream owned by the caller, so values local to the function are gone by the time
  // that stream is destroyed. Their text has to be taken at the moment of insertion.
  std::function<void(LoggerOutputStream&)> insert;
  std::string expected;  // a regular expression for the whole message
};

void PrintTo(const InsertionCase& c, std::ostream* out) { *out << c.name; }

class InsertionTest : public LoggerOutputStreamTest,
                      public ::testing::WithParamInterface<InsertionCase> {};

TEST_P(InsertionTest, FormatsValueWithStandardInsertion) {
  LogCapture capture;
  {
    LoggerOutputStream stream(TARNWICK_LOG_CHANNEL_ENTITY, TARNWICK_LOG_LEVEL_ERROR);
    GetParam().insert(stream);
  }
  auto records = capture.Records();
  // Has to hold before records[0] is read below.
  ASSERT_THAT(records, SizeIs(1));
  EXPECT_EQ(records[0].severity, TARNWICK_LOG_LEVEL_ERROR);
  EXPECT_EQ(records[0].channel, "tarnwick::entity");
  // regex_match covers the whole message, so surplus text before or after the value fails as well.
  // Dots in an expected text need escaping to be taken literally.
  EXPECT_TRUE(std::regex_match(records[0].message, std::regex(GetParam().expected)))
      << "message: '" << records[0].message << "'";
}

// Several cases insert something that makes a standard stream set an error bit, such as a null
// stream buffer, and then add a letter, to show that later insertions still get through. Booleans
// appear as 1 and 0 because boolalpha is not set. Paths are expected without the quotation marks
// that the standard insertion of std::filesystem::path would add.
INSTANTIATE_TEST_SUITE_P(
    Overloads, InsertionTest,
    ::testing::Values(
        InsertionCase{"Text", [](auto& s) { s << std::string("some text"); }, "some text"},
        InsertionCase{"CString", [](auto& s) { s << "c string"; }, "c string"},
        InsertionCase{"NullCString", [](auto& s) { s << static_cast<const char*>(nullptr) << "x"; },
                      "x"},
        InsertionCase{"Int", [](auto& s) { s << -42; }, "-42"},
        InsertionCase{"Int64", [](auto& s) { s << std::numeric_limits<std::int64_t>::min(); },
                      "-9223372036854775808"},
        InsertionCase{"UInt64", [](auto& s) { s << std::numeric_limits<std::uint64_t>::max(); },
                      "18446744073709551615"},
        InsertionCase{"True", [](auto& s) { s << true; }, "1"},
        InsertionCase{"False", [](auto& s) { s << false; }, "0"},
        InsertionCase{"Pointer",
                      [](auto& s) { s << reinterpret_cast<const void*>(std::uintptr_t{0xbeef}); },
                      "0xbeef"},
        InsertionCase{"StreamBuffer",
                      [](auto& s) {
                        std::stringbuf buffer("buffered content");
                        // Consumes the "b", so insertion has to start at the current read position
                        // and not at the beginning of the buffer.
                        buffer.sbumpc();
                        s << &buffer;
                      },
                      "uffered content"},
        InsertionCase{"ExhaustedStreamBufferKeepsLaterInsertions",
                      [](auto& s) {
                        // Inserting a buffer that yields no characters sets failbit on a standard
                        // stream, which would swallow the "b" that follows if it were not cleared.
                        std::stringbuf empty;
                        s << "a" << &empty << "b";
                      },
                      "ab"},
        InsertionCase{"NullStreamBuffer",
                      [](auto& s) { s << static_cast<std::streambuf*>(nullptr) << "b"; }, "b"},
        InsertionCase{"Manipulator", [](auto& s) { s << "line" << std::endl
                                                     << "next"; },
                      "line\nnext"},
        InsertionCase{"Path", [](auto& s) { s << std::filesystem::path("some dir/file.json"); },
                      "some dir/file\\.json"},
        InsertionCase{"PathPointer",
                      [](auto& s) {
                        // The path ends with this function while the stream lives on, so keeping
                        // the pointer for later formatting would not do.
                        std::filesystem::path path("/etc/tarnwick.json");
                        s << &path;
                      },
                      "/etc/tarnwick\\.json"},
        InsertionCase{
            "NullPathPointer",
            [](auto& s) { s << static_cast<const std::filesystem::path*>(nullptr) << "p"; }, "p"},
        InsertionCase{"Chained", [](auto& s) { s << "id=" << 7 << ", ok=" << true; },
                      "id=7, ok=1"}),
    [](const auto& info) { return info.param.name; });

// The first argument of the function is the channel and the second the message.
struct LogFunctionCase {
  std::string name;
  void (*function)(const char*, const char*);
  int level;
};

void PrintTo(const LogFunctionCase& c, std::ostream* out) { *out << c.name; }

class LogFunctionTest : public LoggerOutputStreamTest,
                        public ::testing::WithParamInterface<LogFunctionCase> {};

TEST_P(LogFunctionTest, WritesExactlyOneRecordAtItsLevel) {
  LogCapture capture;
  GetParam().function("ctarnwick", "from C");
  EXPECT_THAT(capture.Records(),
              ElementsAre(CapturedRecord{GetParam().level, "ctarnwick", "from C"}));
}

// A null channel or message becomes an empty text, and the record is still written at the
// function's level.
TEST_P(LogFunctionTest, NullArgumentsWriteEmptyTexts) {
  LogCapture capture;
  GetParam().function(nullptr, nullptr);
  EXPECT_THAT(capture.Records(), ElementsAre(CapturedRecord{GetParam().level, "", ""}));
}

// The levels are given as plain numbers, so a changed constant in the library makes a case fail
// instead of moving along with it.
INSTANTIATE_TEST_SUITE_P(
    Levels, LogFunctionTest,
    ::testing::Values(LogFunctionCase{"Fatal", tarnwick::logging::tarnwick_log_fatal, 700},
                      LogFunctionCase{"Error", tarnwick::logging::tarnwick_log_error, 600},
                      LogFunctionCase{"Warn", tarnwick::logging::tarnwick_log_warn, 500},
                      LogFunctionCase{"Info", tarnwick::logging::tarnwick_log_info, 400},
                      LogFunctionCase{"Debug", tarnwick::logging::tarnwick_log_debug, 300},
                      LogFunctionCase{"Trace", tarnwick::logging::tarnwick_log_trace, 200}),
    [](const auto& info) { return info.param.name; });

void traced_function(std::vector<CapturedRecord>* seen_inside, const LogCapture& capture) {
  // Needs a name: an unnamed temporary would be destroyed at the end of this statement and write
  // its "Leave" before the records are copied.
  tarnwick::logging::TraceEnterLeaveLogger trace(TARNWICK_LOG_CHANNEL_TRANSACTION,
                                                 "Transaction::ProcessTerminated()");
  *seen_inside = capture.Records();
}

TEST_F(LoggerOutputStreamTest, TraceEnterLeaveLoggerWritesEnterAndLeave) {
  LogCapture capture;
  std::vector<CapturedRecord> seen_inside;
  traced_function(&seen_inside, capture);
  const CapturedRecord enter{200, "tarnwick::transaction",
                             "Enter Transaction::ProcessTerminated()"};
  const CapturedRecord leave{200, "tarnwick::transaction",
                             "Leave Transaction::ProcessTerminated()"};
  EXPECT_THAT(seen_inside, ElementsAre(enter));
  EXPECT_THAT(capture.Records(), ElementsAre(enter, leave));
}

TEST_F(LoggerOutputStreamTest, NothingIsFormattedWhileLoggingIsOff) {
  tarnwick::testing::TempDir dir;
  // Threshold 0 makes this a sink that would take the records written below if it were still
  // installed. A LogCapture would not do here, since it would itself be a sink that accepts them.
  auto sink = std::make_shared<tarnwick::logging::FileSinkConfiguration>("FILE", 0);
  sink->SetDirectory(dir.path().string());
  tarnwick::logging::LoggingConfiguration configuration(TARNWICK_LOG_LEVEL_TRACE);
  configuration.AddSink(sink);
  tarnwick::logging::initialize_logging(configuration);
  tarnwick::logging::initialize_logging(
      tarnwick::logging::LoggingConfiguration(TARNWICK_LOG_LEVEL_OFF));
  manipulator_calls = 0;
  LoggerOutputStream(TARNWICK_LOG_CHANNEL_ENTITY, 700) << counted;
  // A temporary on purpose: it is built and destroyed in this one statement, which covers both the
  // enter and the leave record.
  tarnwick::logging::TraceEnterLeaveLogger(TARNWICK_LOG_CHANNEL_ENTITY, "Traced()");
  EXPECT_EQ(manipulator_calls, 0);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    // Only the installation's own record, written before "off".
    EXPECT_THAT(tarnwick::testing::ReadFile(entry.path()),
                ::testing::Not(::testing::HasSubstr("Traced()")));
  }
}

// Logs from its destructor, which runs at the exit of its thread.
struct LogsAtThreadExit {
  ~LogsAtThreadExit() {
    LoggerOutputStream(TARNWICK_LOG_CHANNEL_CTARNWICK, TARNWICK_LOG_LEVEL_ERROR) << "at exit";
  }
};

TEST_F(LoggerOutputStreamTest, RecordsOfAThreadArriveUntilItsLastDestructor) {
  LogCapture capture;
  std::thread([] {
    // Made before the thread's first record, so destroyed after everything
    // the logging made for this thread.
    thread_local LogsAtThreadExit logs_at_exit;
    // Thread-local objects are destroyed in reverse order of construction. This first record comes
    // after logs_at_exit was made, so any thread-local state the logging creates here is gone
    // before "at exit" is written, and that record must arrive without it.
    LoggerOutputStream(TARNWICK_LOG_CHANNEL_ENTITY, TARNWICK_LOG_LEVEL_INFO) << "running";
  }).join();
  // The join above returns after the thread's thread-local destructors have finished, so both
  // records are present and in this order.
  EXPECT_THAT(capture.Records(),
              ElementsAre(CapturedRecord{TARNWICK_LOG_LEVEL_INFO, "tarnwick::entity", "running"},
                          CapturedRecord{TARNWICK_LOG_LEVEL_ERROR, "ctarnwick", "at exit"}));
}

TEST(LoggerTest, GetReturnsOneProcessWideLogger) {
  auto* first = &tarnwick::logging::logger::get();
  std::atomic<tarnwick::logging::logger_type*> from_thread{nullptr};
  // A logger held per thread would have a different address here. The join makes sure the address
  // is stored before it is compared.
  std::thread([&] { from_thread = &tarnwick::logging::logger::get(); }).join();
  EXPECT_EQ(first, from_thread.load());
}

}  // namespace
