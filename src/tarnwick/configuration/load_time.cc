// The library's load-time configuration.
//
// While the library is loaded, the log channel constants (inline variables
// of logging.h, initialised before anything of this translation unit), the
// connection manager's instance and the configuration manager's instance are
// created in this order, and then the configuration manager's reset runs
// once. The managers are created on first use, so code of other translation
// units that reaches them during its own static initialisation finds them
// constructed as well.

#include <exception>
#include <string>

#include "tarnwick/configuration_manager.h"
#include "tarnwick/connection_manager.h"
#include "tarnwick/logging.h"
#include "tarnwick/logging_configuration.h"

namespace tarnwick::configuration {
namespace {

// An exception leaving static initialisation would terminate the host
// program. A failed load-time reset is therefore reported through the
// default logging and the library continues unconfigured; an explicit
// ConfigurationManager::Reset() later throws the error to its caller.
void ReportLoadTimeFailure(const std::string& reason) noexcept {
  try {
    ConfigurationManager::Clear();
    tarnwick::logging::initialize_logging_defaults();
    tarnwick::logging::LoggerOutputStream(tarnwick::logging::TARNWICK_LOG_CHANNEL_CONFIGURATION,
                                          tarnwick::logging::TARNWICK_LOG_LEVEL_ERROR)
        << "The client configuration could not be loaded; this Tarnwick client is not "
           "configured. Error: "
        << reason;
  } catch (...) {
    // Nothing is left to report with; the library stays unconfigured.
  }
}

class LoadTimeConfiguration {
 public:
  LoadTimeConfiguration() noexcept {
    try {
      tarnwick::connection::ConnectionManager::GetInstance();
      ConfigurationManager::GetInstance();
      ConfigurationManager::Reset();
    } catch (const std::exception& error) {
      ReportLoadTimeFailure(error.what());
    } catch (...) {
      ReportLoadTimeFailure("unknown error");
    }
  }
};

const LoadTimeConfiguration load_time_configuration;

}  // namespace
}  // namespace tarnwick::configuration
