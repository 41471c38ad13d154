// C functions that route the library's log records into the program's own
// logging.
#include <string>

#include "ctarnwick.h"
#include "ctarnwick/common.h"
#include "tarnwick/configuration_manager.h"
#include "tarnwick/logging.h"
#include "tarnwick/logging_configuration.h"

using tarnwick::ctarnwick::Call;
using tarnwick::ctarnwick::Guard;

extern "C" {

int tarnwick_logging_add_callback(tarnwick_logging_callback callback, void* user_data, int level,
                                  int* out) {
  return Guard(
      "int tarnwick_logging_add_callback(tarnwick_logging_callback callback, void *user_data, "
      "int level, int *out)",
      [&](const Call& call) {
        call.Require(callback, "callback");
        call.Require(out, "out");
        *out = tarnwick::logging::add_log_callback(
            [callback, user_data](int record_level, const std::string& channel,
                                  const std::string& message) {
              callback(record_level, channel.c_str(), message.c_str(), user_data);
            },
            level);
        return 0;
      });
}

int tarnwick_logging_remove_callback(int id) {
  return Guard("int tarnwick_logging_remove_callback(int id)", [&](const Call& call) {
    if (!tarnwick::logging::remove_log_callback(id)) {
      call.Reject("id", ("names no installed log callback (" + std::to_string(id) + ")").c_str());
    }
    return 0;
  });
}

int tarnwick_logging_remove_default_sinks(bool* out) {
  return Guard("int tarnwick_logging_remove_default_sinks(bool *out)", [&](const Call& call) {
    call.Require(out, "out");
    const bool from_file = tarnwick::configuration::ConfigurationManager::HasLoggingConfiguration();
    if (!from_file) {
      tarnwick::logging::initialize_logging(
          tarnwick::logging::LoggingConfiguration(tarnwick::logging::TARNWICK_LOG_LEVEL_OFF));
    }
    *out = !from_file;
    return 0;
  });
}

}  // extern "C"
