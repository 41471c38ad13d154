#ifndef TARNWICK_CONFIGURATION_MALFORMED_CONFIGURATION_ERROR_H_
#define TARNWICK_CONFIGURATION_MALFORMED_CONFIGURATION_ERROR_H_

#include <string>

#include "tarnwick/exceptions.h"
#include "tarnwick/export.h"

namespace tarnwick::configuration {

// A malformed value of the client configuration file. A ConfigurationError
// for C++ callers; the C interface returns its code instead of
// GENERIC_ERROR. Both classes are exported although their header is
// private: libctarnwick catches them by type.
class TARNWICK_EXPORT MalformedConfigurationError : public exceptions::ConfigurationError {
 public:
  explicit MalformedConfigurationError(const std::string& what_arg);
  ~MalformedConfigurationError() override;
};

// The form of MalformedConfigurationError that the connection manager
// raises for a connection requested by name (24, with the manager's
// "Error with the connection named ..." prefix).
class TARNWICK_EXPORT MalformedConnectionError : public exceptions::ConnectionConfigurationError {
 public:
  explicit MalformedConnectionError(const std::string& what_arg);
  ~MalformedConnectionError() override;
};

}  // namespace tarnwick::configuration

#endif  // TARNWICK_CONFIGURATION_MALFORMED_CONFIGURATION_ERROR_H_
