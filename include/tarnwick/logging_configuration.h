#ifndef TARNWICK_LOGGING_CONFIGURATION_H_
#define TARNWICK_LOGGING_CONFIGURATION_H_

// Descriptions of log sinks and their installation into the logging core.
//
// Installing translates every sink description into a section
// "Sinks.<name>" of Boost.Log settings and applies them with Boost.Log's
// settings initialiser, which builds the sinks with its console, text-file
// and syslog back ends. Each sink gets
//
//   Destination = Console | TextFile | Syslog
//   Filter      = %Severity% >= <level>
//   AutoFlush   = true
//   Format      = [%TimeStamp%][%Severity%] %Channel% - %Message%
//
// so a line looks like
//
//   [2024-05-17 14:03:07.250813][600] tarnwick::transaction - message text
//
// with the local date and time, the severity as a number and the channel as
// text. The console sink writes to std::clog (standard error).
//
// The library's logging is its own: installing, replacing or switching off
// its configuration adds and removes only the sinks it installed itself, and
// those sinks take only the library's records. The program's own sinks, the
// core's filter, its enabled flag and its global attributes stay as the
// program set them, and the program's own records never reach the library's
// sinks. (The library's records still pass through the one Boost.Log core,
// so a program sink without a filter also sees those of them that some sink
// of the library accepts; a program that wants the library's records in its
// own logging uses a log callback, see add_log_callback.)
//
// Installation may run while other threads log; records written during the
// swap of the sinks may be lost. Nothing keeps a sink description after
// installation.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tarnwick/export.h"

namespace tarnwick::logging {

class LoggingConfiguration;
TARNWICK_EXPORT void initialize_logging(const LoggingConfiguration& configuration);
TARNWICK_EXPORT int initialize_logging_defaults();

// A severity level: for a sink its threshold (records of at least this
// severity pass), for a whole configuration TARNWICK_LOG_LEVEL_OFF switches
// logging off.
class TARNWICK_EXPORT LevelConfiguration {
 public:
  explicit LevelConfiguration(int level) : level(level) {}

  int GetLevel() const { return level; }

 private:
  int level;
};

// One sink: a name (the settings section "Sinks.<name>"), a threshold and a
// destination chosen by the subclass. Two sinks of one installation with
// the same name share one section; the later values win.
class TARNWICK_EXPORT SinkConfiguration : public LevelConfiguration {
 public:
  SinkConfiguration(std::string name, int level);
  virtual ~SinkConfiguration();

  // The destination name under which Boost.Log's settings know the back end.
  virtual const std::string& GetDestination() const = 0;

  const std::string& GetName() const { return name; }

 protected:
  // Writes this sink's keys into `settings`, which points to a
  // boost::log::settings container (untyped so that this interface names no
  // logging-library type).
  virtual void Configure(void* settings) const;

 private:
  friend void initialize_logging(const LoggingConfiguration& configuration);
  friend int initialize_logging_defaults();

  std::string name;
};

// A sink writing to the console (std::clog).
class TARNWICK_EXPORT ConsoleSinkConfiguration : public SinkConfiguration {
 public:
  ConsoleSinkConfiguration(const std::string& name, int level);

  const std::string& GetDestination() const override;

 protected:
  void Configure(void* settings) const override;

 private:
  const std::string destination = "Console";
};

// A sink writing a text file into a directory (default "./", relative to
// the working directory at installation). Each installation starts a new
// file named
//
//   <directory>/tarnwick_<YYYYMMDD>_<HHMMSS>_<NNNNN>.log
//
// from the local time at which the sink is installed and a five-digit
// counter that continues after the highest counter of the log files already
// in the directory, so an earlier file is never overwritten. The settings
// section gets, besides the common keys, "Target" = the directory and
// "FileName" = the pattern above (with ScanForFiles = Matching, which
// continues the counter). A missing directory is created at installation;
// its name must not contain a '%' character (Boost.Log reads it as a
// placeholder).
class TARNWICK_EXPORT FileSinkConfiguration : public SinkConfiguration {
 public:
  FileSinkConfiguration(const std::string& name, int level);

  const std::string& GetDestination() const override;

  void SetDirectory(const std::string& directory);

 protected:
  void Configure(void* settings) const override;

 private:
  const std::string destination = "TextFile";
  std::string directory = "./";
};

// A sink writing to the system's syslog.
class TARNWICK_EXPORT SyslogSinkConfiguration : public SinkConfiguration {
 public:
  SyslogSinkConfiguration(const std::string& name, int level);

  const std::string& GetDestination() const override;

 private:
  const std::string destination = "Syslog";
};

// A list of sinks plus an overall level; TARNWICK_LOG_LEVEL_OFF means no
// sink at all and logging disabled. Sink descriptions are shared with
// whoever built them.
class TARNWICK_EXPORT LoggingConfiguration : public LevelConfiguration {
 public:
  explicit LoggingConfiguration(int level);
  virtual ~LoggingConfiguration();

  // Appends `sink`; the order is kept and duplicates are not checked.
  void AddSink(const std::shared_ptr<SinkConfiguration>& sink);

  const std::vector<std::shared_ptr<SinkConfiguration>>& GetSinks() const { return sinks; }

 private:
  std::vector<std::shared_ptr<SinkConfiguration>> sinks;
};

// Replaces the sinks that the last installation made with those of
// `configuration`: the current ones are flushed and removed; unless the
// configuration's level is TARNWICK_LOG_LEVEL_OFF, the new ones are built
// from their settings sections and added. Log callbacks stay installed. An
// unknown destination or a missing parameter throws std::invalid_argument,
// and a sink that Boost.Log cannot create throws its error; the library
// then has no configured sink (its callbacks stay).
TARNWICK_EXPORT void initialize_logging(const LoggingConfiguration& configuration);

// Installs the default set-up in the same way: one console sink named
// "DEFAULT_SINK_1" that passes records of severity 600 (error) and more.
// Returns 0.
TARNWICK_EXPORT int initialize_logging_defaults();

// Receives one record of the library: its severity, its channel and its
// message.
using LogCallback =
    std::function<void(int level, const std::string& channel, const std::string& message)>;

// Adds a sink of the library that hands every record of the library with a
// severity of at least `level` to `callback`, so that a program can route
// the library's records into its own logging. Returns the callback's id
// (greater than 0) for remove_log_callback. Callbacks are independent of the
// installed configuration: installations, resets and "off" leave them in
// place. An empty `callback` throws std::invalid_argument.
//
// Calls of one callback are serialised (one record at a time), on the thread
// that wrote the record; callbacks may be added and removed from any thread
// at any time. Records that a callback writes itself, on its own thread,
// reach no callback. An exception leaving a callback is dropped.
TARNWICK_EXPORT int add_log_callback(LogCallback callback, int level);

// Removes the callback with the given id; false when there is none. When it
// returns, the callback is not running and is never called again, except
// when remove_log_callback is called from within a callback: it then does not
// wait for calls running on other threads.
TARNWICK_EXPORT bool remove_log_callback(int id);

}  // namespace tarnwick::logging

#endif  // TARNWICK_LOGGING_CONFIGURATION_H_
