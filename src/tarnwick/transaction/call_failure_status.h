#ifndef TARNWICK_TRANSACTION_CALL_FAILURE_STATUS_H_
#define TARNWICK_TRANSACTION_CALL_FAILURE_STATUS_H_

#include <grpcpp/support/status.h>

#include <string>

#include "tarnwick/status_code.h"
#include "tarnwick/transaction_status.h"

namespace tarnwick::transaction {

// The status of a call that ended with the failed gRPC status `status`: the
// gRPC code with the code's description, " Original message: " and gRPC's
// message.
inline TransactionStatus call_failure_status(const grpc::Status& status) {
  const int code = static_cast<int>(status.error_code());
  return TransactionStatus(
      static_cast<StatusCode>(code),
      get_status_description(code) + " Original message: " + status.error_message());
}

}  // namespace tarnwick::transaction

#endif  // TARNWICK_TRANSACTION_CALL_FAILURE_STATUS_H_
