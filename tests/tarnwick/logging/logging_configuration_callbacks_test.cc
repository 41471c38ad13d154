/*
 * Exercises log callbacks: functions a program adds to receive the library's log records as a
 * level, a channel and a message. Each test starts with the library's logging switched off, adds
 * callbacks, writes records and compares what was collected or what the threshold has become. The
 * tests cover the level filter, survival across new installations, removal, callbacks that log,
 * throw or remove themselves, and the refusal of an empty one.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "tarnwick/logging.h"
#include "tarnwick/logging_configuration.h"

namespace {

using tarnwick::logging::add_log_callback;
using tarnwick::logging::LoggerOutputStream;
using tarnwick::logging::LoggingConfiguration;
using tarnwick::logging::remove_log_callback;
using tarnwick::logging::TARNWICK_LOG_LEVEL_OFF;
using tarnwick::testing::CapturedRecord;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class LogCallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tarnwick::logging::initialize_logging(LoggingConfiguration(TARNWICK_LOG_LEVEL_OFF));
  }
  void TearDown() override {
    // Some ids have already been removed by their test; removing such an id again only returns
    // false.
    for (int id : ids) {
      remove_log_callback(id);
    }
  }

  // A callback that collects into `records`, at `level`.
  int Collect(std::vector<CapturedRecord>* records, int level) {
    // The callback keeps the bare pointer, so records must outlive every log statement that can
    // reach it. The id is stored for TearDown.
    ids.push_back(add_log_callback(
        [records](int severity, const std::string& channel, const std::string& message) {
          records->push_back(CapturedRecord{severity, channel, message});
        },
        level));
    return ids.back();
  }

  std::vector<int> ids;
};

TEST_F(LogCallbackTest, ReceivesTheLibrarysRecordsAtItsLevel) {
  std::vector<CapturedRecord> errors;
  std::vector<CapturedRecord> all;
  Collect(&errors, 600);
  Collect(&all, 0);
  // The lowest level of the callbacks, 0 out of 600 and 0, decides.
  EXPECT_EQ(tarnwick::logging::threshold_level(), 0);
  LoggerOutputStream("tarnwick::transaction", 400) << "info " << 4;
  tarnwick::logging::tarnwick_log_error("ctarnwick", "from C");
  {
    // The block ends the trace object's life before the checks, since its destructor writes the
    // Leave record.
    tarnwick::logging::TraceEnterLeaveLogger trace(tarnwick::logging::TARNWICK_LOG_CHANNEL_ENTITY,
                                                   "Entity::Traced()");
  }
  EXPECT_THAT(errors, ElementsAre(CapturedRecord{600, "ctarnwick", "from C"}));
  EXPECT_THAT(all, ElementsAre(CapturedRecord{400, "tarnwick::transaction", "info 4"},
                               CapturedRecord{600, "ctarnwick", "from C"},
                               CapturedRecord{200, "tarnwick::entity", "Enter Entity::Traced()"},
                               CapturedRecord{200, "tarnwick::entity", "Leave Entity::Traced()"}));
}

TEST_F(LogCallbackTest, StaysThroughInstallationsAndStopsWhenRemoved) {
  std::vector<CapturedRecord> records;
  const int id = Collect(&records, 500);
  tarnwick::logging::initialize_logging_defaults();
  // The callback was added once, before both installations, and must receive records after each of
  // them.
  LoggerOutputStream("tarnwick::entity", 500) << "after defaults";
  tarnwick::logging::initialize_logging(LoggingConfiguration(TARNWICK_LOG_LEVEL_OFF));
  LoggerOutputStream("tarnwick::entity", 500) << "after off";
  EXPECT_TRUE(remove_log_callback(id));
  EXPECT_FALSE(remove_log_callback(id));
  EXPECT_EQ(tarnwick::logging::threshold_level(), TARNWICK_LOG_LEVEL_OFF);
  LoggerOutputStream("tarnwick::entity", 700) << "after removal";
  EXPECT_THAT(records, ElementsAre(CapturedRecord{500, "tarnwick::entity", "after defaults"},
                                   CapturedRecord{500, "tarnwick::entity", "after off"}));
}

TEST_F(LogCallbackTest, RecordsWrittenByACallbackReachNoCallback) {
  std::vector<CapturedRecord> records;
  Collect(&records, 0);
  int calls = 0;
  ids.push_back(add_log_callback(
      [&calls](int, const std::string&, const std::string& message) {
        ++calls;
        // Without suppression this record would come back to this callback at level 0 and repeat
        // without end.
        LoggerOutputStream("tarnwick::entity", 700) << "echo of " << message;
      },
      0));
  LoggerOutputStream("tarnwick::entity", 700) << "original";
  EXPECT_EQ(calls, 1);
  EXPECT_THAT(records, ElementsAre(CapturedRecord{700, "tarnwick::entity", "original"}));
}

TEST_F(LogCallbackTest, ACallbackMayRemoveItselfAndThrowWithoutHarm) {
  int calls = 0;
  // The id is known only after add_log_callback returns, but the callback needs it; the shared
  // integer is captured first and filled in afterwards.
  auto self = std::make_shared<int>(0);
  *self = add_log_callback(
      [&calls, self](int, const std::string&, const std::string&) {
        ++calls;
        remove_log_callback(*self);
        // Must not leave the logging statement that triggered the call.
        throw std::runtime_error("receiver failed");
      },
      0);
  EXPECT_NO_THROW(LoggerOutputStream("tarnwick::entity", 700) << "first");
  EXPECT_NO_THROW(LoggerOutputStream("tarnwick::entity", 700) << "second");
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(remove_log_callback(*self));
}

TEST_F(LogCallbackTest, AnEmptyCallbackIsRefused) {
  EXPECT_THROW(add_log_callback(tarnwick::logging::LogCallback(), 0), std::invalid_argument);
  // The threshold shows that the refused callback left nothing installed.
  EXPECT_EQ(tarnwick::logging::threshold_level(), TARNWICK_LOG_LEVEL_OFF);
}

TEST_F(LogCallbackTest, TheThresholdFollowsTheLowestSinkOfTheLibrary) {
  std::vector<CapturedRecord> records;
  tarnwick::logging::initialize_logging_defaults();
  EXPECT_EQ(tarnwick::logging::threshold_level(), 600);
  // The threshold is min(600, 300) = 300 while the callback is there, and 600 again once it is
  // gone.
  const int id = Collect(&records, 300);
  EXPECT_EQ(tarnwick::logging::threshold_level(), 300);
  remove_log_callback(id);
  EXPECT_EQ(tarnwick::logging::threshold_level(), 600);
  tarnwick::logging::initialize_logging(LoggingConfiguration(TARNWICK_LOG_LEVEL_OFF));
  EXPECT_EQ(tarnwick::logging::threshold_level(), TARNWICK_LOG_LEVEL_OFF);
  EXPECT_THAT(records, IsEmpty());
}

}  // namespace
