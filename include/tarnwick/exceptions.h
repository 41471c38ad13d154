#ifndef TARNWICK_EXCEPTIONS_H_
#define TARNWICK_EXCEPTIONS_H_

#include <stdexcept>
#include <string>

#include "tarnwick/export.h"
#include "tarnwick/status_code.h"

namespace tarnwick::exceptions {

// Base of every exception the library throws for a status code. `what`
// returns the message; `GetCode` the code.
class TARNWICK_EXPORT Exception : public std::runtime_error {
 public:
  Exception(StatusCode code, const std::string& what_arg)
      : std::runtime_error(what_arg), code_(code) {}
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;
  ~Exception() override = default;

  StatusCode GetCode() const noexcept { return code_; }

 private:
  StatusCode code_;
};

// No connection to the server could be made (14).
class TARNWICK_EXPORT ConnectionError : public Exception {
 public:
  explicit ConnectionError(const std::string& what_arg)
      : Exception(StatusCode::CONNECTION_ERROR, what_arg) {}
};

// The server refused the credentials (16).
class TARNWICK_EXPORT AuthenticationError : public Exception {
 public:
  explicit AuthenticationError(const std::string& what_arg)
      : Exception(StatusCode::AUTHENTICATION_ERROR, what_arg) {}
};

// The transaction ended with errors attached by the server (22).
class TARNWICK_EXPORT TransactionError : public Exception {
 public:
  explicit TransactionError(const std::string& what_arg)
      : Exception(StatusCode::TRANSACTION_ERROR, what_arg) {}
};

// The configuration manager could not be configured (23).
class TARNWICK_EXPORT ConfigurationError : public Exception {
 public:
  explicit ConfigurationError(const std::string& what_arg)
      : Exception(StatusCode::CONFIGURATION_ERROR, what_arg) {}
};

// No connection of the given name, or a faulty connection entry (24).
class TARNWICK_EXPORT ConnectionConfigurationError : public Exception {
 public:
  explicit ConnectionConfigurationError(const std::string& what_arg)
      : Exception(StatusCode::CONNECTION_CONFIGURATION_ERROR, what_arg) {}
};

// The transaction is in the wrong state for the attempted action (25).
class TARNWICK_EXPORT TransactionStatusError : public Exception {
 public:
  explicit TransactionStatusError(const std::string& what_arg)
      : Exception(StatusCode::TRANSACTION_STATUS_ERROR, what_arg) {}
};

// The transaction's type does not allow the attempted action (26).
class TARNWICK_EXPORT TransactionTypeError : public Exception {
 public:
  explicit TransactionTypeError(const std::string& what_arg)
      : Exception(StatusCode::TRANSACTION_TYPE_ERROR, what_arg) {}
};

}  // namespace tarnwick::exceptions

#endif  // TARNWICK_EXCEPTIONS_H_
