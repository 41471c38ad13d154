#include "tarnwick/logging_configuration.h"

#include <boost/core/null_deleter.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/keywords/auto_flush.hpp>
#include <boost/log/keywords/facility.hpp>
#include <boost/log/keywords/file_name.hpp>
#include <boost/log/keywords/target.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/syslog_backend.hpp>
#include <boost/log/sinks/text_file_backend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/sinks/unlocked_frontend.hpp>
#include <boost/log/support/date_time.hpp>
#include <boost/log/utility/setup/filter_parser.hpp>
#include <boost/log/utility/setup/formatter_parser.hpp>
#include <boost/log/utility/setup/settings.hpp>
#include <boost/smart_ptr/make_shared_object.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "tarnwick/logging.h"
#include "tarnwick/logging/library_sinks.h"

namespace tarnwick::logging {

namespace {

namespace expr = boost::log::expressions;
namespace sinks = boost::log::sinks;

// Character arrays, not std::string: the library configures its logging
// during static initialisation, possibly before this translation unit's
// dynamic initialisers have run.
constexpr char kFormat[] = "[%TimeStamp%][%Severity%] %Channel% - %Message%";
constexpr char kLogFileName[] = "tarnwick_%Y%m%d_%H%M%S_%5N.log";
constexpr char kFilterPrefix[] = "%Severity% >= ";

boost::log::settings& settings_of(void* settings) {
  return *static_cast<boost::log::settings*>(settings);
}

// Attribute names, looked up once: making one from a text takes a lock.
struct AttributeNames {
  boost::log::attribute_name library{kLibraryRecordAttribute};
  boost::log::attribute_name severity{"Severity"};
  boost::log::attribute_name channel{"Channel"};
  boost::log::attribute_name message{"Message"};
  boost::log::attribute_name time_stamp{"TimeStamp"};
};

const AttributeNames& names() {
  static const AttributeNames instance;
  return instance;
}

bool is_library_record(const boost::log::attribute_value_set& values) {
  return values.find(names().library) != values.end();
}

// Passes the library's records of at least `level`.
boost::log::filter library_filter(int level) {
  return [level](const boost::log::attribute_value_set& values) {
    if (!is_library_record(values)) {
      return false;
    }
    auto severity = boost::log::extract<int>(names().severity, values);
    return severity && *severity >= level;
  };
}

// The level of a filter text "%Severity% >= <level>", as the sink
// descriptions write it; nothing for any other text.
std::optional<int> standard_filter_level(const std::string& text) {
  const std::string prefix = kFilterPrefix;
  if (text.compare(0, prefix.size(), prefix) != 0) {
    return std::nullopt;
  }
  int level = 0;
  const char* first = text.data() + prefix.size();
  const char* last = text.data() + text.size();
  auto [end, error] = std::from_chars(first, last, level);
  if (error != std::errc() || end != last || first == last) {
    return std::nullopt;
  }
  return level;
}

// The line "[%TimeStamp%][%Severity%] %Channel% - %Message%" with the time
// stamp in Boost.Log's default rendering of a local date and time and the
// severity as its number.
boost::log::formatter standard_formatter() {
  return expr::stream << "["
                      << expr::format_date_time<boost::posix_time::ptime>(names().time_stamp,
                                                                          "%Y-%m-%d %H:%M:%S.%f")
                      << "][" << expr::attr<int>(names().severity) << "] "
                      << expr::attr<std::string>(names().channel) << " - " << expr::smessage;
}

// One sink that an installation made, with the lowest severity it accepts.
struct InstalledSink {
  boost::shared_ptr<sinks::sink> sink;
  int level;
};

using SettingsTree = boost::log::settings::property_tree_type;

std::optional<std::string> text_of(const SettingsTree& section, const char* key) {
  auto value = section.get_optional<std::string>(key);
  if (!value) {
    return std::nullopt;
  }
  return *value;
}

bool flag_of(const SettingsTree& section, const char* key) {
  auto value = text_of(section, key);
  return value && (*value == "true" || *value == "1" || *value == "True" || *value == "TRUE");
}

template <typename Backend>
boost::shared_ptr<sinks::sink> frontend(const boost::shared_ptr<Backend>& backend,
                                        const boost::log::filter& filter,
                                        const boost::log::formatter& formatter) {
  auto sink = boost::make_shared<sinks::synchronous_sink<Backend>>(backend);
  sink->set_filter(filter);
  sink->set_formatter(formatter);
  return sink;
}

// Builds, without adding it to the core, the sink of one settings section
// "Sinks.<name>" as the sink descriptions write it: Destination (Console,
// TextFile, Syslog), Filter, AutoFlush, Format, and for a text file
// FileName, Target and ScanForFiles. The settings initialiser of Boost.Log
// is not used: it acts on the whole core (its filter and enabled flag) and
// keeps no handle on the sinks it adds, which the library must be able to
// remove again, alone.
InstalledSink build_sink(const std::string& name, const SettingsTree& section) {
  auto destination = text_of(section, "Destination");
  if (!destination) {
    throw std::invalid_argument("The log sink '" + name + "' has no destination.");
  }

  int level = TARNWICK_LOG_LEVEL_ALL;
  boost::log::filter filter = library_filter(TARNWICK_LOG_LEVEL_ALL);
  if (auto text = text_of(section, "Filter")) {
    if (auto standard = standard_filter_level(*text)) {
      level = *standard;
      filter = library_filter(level);
    } else {
      // Any other filter text of a custom sink description; it may pass any
      // severity.
      auto parsed = boost::log::parse_filter(*text);
      filter = [parsed](const boost::log::attribute_value_set& values) {
        return is_library_record(values) && parsed(values);
      };
    }
  }

  boost::log::formatter formatter = expr::stream << expr::smessage;
  if (auto text = text_of(section, "Format")) {
    formatter = *text == kFormat ? standard_formatter() : boost::log::parse_formatter(*text);
  }
  const bool auto_flush = flag_of(section, "AutoFlush");

  if (*destination == "Console") {
    auto backend = boost::make_shared<sinks::text_ostream_backend>();
    backend->add_stream(boost::shared_ptr<std::ostream>(&std::clog, boost::null_deleter()));
    backend->auto_flush(auto_flush);
    return {frontend(backend, filter, formatter), level};
  }
  if (*destination == "TextFile") {
    auto file_name = text_of(section, "FileName");
    if (!file_name) {
      throw std::invalid_argument("The log sink '" + name + "' has no file name.");
    }
    auto backend =
        boost::make_shared<sinks::text_file_backend>(boost::log::keywords::file_name = *file_name,
                                                     boost::log::keywords::auto_flush = auto_flush);
    if (auto target = text_of(section, "Target")) {
      std::filesystem::create_directories(*target);
      backend->set_file_collector(
          sinks::file::make_collector(boost::log::keywords::target = *target));
      if (auto scan = text_of(section, "ScanForFiles")) {
        backend->scan_for_files(*scan == "All" ? sinks::file::scan_all
                                               : sinks::file::scan_matching);
      }
    }
    return {frontend(backend, filter, formatter), level};
  }
  if (*destination == "Syslog") {
    auto backend = boost::make_shared<sinks::syslog_backend>(boost::log::keywords::facility =
                                                                 sinks::syslog::user);
    sinks::syslog::custom_severity_mapping<int> severities(names().severity);
    severities[TARNWICK_LOG_LEVEL_FATAL] = sinks::syslog::critical;
    severities[TARNWICK_LOG_LEVEL_ERROR] = sinks::syslog::error;
    severities[TARNWICK_LOG_LEVEL_WARN] = sinks::syslog::warning;
    severities[TARNWICK_LOG_LEVEL_INFO] = sinks::syslog::info;
    severities[TARNWICK_LOG_LEVEL_DEBUG] = sinks::syslog::debug;
    severities[TARNWICK_LOG_LEVEL_TRACE] = sinks::syslog::debug;
    backend->set_severity_mapper(severities);
    return {frontend(backend, filter, formatter), level};
  }
  throw std::invalid_argument("The log sink '" + name + "' has the unknown destination '" +
                              *destination + "'.");
}

// The sinks of every "Sinks.<name>" section, in the order of the sections.
std::vector<InstalledSink> build_sinks(const boost::log::settings& settings) {
  std::vector<InstalledSink> built;
  auto sections = settings.property_tree().get_child_optional("Sinks");
  if (!sections) {
    return built;
  }
  for (const auto& [name, section] : *sections) {
    built.push_back(build_sink(name, section));
  }
  return built;
}

// Set while the calling thread runs a log callback: its own records reach
// no callback (no recursion), and a removal from within does not wait.
thread_local bool in_callback = false;

// One installed callback.
struct CallbackSlot {
  CallbackSlot(LogCallback callback, int level) : callback(std::move(callback)), level(level) {}

  // Held while the callback runs: calls are serialised, and a removal waits
  // for a running call by taking it.
  std::mutex mutex;
  std::atomic<bool> removed{false};
  const LogCallback callback;
  const int level;
};

// The back end of a callback sink. Callback sinks are pooled, never
// destroyed: a record that a sink accepted may still be delivered to it
// after its removal (Boost.Log pushes outside its lock), and a sink that
// lives on needs no reference counting across that push. A removed sink
// serves no callback until it is armed again for a new one.
class CallbackBackend : public sinks::basic_sink_backend<sinks::concurrent_feeding> {
 public:
  // The lowest severity the sink accepts, read by its filter.
  std::atomic<int> level{TARNWICK_LOG_LEVEL_OFF};

  // Serve `next` from now on; null: none.
  void Arm(std::shared_ptr<CallbackSlot> next) {
    std::lock_guard<std::mutex> lock(mutex);
    slot = std::move(next);
  }

  void consume(const boost::log::record_view& record) {
    if (in_callback) {
      return;
    }
    std::shared_ptr<CallbackSlot> current;
    {
      std::lock_guard<std::mutex> lock(mutex);
      current = slot;
    }
    if (!current) {
      return;
    }
    const int severity = boost::log::extract_or_default<int>(names().severity, record, 0);
    // A record accepted before the sink was armed again may be below the
    // level of the callback it serves now.
    if (severity < current->level) {
      return;
    }
    static const std::string none;
    auto channel = boost::log::extract<std::string>(names().channel, record);
    auto message = boost::log::extract<std::string>(names().message, record);
    std::lock_guard<std::mutex> lock(current->mutex);
    if (current->removed.load()) {
      return;
    }
    in_callback = true;
    try {
      current->callback(severity, channel ? channel.get() : none, message ? message.get() : none);
    } catch (...) {
      // A failing receiver must not fail the library's operation that logged.
    }
    in_callback = false;
  }

 private:
  std::mutex mutex;
  std::shared_ptr<CallbackSlot> slot;
};

struct CallbackSink {
  boost::shared_ptr<sinks::sink> sink;
  boost::shared_ptr<CallbackBackend> backend;
};

CallbackSink make_callback_sink() {
  auto backend = boost::make_shared<CallbackBackend>();
  auto sink = boost::make_shared<sinks::unlocked_sink<CallbackBackend>>(backend);
  // The back end outlives the filter: pooled sinks are never destroyed.
  CallbackBackend* levels = backend.get();
  sink->set_filter([levels](const boost::log::attribute_value_set& values) {
    if (!is_library_record(values)) {
      return false;
    }
    auto severity = boost::log::extract<int>(names().severity, values);
    return severity && *severity >= levels->level.load(std::memory_order_relaxed);
  });
  return {sink, backend};
}

// The library's sinks: those of the last installation and the callbacks.
// Keeps threshold_level() at the lowest level that any of them accepts,
// lowered before a sink is added and raised after one is removed only as
// far as the remaining ones need.
class SinkRegistry {
 public:
  // Never destroyed: records and removals may come from static destructors
  // of other translation units.
  static SinkRegistry& Get() {
    static SinkRegistry* instance = new SinkRegistry;
    return *instance;
  }

  // Removes the sinks of the last installation (flushing them first) and
  // adds `replacement`.
  void ReplaceConfigured(std::vector<InstalledSink> replacement) {
    auto core = boost::log::core::get();
    std::lock_guard<std::mutex> lock(mutex);
    auto removed = std::move(configured);
    configured.clear();
    UpdateThreshold();
    for (auto& installed : removed) {
      // A sink that fails to flush is removed all the same.
      try {
        installed.sink->flush();
      } catch (...) {
      }
      core->remove_sink(installed.sink);
    }
    configured = std::move(replacement);
    for (auto& installed : configured) {
      core->add_sink(installed.sink);
    }
    UpdateThreshold();
  }

  int AddCallback(LogCallback callback, int level) {
    auto slot = std::make_shared<CallbackSlot>(std::move(callback), level);
    std::lock_guard<std::mutex> lock(mutex);
    CallbackSink sink;
    if (idle.empty()) {
      sink = make_callback_sink();
    } else {
      sink = idle.back();
      idle.pop_back();
    }
    sink.backend->level.store(level);
    sink.backend->Arm(slot);
    const int id = next_id++;
    callbacks.push_back({id, sink, slot});
    boost::log::core::get()->add_sink(sink.sink);
    UpdateThreshold();
    return id;
  }

  bool RemoveCallback(int id) {
    std::shared_ptr<CallbackSlot> slot;
    {
      std::lock_guard<std::mutex> lock(mutex);
      auto found = std::find_if(callbacks.begin(), callbacks.end(),
                                [id](const CallbackEntry& entry) { return entry.id == id; });
      if (found == callbacks.end()) {
        return false;
      }
      slot = found->slot;
      CallbackSink sink = found->sink;
      callbacks.erase(found);
      UpdateThreshold();
      boost::log::core::get()->remove_sink(sink.sink);
      sink.backend->Arm(nullptr);
      idle.push_back(sink);
    }
    // A record opened before the removal may still be delivered to the
    // removed sink; the mark stops it, and taking the lock waits for a call
    // that is running now.
    slot->removed.store(true);
    if (!in_callback) {
      std::lock_guard<std::mutex> wait(slot->mutex);
    }
    return true;
  }

 private:
  struct CallbackEntry {
    int id;
    CallbackSink sink;
    std::shared_ptr<CallbackSlot> slot;
  };

  void UpdateThreshold() {
    int lowest = TARNWICK_LOG_LEVEL_OFF;
    for (const auto& installed : configured) {
      lowest = std::min(lowest, installed.level);
    }
    for (const auto& entry : callbacks) {
      lowest = std::min(lowest, entry.slot->level);
    }
    set_threshold_level(lowest);
  }

  std::mutex mutex;
  std::vector<InstalledSink> configured;
  std::vector<CallbackEntry> callbacks;
  // Removed callback sinks, for the next callbacks.
  std::vector<CallbackSink> idle;
  int next_id = 1;
};

// Step 1 of every installation: the sinks of the last installation are
// flushed and removed, so that they do not see the installation's own trace
// records either.
void remove_configured_sinks() { SinkRegistry::Get().ReplaceConfigured({}); }

// Installs the sinks that `settings` describes. A sink that cannot be built
// passes its error on, and the library has no configured sink.
void apply_settings(const boost::log::settings& settings) {
  SinkRegistry::Get().ReplaceConfigured(build_sinks(settings));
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
  remove_configured_sinks();
  if (configuration.GetLevel() == TARNWICK_LOG_LEVEL_OFF) {
    return;
  }
  boost::log::settings settings;
  for (const auto& sink : configuration.GetSinks()) {
    sink->Configure(&settings);
  }
  apply_settings(settings);
  LoggerOutputStream(TARNWICK_LOG_CHANNEL_LOGGING, TARNWICK_LOG_LEVEL_DEBUG)
      << "Initialized logging with custom settings.";
}

int initialize_logging_defaults() {
  remove_configured_sinks();
  static const std::vector<std::shared_ptr<SinkConfiguration>> default_sinks{
      std::make_shared<ConsoleSinkConfiguration>("DEFAULT_SINK_1", TARNWICK_LOG_LEVEL_ERROR)};
  boost::log::settings settings;
  for (const auto& sink : default_sinks) {
    sink->Configure(&settings);
  }
  apply_settings(settings);
  LoggerOutputStream(TARNWICK_LOG_CHANNEL_LOGGING, TARNWICK_LOG_LEVEL_DEBUG)
      << "Initialized default settings.";
  return 0;
}

int add_log_callback(LogCallback callback, int level) {
  if (!callback) {
    throw std::invalid_argument("add_log_callback: the callback is empty.");
  }
  return SinkRegistry::Get().AddCallback(std::move(callback), level);
}

bool remove_log_callback(int id) { return SinkRegistry::Get().RemoveCallback(id); }

}  // namespace tarnwick::logging
