#ifndef TARNWICK_ENGINE_CALL_FAILURE_STATUS_H_
#define TARNWICK_ENGINE_CALL_FAILURE_STATUS_H_

#include <grpcpp/support/status.h>

#include <string>

#include "tarnwick/status_code.h"
#include "tarnwick/transaction_status.h"

namespace tarnwick::engine {

using transaction::TransactionStatus;

// What a reader needs to know beyond gRPC's message: for an answer over the
// connection's receive limit ("Received message larger than max (N vs. M)"),
// which limit it was and how to raise it; empty for every other status.
inline std::string receive_limit_explanation(const grpc::Status& status) {
  if (status.error_code() != grpc::StatusCode::RESOURCE_EXHAUSTED ||
      status.error_message().find("Received message larger than max") == std::string::npos) {
    return "";
  }
  return " The server's answer is larger than the connection's receive limit (the second "
         "number, in bytes); raise \"max_receive_message_size\" in the connection's entry of the "
         "client configuration file, or call ConnectionConfiguration::SetMaxReceiveMessageSize "
         "before the connection is made.";
}

// The status of a call that ended with the failed gRPC status `status`: the
// gRPC code with the code's description, " Original message: " and gRPC's
// message (and, for an answer over the receive limit, the explanation
// above).
inline TransactionStatus call_failure_status(const grpc::Status& status) {
  const int code = static_cast<int>(status.error_code());
  return TransactionStatus(static_cast<StatusCode>(code),
                           get_status_description(code) + " Original message: " +
                               status.error_message() + receive_limit_explanation(status));
}

}  // namespace tarnwick::engine

#endif  // TARNWICK_ENGINE_CALL_FAILURE_STATUS_H_
