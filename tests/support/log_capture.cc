/*
 * Records what the library logs, so that tests can compare it. A callback registered for the
 * lifetime of the capture appends each delivered record to a mutex-protected store, and the
 * queries filter copies of that store.
 */
#include "support/log_capture.h"

#include <mutex>
#include <ostream>

#include "tarnwick/logging_configuration.h"

namespace tarnwick::testing {

class CaptureBackend {
 public:
  void Add(CapturedRecord record) {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(std::move(record));
  }

  // Returns a copy, so callers can iterate without the lock while other threads go on logging.
  std::vector<CapturedRecord> Records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<CapturedRecord> records_;
};

void PrintTo(const CapturedRecord& record, std::ostream* out) {
  *out << "{" << record.severity << ", \"" << record.channel << "\", \"" << record.message << "\"}";
}

LogCapture::LogCapture(int threshold) : backend_(std::make_shared<CaptureBackend>()) {
  callback_id_ = tarnwick::logging::add_log_callback(
      [backend = backend_](int level, const std::string& channel, const std::string& message) {
        backend->Add(CapturedRecord{level, channel, message});
      },
      threshold);
}

LogCapture::~LogCapture() { tarnwick::logging::remove_log_callback(callback_id_); }

std::vector<CapturedRecord> LogCapture::Records() const { return backend_->Records(); }

std::vector<CapturedRecord> LogCapture::RecordsOn(const std::string& channel) const {
  std::vector<CapturedRecord> selected;
  // The loop runs over a temporary copy, so moving records out of it leaves the store unchanged.
  for (auto& record : backend_->Records()) {
    if (record.channel == channel) {
      selected.push_back(std::move(record));
    }
  }
  return selected;
}

std::vector<std::string> LogCapture::Messages(const std::string& channel, int severity) const {
  std::vector<std::string> messages;
  for (auto& record : backend_->Records()) {
    // Severity must match exactly: asking for 500 does not return a record of 600.
    if (record.channel == channel && record.severity == severity) {
      messages.push_back(std::move(record.message));
    }
  }
  return messages;
}

void LogCapture::Clear() { backend_->Clear(); }

}  // namespace tarnwick::testing
