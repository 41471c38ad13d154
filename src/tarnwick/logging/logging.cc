#include "tarnwick/logging.h"

#include <boost/log/attributes/clock.hpp>
#include <boost/log/attributes/constant.hpp>
#include <boost/log/keywords/channel.hpp>
#include <boost/log/keywords/severity.hpp>

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "tarnwick/logging/library_sinks.h"

namespace tarnwick::logging {

namespace {

// The attributes that every logger of the library carries besides its
// channel: the mark of a library record, and the local time stamp that the
// library's sinks print. They belong to the library's loggers, not to the
// logging core, so the program's records keep the attributes it gave them.
void add_library_attributes(logger_type& source) {
  source.add_attribute(kLibraryRecordAttribute, boost::log::attributes::constant<bool>(true));
  source.add_attribute("TimeStamp", boost::log::attributes::local_clock());
}

}  // namespace

// Constant-initialised, so valid before any dynamic initialisation: records
// written before the library installs a sink are rejected at once.
std::atomic<int> detail::threshold{TARNWICK_LOG_LEVEL_OFF};

void set_threshold_level(int level) noexcept {
  detail::threshold.store(level, std::memory_order_relaxed);
}

logger_type& logger::get() {
  static logger_type instance;
  static const bool attributed = (add_library_attributes(instance), true);
  static_cast<void>(attributed);
  return instance;
}

namespace {

// Set once the calling thread's channel loggers are destroyed (thread exit);
// later records of that thread go through the process-wide logger.
thread_local bool channel_loggers_gone = false;

// The calling thread's loggers, one per channel, each of the process-wide
// logger's type, with its channel fixed, on the same logging core. Opening
// a record through the process-wide logger with a channel of its own sets
// that logger's channel attribute under an exclusive lock, so every record
// of every thread, also one that no sink accepts, would queue for that one
// lock. A logger of this thread with a fixed channel opens a record with
// only the thread-specific severity; the records are the same.
class ChannelLoggers {
 public:
  ChannelLoggers() = default;
  ChannelLoggers(const ChannelLoggers&) = delete;
  ChannelLoggers& operator=(const ChannelLoggers&) = delete;
  ~ChannelLoggers() { channel_loggers_gone = true; }

  logger_type& For(std::string_view channel) {
    for (auto& [name, channel_logger] : loggers) {
      if (name == channel) {
        return *channel_logger;
      }
    }
    auto made = std::make_unique<logger_type>(boost::log::keywords::channel = std::string(channel));
    add_library_attributes(*made);
    loggers.emplace_back(std::string(channel), std::move(made));
    return *loggers.back().second;
  }

 private:
  // A handful of channels: a linear search is the fastest lookup.
  std::vector<std::pair<std::string, std::unique_ptr<logger_type>>> loggers;
};

}  // namespace

void LoggerOutputStream::push() noexcept {
  // A failing sink must not take the host program down from a destructor;
  // the record is lost instead.
  try {
    stream->flush();
    stream.reset();
    source->push_record(std::move(record));
  } catch (...) {
  }
}

bool LoggerOutputStream::open_record() {
  if (state == RecordState::NOT_OPENED) {
    if (channel_loggers_gone) {
      source = &logger::get();
      record = source->open_record((boost::log::keywords::channel = std::string(channel),
                                    boost::log::keywords::severity = level));
    } else {
      thread_local ChannelLoggers channel_loggers;
      source = &channel_loggers.For(channel);
      record = source->open_record(boost::log::keywords::severity = level);
    }
    if (record) {
      stream.emplace(record);
      state = RecordState::ACCEPTED;
    } else {
      state = RecordState::REJECTED;
    }
  }
  return state == RecordState::ACCEPTED;
}

bool LoggerOutputStream::accept_insertion() {
  if (!open_record()) {
    return false;
  }
  has_content = true;
  return true;
}

void LoggerOutputStream::insert(const std::string& text) {
  if (accept_insertion()) {
    *stream << text;
  }
}

void LoggerOutputStream::insert(const char* text) {
  if (accept_insertion() && text != nullptr) {
    *stream << text;
  }
}

void LoggerOutputStream::insert(int value) {
  if (accept_insertion()) {
    *stream << value;
  }
}

void LoggerOutputStream::insert(std::int64_t value) {
  if (accept_insertion()) {
    *stream << value;
  }
}

void LoggerOutputStream::insert(std::uint64_t value) {
  if (accept_insertion()) {
    *stream << value;
  }
}

void LoggerOutputStream::insert(bool value) {
  // Boost.Log's record stream starts with boolalpha set; booleans are
  // written as digits.
  if (accept_insertion()) {
    *stream << (value ? '1' : '0');
  }
}

void LoggerOutputStream::insert(const void* pointer) {
  if (accept_insertion()) {
    *stream << pointer;
  }
}

void LoggerOutputStream::insert(std::streambuf* buffer) {
  if (accept_insertion() && buffer != nullptr) {
    *stream << buffer;
    // Copying nothing from the buffer sets failbit, which would silently
    // swallow every later insertion into this record.
    if (stream->fail() && !stream->bad()) {
      stream->clear();
    }
  }
}

void LoggerOutputStream::insert(std::ostream& (*manipulator)(std::ostream&)) {
  if (accept_insertion()) {
    *stream << manipulator;
  }
}

void LoggerOutputStream::insert(const std::filesystem::path& path) {
  if (accept_insertion()) {
    *stream << path.string();
  }
}

void LoggerOutputStream::insert(const std::filesystem::path* path) {
  if (accept_insertion() && path != nullptr) {
    *stream << path->string();
  }
}

namespace {

void log_one_record(const char* channel, int level, const char* msg) {
  LoggerOutputStream(channel, level) << (msg == nullptr ? "" : msg);
}

}  // namespace

void tarnwick_log_fatal(const char* channel, const char* msg) {
  log_one_record(channel, TARNWICK_LOG_LEVEL_FATAL, msg);
}

void tarnwick_log_error(const char* channel, const char* msg) {
  log_one_record(channel, TARNWICK_LOG_LEVEL_ERROR, msg);
}

void tarnwick_log_warn(const char* channel, const char* msg) {
  log_one_record(channel, TARNWICK_LOG_LEVEL_WARN, msg);
}

void tarnwick_log_info(const char* channel, const char* msg) {
  log_one_record(channel, TARNWICK_LOG_LEVEL_INFO, msg);
}

void tarnwick_log_debug(const char* channel, const char* msg) {
  log_one_record(channel, TARNWICK_LOG_LEVEL_DEBUG, msg);
}

void tarnwick_log_trace(const char* channel, const char* msg) {
  log_one_record(channel, TARNWICK_LOG_LEVEL_TRACE, msg);
}

TraceEnterLeaveLogger::TraceEnterLeaveLogger(const std::string& channel,
                                             const std::string& function_name)
    : channel(channel), active(TARNWICK_LOG_LEVEL_TRACE >= threshold_level()) {
  if (active) {
    this->function_name = function_name;
    LoggerOutputStream(this->channel, TARNWICK_LOG_LEVEL_TRACE) << "Enter " << this->function_name;
  }
}

TraceEnterLeaveLogger::TraceEnterLeaveLogger(const std::string& channel, const char* function_name)
    : channel(channel), active(TARNWICK_LOG_LEVEL_TRACE >= threshold_level()) {
  if (active) {
    if (function_name != nullptr) {
      this->function_name = function_name;
    }
    LoggerOutputStream(this->channel, TARNWICK_LOG_LEVEL_TRACE) << "Enter " << this->function_name;
  }
}

TraceEnterLeaveLogger::~TraceEnterLeaveLogger() {
  if (!active) {
    return;
  }
  // Destructors run during stack unwinding too; a failing sink must not turn
  // that into a termination.
  try {
    LoggerOutputStream(channel, TARNWICK_LOG_LEVEL_TRACE) << "Leave " << function_name;
  } catch (...) {
  }
}

}  // namespace tarnwick::logging
