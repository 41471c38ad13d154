#ifndef TARNWICK_TESTS_SUPPORT_LOG_CAPTURE_H_
#define TARNWICK_TESTS_SUPPORT_LOG_CAPTURE_H_

#include <memory>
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
// The constructor adds a log callback of the library that accepts records
// of at least `threshold`; the destructor removes it again. Installations of
// the library's logging (initialize_logging, initialize_logging_defaults,
// level "off") leave it in place. It sees the library's records only, not
// those of other Boost.Log sources. Thread-safe.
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
  // The messages of the records on `channel` with exactly `severity`, oldest
  // first.
  std::vector<std::string> Messages(const std::string& channel, int severity) const;
  // Forgets the records collected so far.
  void Clear();

 private:
  std::shared_ptr<CaptureBackend> backend_;
  int callback_id_;
};

}  // namespace tarnwick::testing

#endif  // TARNWICK_TESTS_SUPPORT_LOG_CAPTURE_H_
