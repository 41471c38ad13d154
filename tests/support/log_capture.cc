#include "support/log_capture.h"

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/smart_ptr/make_shared_object.hpp>

#include <mutex>
#include <ostream>

namespace tarnwick::testing {

class CaptureBackend
    : public boost::log::sinks::basic_sink_backend<boost::log::sinks::concurrent_feeding> {
 public:
  void consume(const boost::log::record_view& record) {
    CapturedRecord captured;
    captured.severity = boost::log::extract_or_default<int>("Severity", record, 0);
    captured.channel =
        boost::log::extract_or_default<std::string>("Channel", record, std::string());
    captured.message =
        boost::log::extract_or_default<std::string>("Message", record, std::string());
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(std::move(captured));
  }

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

LogCapture::LogCapture(int threshold) {
  backend_ = boost::make_shared<CaptureBackend>();
  auto sink = boost::make_shared<boost::log::sinks::synchronous_sink<CaptureBackend>>(backend_);
  sink->set_filter([threshold](const boost::log::attribute_value_set& values) {
    auto severity = boost::log::extract<int>("Severity", values);
    return severity && *severity >= threshold;
  });
  sink_ = sink;
  auto core = boost::log::core::get();
  core->add_sink(sink_);
  core->set_logging_enabled(true);
}

LogCapture::~LogCapture() {
  auto core = boost::log::core::get();
  core->remove_sink(sink_);
}

std::vector<CapturedRecord> LogCapture::Records() const { return backend_->Records(); }

std::vector<CapturedRecord> LogCapture::RecordsOn(const std::string& channel) const {
  std::vector<CapturedRecord> selected;
  for (auto& record : backend_->Records()) {
    if (record.channel == channel) {
      selected.push_back(std::move(record));
    }
  }
  return selected;
}

void LogCapture::Clear() { backend_->Clear(); }

}  // namespace tarnwick::testing
