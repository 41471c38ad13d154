#ifndef TARNWICK_TRANSACTION_STATUS_H_
#define TARNWICK_TRANSACTION_STATUS_H_

#include <string>
#include <utility>

#include "tarnwick/export.h"
#include "tarnwick/status_code.h"

namespace tarnwick::transaction {

// A status code with its description. A value type; not synchronised: an
// owner sharing one between threads guards it.
class TARNWICK_EXPORT TransactionStatus {
 public:
  TransactionStatus(StatusCode code, std::string description)
      : code_(code), description_(std::move(description)) {}

  StatusCode GetCode() const noexcept { return code_; }
  const std::string& GetDescription() const noexcept { return description_; }
  bool IsError() const noexcept { return tarnwick::IsError(code_); }
  bool IsTerminated() const noexcept { return tarnwick::IsTerminated(code_); }

  // Throws the exception matching an error code: ConnectionError (14),
  // AuthenticationError (16), TransactionError (22), TransactionStatusError
  // (25), TransactionTypeError (26), and Exception with the code for every
  // other code greater than 0. The exception's message is `description`.
  // Returns normally for codes 0 or less.
  static void ThrowExceptionIfError(StatusCode code, const std::string& description);
  void ThrowExceptionIfError() const { ThrowExceptionIfError(code_, description_); }

  // Process-wide statuses with exactly the code's description; created on
  // first use (thread-safe) and never changed.
  static const TransactionStatus& INITIAL();
  static const TransactionStatus& GO_ON();
  static const TransactionStatus& READY();
  static const TransactionStatus& EXECUTING();
  static const TransactionStatus& SUCCESS();
  static const TransactionStatus& CANCELLED();
  static const TransactionStatus& CONNECTION_ERROR();
  static const TransactionStatus& FILE_UPLOAD_ERROR();
  static const TransactionStatus& SPOILED();

  // Code 21 with the description of 21 directly followed by
  // "Original error: " and `details`.
  static TransactionStatus GENERIC_ERROR(const std::string& details);

 private:
  StatusCode code_;
  std::string description_;
};

}  // namespace tarnwick::transaction

#endif  // TARNWICK_TRANSACTION_STATUS_H_
