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
// Installation is not synchronised with logging threads: run it while the
// library is being configured. Nothing keeps a sink description after
// installation.

#include <memory>
#include <string>
#include <vector>

namespace tarnwick::logging {

class LoggingConfiguration;
void initialize_logging(const LoggingConfiguration& configuration);
int initialize_logging_defaults();

// A severity level: for a sink its threshold (records of at least this
// severity pass), for a whole configuration TARNWICK_LOG_LEVEL_OFF switches
// logging off.
class LevelConfiguration {
 public:
  explicit LevelConfiguration(int level) : level(level) {}

  int GetLevel() const { return level; }

 private:
  int level;
};

// One sink: a name (the settings section "Sinks.<name>"), a threshold and a
// destination chosen by the subclass. Two sinks of one installation with
// the same name share one section; the later values win.
class SinkConfiguration : public LevelConfiguration {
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
class ConsoleSinkConfiguration : public SinkConfiguration {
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
class FileSinkConfiguration : public SinkConfiguration {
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
class SyslogSinkConfiguration : public SinkConfiguration {
 public:
  SyslogSinkConfiguration(const std::string& name, int level);

  const std::string& GetDestination() const override;

 private:
  const std::string destination = "Syslog";
};

// A list of sinks plus an overall level; TARNWICK_LOG_LEVEL_OFF means no
// sink at all and logging disabled. Sink descriptions are shared with
// whoever built them.
class LoggingConfiguration : public LevelConfiguration {
 public:
  explicit LoggingConfiguration(int level);
  virtual ~LoggingConfiguration();

  // Appends `sink`; the order is kept and duplicates are not checked.
  void AddSink(const std::shared_ptr<SinkConfiguration>& sink);

  const std::vector<std::shared_ptr<SinkConfiguration>>& GetSinks() const { return sinks; }

 private:
  std::vector<std::shared_ptr<SinkConfiguration>> sinks;
};

// Replaces the installed sinks with those of `configuration`: flushes and
// removes the current sinks and disables logging; unless the configuration's
// level is TARNWICK_LOG_LEVEL_OFF, installs its sinks, enables logging and
// registers the local-clock "TimeStamp" attribute. Errors of Boost.Log's
// settings initialiser (an unknown destination, a missing parameter) pass
// out unchanged; logging is then disabled and without sinks.
void initialize_logging(const LoggingConfiguration& configuration);

// Installs the default set-up in the same way: one console sink named
// "DEFAULT_SINK_1" that passes records of severity 600 (error) and more.
// Returns 0.
int initialize_logging_defaults();

}  // namespace tarnwick::logging

#endif  // TARNWICK_LOGGING_CONFIGURATION_H_
