#ifndef TARNWICK_LOGGING_H_
#define TARNWICK_LOGGING_H_

// The process-wide logger and the ways the library writes records to it.
//
// Every record carries an int severity (attribute "Severity"), a channel text
// (attribute "Channel") and a message; once logging has been installed
// (logging_configuration.h) it also carries a local "TimeStamp". Where
// records go is decided by the installed sinks alone.

#include <boost/log/core/record.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_channel_logger.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>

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

class logger {
 public:
  // The process-wide logger, created on the first call (safe against
  // concurrent first calls) and destroyed at process exit.
  static logger_type& get();
};

// Collects everything inserted into it into the message of one record,
// written when the stream is destroyed. Meant to be used as a temporary:
//
//   LoggerOutputStream(TARNWICK_LOG_CHANNEL_ENTITY, TARNWICK_LOG_LEVEL_ERROR)
//       << "bad id " << id;
//
// The record is opened, and the sinks' filters applied, at the first
// insertion. If no sink accepts it, that insertion and all later ones return
// at once without formatting their values. A stream into which nothing was
// inserted writes nothing. Not to be shared between threads.
class LoggerOutputStream {
 public:
  LoggerOutputStream(std::string channel, int level);
  ~LoggerOutputStream();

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
  bool IsAccepted();

  LoggerOutputStream& operator<<(const std::string& text);
  // A null pointer appends nothing.
  LoggerOutputStream& operator<<(const char* text);
  LoggerOutputStream& operator<<(int value);
  LoggerOutputStream& operator<<(std::int64_t value);
  LoggerOutputStream& operator<<(std::uint64_t value);
  // Written as "1" or "0".
  LoggerOutputStream& operator<<(bool value);
  LoggerOutputStream& operator<<(const void* pointer);
  // Appends the remaining content of the buffer; a null or exhausted buffer
  // appends nothing and leaves the stream usable for later insertions.
  LoggerOutputStream& operator<<(std::streambuf* buffer);
  LoggerOutputStream& operator<<(std::ostream& (*manipulator)(std::ostream&));
  // The path in its narrow form, without quotes.
  LoggerOutputStream& operator<<(const std::filesystem::path& path);
  // The pointed-to path (not the address); a null pointer appends nothing.
  LoggerOutputStream& operator<<(const std::filesystem::path* path);

 private:
  enum class RecordState { NOT_OPENED, ACCEPTED, REJECTED };

  // Opens the record on the first call; true when the record is accepted.
  bool open_record();
  // open_record for an insertion: an accepted record then has content.
  bool accept_insertion();

  std::string channel;
  int level;
  // The logger that opened the record, which also pushes it.
  logger_type* source = nullptr;
  RecordState state = RecordState::NOT_OPENED;
  // Something was inserted into the accepted record.
  bool has_content = false;
  boost::log::record record;
  std::optional<boost::log::record_ostream> stream;
};

// Each writes exactly one record with the given channel and message, at
// levels 700, 600, 500, 400, 300 and 200 respectively. A null channel is
// taken as the empty text; a null message as the empty message.
void tarnwick_log_fatal(const char* channel, const char* msg);
void tarnwick_log_error(const char* channel, const char* msg);
void tarnwick_log_warn(const char* channel, const char* msg);
void tarnwick_log_info(const char* channel, const char* msg);
void tarnwick_log_debug(const char* channel, const char* msg);
void tarnwick_log_trace(const char* channel, const char* msg);

// Traces entry into and exit from a scope: the constructor writes
// "Enter <function_name>", the destructor "Leave <function_name>", both at
// level 200. The channel is held by reference and must outlive the object
// (the channel constants above do); the function name is copied.
class TraceEnterLeaveLogger {
 public:
  TraceEnterLeaveLogger(const std::string& channel, const std::string& function_name);
  // A temporary channel would be gone before the destructor writes.
  TraceEnterLeaveLogger(std::string&& channel, const std::string& function_name) = delete;
  ~TraceEnterLeaveLogger();

  TraceEnterLeaveLogger(const TraceEnterLeaveLogger&) = delete;
  TraceEnterLeaveLogger& operator=(const TraceEnterLeaveLogger&) = delete;

 private:
  const std::string& channel;
  const std::string function_name;
};

}  // namespace tarnwick::logging

#endif  // TARNWICK_LOGGING_H_
