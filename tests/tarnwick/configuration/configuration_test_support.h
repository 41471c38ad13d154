#ifndef TARNWICK_TESTS_CONFIGURATION_CONFIGURATION_TEST_SUPPORT_H_
#define TARNWICK_TESTS_CONFIGURATION_CONFIGURATION_TEST_SUPPORT_H_

// Helpers shared by the configuration tests: classifying the error an
// operation raises, and a fixture that starts from an unconfigured manager
// and loads small configuration files written into a temporary directory.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <boost/system/system_error.hpp>
#include <filesystem>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "support/temp_dir.h"
#include "tarnwick/configuration_manager.h"
#include "tarnwick/exceptions.h"

namespace tarnwick::testing {

// What an operation raised, by the classes that the failure table names.
enum class Raised {
  NOTHING,
  CONFIGURATION_ERROR,             // tarnwick::exceptions::ConfigurationError
  CONNECTION_CONFIGURATION_ERROR,  // tarnwick::exceptions::ConnectionConfigurationError
  OUT_OF_RANGE,                    // missing key (std::out_of_range)
  INVALID_ARGUMENT,                // wrong JSON kind (std::invalid_argument)
  JSON_SYNTAX_ERROR,               // malformed JSON (boost::system::system_error)
  FILESYSTEM_ERROR,                // std::filesystem::filesystem_error
  OTHER,
};

inline std::ostream& operator<<(std::ostream& out, Raised raised) {
  static const char* const names[] = {"NOTHING",
                                      "CONFIGURATION_ERROR",
                                      "CONNECTION_CONFIGURATION_ERROR",
                                      "OUT_OF_RANGE",
                                      "INVALID_ARGUMENT",
                                      "JSON_SYNTAX_ERROR",
                                      "FILESYSTEM_ERROR",
                                      "OTHER"};
  return out << names[static_cast<int>(raised)];
}

struct Outcome {
  Raised raised = Raised::NOTHING;
  std::string message;
  int code = 0;  // the status code of a tarnwick exception
};

// Runs `operation` and classifies what it throws.
inline Outcome Capture(const std::function<void()>& operation) {
  try {
    operation();
    return {};
  } catch (const exceptions::ConfigurationError& error) {
    return {Raised::CONFIGURATION_ERROR, error.what(), error.GetCode()};
  } catch (const exceptions::ConnectionConfigurationError& error) {
    return {Raised::CONNECTION_CONFIGURATION_ERROR, error.what(), error.GetCode()};
  } catch (const exceptions::Exception& error) {
    return {Raised::OTHER, error.what(), error.GetCode()};
  } catch (const std::out_of_range& error) {
    return {Raised::OUT_OF_RANGE, error.what()};
  } catch (const std::invalid_argument& error) {
    return {Raised::INVALID_ARGUMENT, error.what()};
  } catch (const std::filesystem::filesystem_error& error) {
    return {Raised::FILESYSTEM_ERROR, error.what()};
  } catch (const boost::system::system_error& error) {
    return {Raised::JSON_SYNTAX_ERROR, error.what()};
  } catch (const std::exception& error) {
    return {Raised::OTHER, error.what()};
  }
}

// Checks the class and, when `message` is not null, the exact text; the
// status code of the two configuration exceptions is checked as well.
inline void ExpectOutcome(const Outcome& outcome, Raised raised, const char* message) {
  EXPECT_EQ(outcome.raised, raised) << outcome.message;
  if (message != nullptr) {
    EXPECT_EQ(outcome.message, message);
  }
  if (raised == Raised::CONFIGURATION_ERROR) {
    EXPECT_EQ(outcome.code, 23);
  }
  if (raised == Raised::CONNECTION_CONFIGURATION_ERROR) {
    EXPECT_EQ(outcome.code, 24);
  }
}

inline boost::json::object ParseObject(const std::string& text) {
  return boost::json::parse(text).as_object();
}

// Every test starts and ends unconfigured, whatever the test program found
// while it was loaded: state of the process-wide managers never leaks from
// one test into the next.
class ConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override { configuration::ConfigurationManager::Clear(); }
  void TearDown() override { configuration::ConfigurationManager::Clear(); }

  // Writes `content` as a configuration file and loads it.
  void Load(const std::string& content) {
    const auto path = directory_ / "client.json";
    WriteFile(path, content);
    configuration::ConfigurationManager::LoadSingleJSONConfiguration(path);
  }

  const std::filesystem::path& directory() const { return directory_.path(); }

 private:
  TempDir directory_;
};

}  // namespace tarnwick::testing

#endif  // TARNWICK_TESTS_CONFIGURATION_CONFIGURATION_TEST_SUPPORT_H_
