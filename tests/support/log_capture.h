#ifndef TARNWICK_TESTS_SUPPORT_LOG_CAPTURE_H_
#define TARNWICK_TESTS_SUPPORT_LOG_CAPTURE_H_

#include <boost/log/sinks/sink.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>

#include <ostream>
#include <string>
#include <vector>

namespace tarnwick::testing {

// One record as the logging core delivered it.
struct CapturedRecord {
  int severity = 0;
  std::string channel;
  std::string message;

  bool operator==(const CapturedRecord& other) const {
    return severity == other.severity && channel == other.channel && message == other.message;
  }
};

// Prints "{600, \"ctarnwick\", \"text\"}" in gtest failure messages.
void PrintTo(const CapturedRecord& record, std::ostream* out);

class CaptureBackend;

// Collects the records of the process-wide logger for a test.
//
//   tarnwick::testing::LogCapture capture;          // threshold 0: all
//   ... code under test ...
//   EXPECT_THAT(capture.Records(), ElementsAre(CapturedRecord{600, "tarnwick::transaction",
//   "..."}));
//
// The constructor adds a sink that accepts records of at least `threshold`
// to the logging core and enables the core (it is disabled after logging
// was installed with level "off"); the destructor removes that sink again
// and leaves the core's enabled flag as it is. Installing logging
// (initialize_logging, initialize_logging_defaults) removes all sinks, this
// one included: create the capture after such a call. Thread-safe.
class LogCapture {
 public:
  explicit LogCapture(int threshold = 0);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // All records collected so far, oldest first.
  std::vector<CapturedRecord> Records() const;
  // The records on one channel, oldest first.
  std::vector<CapturedRecord> RecordsOn(const std::string& channel) const;
  // Forgets the records collected so far.
  void Clear();

 private:
  boost::shared_ptr<CaptureBackend> backend_;
  boost::shared_ptr<boost::log::sinks::sink> sink_;
};

}  // namespace tarnwick::testing

#endif  // TARNWICK_TESTS_SUPPORT_LOG_CAPTURE_H_
