#ifndef TARNWICK_LOGGING_H_
#define TARNWICK_LOGGING_H_

// The process-wide logger and the ways the library writes records to it.
//
// Every record carries an int severity (attribute "Severity"), a channel text
// (attribute "Channel"), a message and a local "TimeStamp"; the time stamp
// and a mark of the library's records are attributes of the library's
// loggers, not of the logging core. Where records go is decided by the
// library's sinks (logging_configuration.h): a record below all of them is
// rejected before any call into Boost.Log.

#include <boost/log/core/record.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_channel_logger.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>

#include "tarnwick/export.h"

namespace tarnwick::logging {

// Severity levels. Records are written at TRACE ... FATAL only; ALL and OFF
// serve as thresholds (pass everything, pass nothing).
constexpr int TARNWICK_LOG_LEVEL_OFF = 1000000;
constexpr int TARNWICK_LOG_LEVEL_FATAL = 700;
constexpr int TARNWICK_LOG_LEVEL_ERROR = 600;
constexpr int TARNWICK_LOG_LEVEL_WARN = 500;
constexpr int TARNWICK_LOG_LEVEL_INFO = 400;
constexpr int TARNWICK_LOG_LEVEL_DEBUG = 300;
constexpr int TARNWICK_LOG_LEVEL_TRACE = 200;
constexpr int TARNWICK_LOG_LEVEL_ALL = 0;

// Channel names, one per subsystem. They are inline variables of this header
// so that every translation unit that includes it sees them initialised
// before any of its own namespace-scope objects: the configuration and
// connection managers log while the library is loaded. TraceEnterLeaveLogger
// keeps a reference to its channel, which these constants outlive.
//
// Written by the logging configuration (its start-up and trace messages).
inline const std::string TARNWICK_LOG_CHANNEL_LOGGING = "tarnwick::logging";
// Written by the configuration manager.
inline const std::string TARNWICK_LOG_CHANNEL_CONFIGURATION = "tarnwick::configuration";
// Written by the entity model.
inline const std::string TARNWICK_LOG_CHANNEL_ENTITY = "tarnwick::entity";
// Written by transactions, their call handlers and file transmission.
inline const std::string TARNWICK_LOG_CHANNEL_TRANSACTION = "tarnwick::transaction";
// Written by the C interface.
inline const std::string TARNWICK_LOG_CHANNEL_CTARNWICK = "ctarnwick";

// The Boost.Log logger type of the process-wide logger: thread-safe, int
// severity, text channel.
using logger_type = boost::log::sources::severity_channel_logger_mt<int, std::string>;

class TARNWICK_EXPORT logger {
 public:
  // The process-wide logger, created on the first call (safe against
  // concurrent first calls) and destroyed at process exit.
  static logger_type& get();
};

// The lowest severity that any sink of the library (the installed
// configuration's sinks and the log callbacks) accepts; records below it are
// rejected before Boost.Log is asked. TARNWICK_LOG_LEVEL_OFF while the
// library has no sink. Kept in step with the sinks by their installation
// and removal (logging_configuration.h).
namespace detail {
// Defined by the library; read it through threshold_level().
extern TARNWICK_EXPORT std::atomic<int> threshold;
}  // namespace detail
inline int threshold_level() noexcept { return detail::threshold.load(std::memory_order_relaxed); }

// Collects everything inserted into it into the message of one record,
// written when the stream is destroyed. Meant to be used as a temporary:
//
//   LoggerOutputStream(TARNWICK_LOG_CHANNEL_ENTITY, TARNWICK_LOG_LEVEL_ERROR)
//       << "bad id " << id;
//
// A record below the level of every sink of the library (threshold_level())
// is rejected at construction without any call into Boost.Log: all
// insertions return at once without formatting their values. Otherwise the
// record is opened, and the sinks' filters applied, at the first insertion,
// with the same effect if no sink accepts it. A stream into which nothing
// was inserted writes nothing. Not to be shared between threads.
//
// The channel is not copied: a channel text or C string given as an lvalue
// is referred to and must outlive the stream (the channel constants above
// and string literals do); a temporary text is moved into the stream.
class TARNWICK_EXPORT LoggerOutputStream {
 public:
  LoggerOutputStream(const std::string& channel, int level) noexcept
      : channel(channel), level(level), state(initial_state(level)) {}
  LoggerOutputStream(std::string&& channel, int level) : level(level), state(initial_state(level)) {
    if (state != RecordState::REJECTED) {
      owned_channel = std::move(channel);
      this->channel = owned_channel;
    }
  }
  // A null channel is taken as the empty text.
  LoggerOutputStream(const char* channel, int level) noexcept
      : channel(channel == nullptr ? std::string_view() : std::string_view(channel)),
        level(level),
        state(initial_state(level)) {}
  ~LoggerOutputStream() {
    if (state == RecordState::ACCEPTED && has_content) {
      push();
    }
  }

  LoggerOutputStream(const LoggerOutputStream&) = delete;
  LoggerOutputStream& operator=(const LoggerOutputStream&) = delete;

  // Opens the record now, as the first insertion would (one filter check),
  // and tells whether a sink accepts it. For a value that is costly to
  // build, so that it is built only for a record somebody reads:
  //
  //   LoggerOutputStream debug(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_DEBUG);
  //   if (debug.IsAccepted()) {
  //     debug << "RPC Request: " << expensive_dump();
  //   }
  //
  // Asking writes nothing by itself: a stream into which nothing is inserted
  // still writes no record.
  bool IsAccepted() { return state != RecordState::REJECTED && open_record(); }

  LoggerOutputStream& operator<<(const std::string& text) { return insert_if_open(text); }
  // A null pointer appends nothing.
  LoggerOutputStream& operator<<(const char* text) { return insert_if_open(text); }
  LoggerOutputStream& operator<<(int value) { return insert_if_open(value); }
  LoggerOutputStream& operator<<(std::int64_t value) { return insert_if_open(value); }
  LoggerOutputStream& operator<<(std::uint64_t value) { return insert_if_open(value); }
  // Written as "1" or "0".
  LoggerOutputStream& operator<<(bool value) { return insert_if_open(value); }
  LoggerOutputStream& operator<<(const void* pointer) { return insert_if_open(pointer); }
  // Appends the remaining content of the buffer; a null or exhausted buffer
  // appends nothing and leaves the stream usable for later insertions.
  LoggerOutputStream& operator<<(std::streambuf* buffer) { return insert_if_open(buffer); }
  LoggerOutputStream& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
    return insert_if_open(manipulator);
  }
  // The path in its narrow form, without quotes.
  LoggerOutputStream& operator<<(const std::filesystem::path& path) { return insert_if_open(path); }
  // The pointed-to path (not the address); a null pointer appends nothing.
  LoggerOutputStream& operator<<(const std::filesystem::path* path) { return insert_if_open(path); }

 private:
  enum class RecordState { NOT_OPENED, ACCEPTED, REJECTED };

  static RecordState initial_state(int level) noexcept {
    return level < threshold_level() ? RecordState::REJECTED : RecordState::NOT_OPENED;
  }

  // A rejected record costs this one comparison, inline.
  template <typename T>
  LoggerOutputStream& insert_if_open(const T& value) {
    if (state != RecordState::REJECTED) {
      insert(value);
    }
    return *this;
  }

  // Open the record if that has not been done yet, and append the value to
  // an accepted one.
  void insert(const std::string& text);
  void insert(const char* text);
  void insert(int value);
  void insert(std::int64_t value);
  void insert(std::uint64_t value);
  void insert(bool value);
  void insert(const void* pointer);
  void insert(std::streambuf* buffer);
  void insert(std::ostream& (*manipulator)(std::ostream&));
  void insert(const std::filesystem::path& path);
  void insert(const std::filesystem::path* path);

  // Opens the record on the first call; true when the record is accepted.
  bool open_record();
  // open_record for an insertion: an accepted record then has content.
  bool accept_insertion();
  // Writes the accepted record; a failing sink loses it.
  void push() noexcept;

  // Set only for a channel moved in; `channel` then views it.
  std::string owned_channel;
  std::string_view channel;
  int level;
  RecordState state;
  // Something was inserted into the accepted record.
  bool has_content = false;
  // The logger that opened the record, which also pushes it.
  logger_type* source = nullptr;
  boost::log::record record;
  std::optional<boost::log::record_ostream> stream;
};

// Each writes exactly one record with the given channel and message, at
// levels 700, 600, 500, 400, 300 and 200 respectively. A null channel is
// taken as the empty text; a null message as the empty message.
TARNWICK_EXPORT void tarnwick_log_fatal(const char* channel, const char* msg);
TARNWICK_EXPORT void tarnwick_log_error(const char* channel, const char* msg);
TARNWICK_EXPORT void tarnwick_log_warn(const char* channel, const char* msg);
TARNWICK_EXPORT void tarnwick_log_info(const char* channel, const char* msg);
TARNWICK_EXPORT void tarnwick_log_debug(const char* channel, const char* msg);
TARNWICK_EXPORT void tarnwick_log_trace(const char* channel, const char* msg);

// Traces entry into and exit from a scope: the constructor writes
// "Enter <function_name>", the destructor "Leave <function_name>", both at
// level 200. The channel is held by reference and must outlive the object
// (the channel constants above do); the function name is copied.
//
// When trace records are below threshold_level() at construction, the object
// copies nothing and writes neither record (a sink installed while the scope
// runs thus sees no unmatched "Leave").
class TARNWICK_EXPORT TraceEnterLeaveLogger {
 public:
  TraceEnterLeaveLogger(const std::string& channel, const std::string& function_name);
  TraceEnterLeaveLogger(const std::string& channel, const char* function_name);
  // A temporary channel would be gone before the destructor writes.
  TraceEnterLeaveLogger(std::string&& channel, const std::string& function_name) = delete;
  TraceEnterLeaveLogger(std::string&& channel, const char* function_name) = delete;
  ~TraceEnterLeaveLogger();

  TraceEnterLeaveLogger(const TraceEnterLeaveLogger&) = delete;
  TraceEnterLeaveLogger& operator=(const TraceEnterLeaveLogger&) = delete;

 private:
  const std::string& channel;
  // Empty while the object is inert.
  std::string function_name;
  bool active = false;
};

}  // namespace tarnwick::logging

#endif  // TARNWICK_LOGGING_H_
