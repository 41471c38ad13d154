/*
 * Turns status codes above zero into exceptions and supplies ready-made statuses that pair a code
 * with its text from get_status_description.
 */
#include "tarnwick/transaction_status.h"

#include "tarnwick/exceptions.h"

namespace tarnwick::transaction {

using exceptions::AuthenticationError;
using exceptions::ConnectionError;
using exceptions::Exception;
using exceptions::TransactionError;
using exceptions::TransactionStatusError;
using exceptions::TransactionTypeError;

void TransactionStatus::ThrowExceptionIfError(StatusCode code, const std::string& description) {
  // Has to precede the switch, whose default would otherwise throw for codes that are not errors.
  if (code <= 0) {
    return;
  }
  switch (code) {
    case StatusCode::CONNECTION_ERROR:
      throw ConnectionError(description);
    case StatusCode::AUTHENTICATION_ERROR:
      throw AuthenticationError(description);
    case StatusCode::TRANSACTION_ERROR:
      throw TransactionError(description);
    case StatusCode::TRANSACTION_STATUS_ERROR:
      throw TransactionStatusError(description);
    case StatusCode::TRANSACTION_TYPE_ERROR:
      throw TransactionTypeError(description);
    default:
      // The types above are given just the text, this one also the number: code 4
      // (DEADLINE_EXCEEDED) has no case and ends up here as Exception(4, description).
      throw Exception(code, description);
  }
}

// NAME serves as both method and enumerator, so the two must be spelled alike. The status is built
// at the first call and shared by later ones, which keeps it independent of the initialisation
// order of statics in other files.
#define TARNWICK_PREDEFINED_STATUS(NAME)                                             \
  const TransactionStatus& TransactionStatus::NAME() {                               \
    static const TransactionStatus status(StatusCode::NAME,                          \
                                          get_status_description(StatusCode::NAME)); \
    return status;                                                                   \
  }

TARNWICK_PREDEFINED_STATUS(INITIAL)
TARNWICK_PREDEFINED_STATUS(GO_ON)
TARNWICK_PREDEFINED_STATUS(READY)
TARNWICK_PREDEFINED_STATUS(EXECUTING)
TARNWICK_PREDEFINED_STATUS(SUCCESS)
TARNWICK_PREDEFINED_STATUS(CANCELLED)
TARNWICK_PREDEFINED_STATUS(CONNECTION_ERROR)
TARNWICK_PREDEFINED_STATUS(FILE_UPLOAD_ERROR)
TARNWICK_PREDEFINED_STATUS(SPOILED)

#undef TARNWICK_PREDEFINED_STATUS

TransactionStatus TransactionStatus::GENERIC_ERROR(const std::string& details) {
  // Returned by value, since the text differs with `details`.
  return TransactionStatus(
      StatusCode::GENERIC_ERROR,
      get_status_description(StatusCode::GENERIC_ERROR) + "Original error: " + details);
}

}  // namespace tarnwick::transaction
