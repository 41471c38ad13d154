// Reports the state in which the library configured itself at load time.
//
// Prints to standard output one line
//   default: <host>            the host of the default connection's entry, or
//   default error: <text>      why there is none;
// with the argument "reset", then runs ConfigurationManager::Reset() and
// prints "reset: ok" or "reset error: <text>". Finally it writes one record
// at info and one at error level on the channel "probe" ("probe info
// record", "probe error record") and prints "done". Exits 0 whenever it
// reaches its end.

#include <cstring>
#include <exception>
#include <iostream>

#include "tarnwick/configuration_manager.h"
#include "tarnwick/logging.h"

namespace {

using tarnwick::configuration::ConfigurationManager;

void PrintDefault() {
  try {
    auto name = ConfigurationManager::GetDefaultConnectionName();
    std::cout << "default: " << ConfigurationManager::GetConnectionConfiguration(name)->GetHost()
              << std::endl;
  } catch (const std::exception& error) {
    std::cout << "default error: " << error.what() << std::endl;
  }
}

}  // namespace

int main(int argc, char** argv) {
  PrintDefault();
  if (argc > 1 && std::strcmp(argv[1], "reset") == 0) {
    try {
      ConfigurationManager::Reset();
      std::cout << "reset: ok" << std::endl;
    } catch (const std::exception& error) {
      std::cout << "reset error: " << error.what() << std::endl;
    }
  }
  tarnwick::logging::tarnwick_log_info("probe", "probe info record");
  tarnwick::logging::tarnwick_log_error("probe", "probe error record");
  std::cout << "done" << std::endl;
  return 0;
}
