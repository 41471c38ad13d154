#ifndef TARNWICK_TRANSACTION_TRANSFER_FAILURE_H_
#define TARNWICK_TRANSACTION_TRANSFER_FAILURE_H_

#include <stdexcept>

#include "tarnwick/transaction_status.h"

namespace tarnwick::transaction {

// Raised by a step of a file transmission handler that has found the
// transfer faulty (wrong size, wrong checksum): the handler's status becomes
// `status` instead of GENERIC_ERROR, and the call is cancelled.
class TransferFailure : public std::runtime_error {
 public:
  explicit TransferFailure(TransactionStatus status)
      : std::runtime_error(status.GetDescription()), status(std::move(status)) {}

  const TransactionStatus status;
};

}  // namespace tarnwick::transaction

#endif  // TARNWICK_TRANSACTION_TRANSFER_FAILURE_H_
