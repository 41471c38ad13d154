#include "tarnwick/logging_configuration.h"

#include <boost/log/attributes/clock.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/utility/setup/filter_parser.hpp>
#include <boost/log/utility/setup/formatter_parser.hpp>
#include <boost/log/utility/setup/from_settings.hpp>
#include <boost/log/utility/setup/settings.hpp>

#include <filesystem>
#include <mutex>
#include <utility>

#include "tarnwick/logging.h"

namespace tarnwick::logging {

namespace {

// Character arrays, not std::string: the library configures its logging
// during static initialisation, possibly before this translation unit's
// dynamic initialisers have run.
constexpr char kFormat[] = "[%TimeStamp%][%Severity%] %Channel% - %Message%";
constexpr char kLogFileName[] = "tarnwick_%Y%m%d_%H%M%S_%5N.log";

boost::log::settings& settings_of(void* settings) {
  return *static_cast<boost::log::settings*>(settings);
}

// Teaches the settings parsers that "Severity" is an int, so that
// "%Severity% >= 600" compares numbers and "%Severity%" prints the number.
void register_severity_factories() {
  static std::once_flag once;
  std::call_once(once, [] {
    boost::log::register_simple_filter_factory<int, char>("Severity");
    boost::log::register_simple_formatter_factory<int, char>("Severity");
  });
}

// Step 1 of every installation: a running core is flushed, stripped of its
// sinks and disabled; an already disabled core is left as it is.
void disable_core() {
  auto core = boost::log::core::get();
  if (core->get_logging_enabled()) {
    core->flush();
    core->remove_all_sinks();
    core->set_logging_enabled(false);
  }
}

void apply_settings(const boost::log::settings& settings) {
  register_severity_factories();
  try {
    boost::log::init_from_settings(settings);
  } catch (...) {
    // The initialiser enables the core before it builds the sinks; a failed
    // installation leaves logging disabled and without sinks instead of
    // half installed.
    auto core = boost::log::core::get();
    core->remove_all_sinks();
    core->set_logging_enabled(false);
    throw;
  }
  // A second registration of the same name is refused by the core and
  // leaves the first one in place.
  boost::log::core::get()->add_global_attribute("TimeStamp", boost::log::attributes::local_clock());
}

}  // namespace

SinkConfiguration::SinkConfiguration(std::string name, int level)
    : LevelConfiguration(level), name(std::move(name)) {}

SinkConfiguration::~SinkConfiguration() = default;

void SinkConfiguration::Configure(void* settings) const {
  LoggerOutputStream(TARNWICK_LOG_CHANNEL_LOGGING, TARNWICK_LOG_LEVEL_TRACE)
      << "Enter SinkConfiguration::Configure(*settings)";
  auto& tree = settings_of(settings);
  const std::string section = "Sinks." + GetName();
  tree[section]["Destination"] = GetDestination();
  tree[section]["Filter"] = "%Severity% >= " + std::to_string(GetLevel());
  tree[section]["AutoFlush"] = true;
  tree[section]["Format"] = kFormat;
}

ConsoleSinkConfiguration::ConsoleSinkConfiguration(const std::string& name, int level)
    : SinkConfiguration(name, level) {}

const std::string& ConsoleSinkConfiguration::GetDestination() const {
  LoggerOutputStream(TARNWICK_LOG_CHANNEL_LOGGING, TARNWICK_LOG_LEVEL_TRACE)
      << "Enter ConsoleSinkConfiguration::GetDestination()";
  return destination;
}

void ConsoleSinkConfiguration::Configure(void* settings) const {
  LoggerOutputStream(TARNWICK_LOG_CHANNEL_LOGGING, TARNWICK_LOG_LEVEL_TRACE)
      << "Enter ConsoleSinkConfiguration::Configure(*settings)";
  SinkConfiguration::Configure(settings);
}

FileSinkConfiguration::FileSinkConfiguration(const std::string& name, int level)
    : SinkConfiguration(name, level) {}

const std::string& FileSinkConfiguration::GetDestination() const {
  LoggerOutputStream(TARNWICK_LOG_CHANNEL_LOGGING, TARNWICK_LOG_LEVEL_TRACE)
      << "Enter FileSinkConfiguration::GetDestination()";
  return destination;
}

void FileSinkConfiguration::SetDirectory(const std::string& directory) {
  this->directory = directory;
}

void FileSinkConfiguration::Configure(void* settings) const {
  LoggerOutputStream(TARNWICK_LOG_CHANNEL_LOGGING, TARNWICK_LOG_LEVEL_TRACE)
      << "Enter FileSinkConfiguration::Configure(*settings)";
  SinkConfiguration::Configure(settings);
  auto& tree = settings_of(settings);
  const std::string section = "Sinks." + GetName();
  tree[section]["Target"] = directory;
  tree[section]["FileName"] = (std::filesystem::path(directory) / kLogFileName).string();
  tree[section]["ScanForFiles"] = "Matching";
}

SyslogSinkConfiguration::SyslogSinkConfiguration(const std::string& name, int level)
    : SinkConfiguration(name, level) {}

const std::string& SyslogSinkConfiguration::GetDestination() const { return destination; }

LoggingConfiguration::LoggingConfiguration(int level) : LevelConfiguration(level) {}

LoggingConfiguration::~LoggingConfiguration() = default;

void LoggingConfiguration::AddSink(const std::shared_ptr<SinkConfiguration>& sink) {
  sinks.push_back(sink);
}

void initialize_logging(const LoggingConfiguration& configuration) {
  disable_core();
  if (configuration.GetLevel() == TARNWICK_LOG_LEVEL_OFF) {
    return;
  }
  boost::log::settings settings;
  settings["Core"]["DisableLogging"] = false;
  for (const auto& sink : configuration.GetSinks()) {
    sink->Configure(&settings);
  }
  apply_settings(settings);
  LoggerOutputStream(TARNWICK_LOG_CHANNEL_LOGGING, TARNWICK_LOG_LEVEL_DEBUG)
      << "Initialized logging with custom settings.";
}

int initialize_logging_defaults() {
  disable_core();
  static const std::vector<std::shared_ptr<SinkConfiguration>> default_sinks{
      std::make_shared<ConsoleSinkConfiguration>("DEFAULT_SINK_1", TARNWICK_LOG_LEVEL_ERROR)};
  boost::log::settings settings;
  settings["Core"]["DisableLogging"] = false;
  for (const auto& sink : default_sinks) {
    sink->Configure(&settings);
  }
  apply_settings(settings);
  LoggerOutputStream(TARNWICK_LOG_CHANNEL_LOGGING, TARNWICK_LOG_LEVEL_DEBUG)
      << "Initialized default settings.";
  return 0;
}

}  // namespace tarnwick::logging
