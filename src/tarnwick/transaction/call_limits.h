#ifndef TARNWICK_TRANSACTION_CALL_LIMITS_H_
#define TARNWICK_TRANSACTION_CALL_LIMITS_H_

// The texts and rules shared by the version call and transactions for
// deadlines, stalled transfers and repeated attempts.

#include <chrono>
#include <string>

#include "tarnwick/call_settings.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction_status.h"

namespace tarnwick::transaction {

// Code 4: "<description of 4> Original error: The <step> did not complete
// within the timeout of <N> ms."
TransactionStatus TimeoutStatus(const std::string& step, std::chrono::milliseconds timeout);

// Code 4: "<description of 4> Original error: The <transfer> moved no byte
// for <N> ms (stalled)."
TransactionStatus StallStatus(const std::string& transfer, std::chrono::milliseconds stall_timeout);

// Whether an attempt that ended with `code` before any response data arrived
// may be made again under `policy`: UNAVAILABLE and CANCELLED always,
// DEADLINE_EXCEEDED when the policy asks for it. CANCELLED reaches this
// question only when the client did not cancel: it is how gRPC reports a
// call that a stopping server dropped.
bool IsRepeatable(const configuration::RetryPolicy& policy, StatusCode code);

// Logs at info level that attempt `attempt` of `what` follows after `pause`
// because the previous one ended with `previous`.
void LogRepetition(const std::string& what, int attempt, int max_attempts,
                   std::chrono::milliseconds pause, const TransactionStatus& previous);

// `status` with " (attempts: <attempts>)" after its text.
TransactionStatus WithAttempts(const TransactionStatus& status, int attempts);

}  // namespace tarnwick::transaction

#endif  // TARNWICK_TRANSACTION_CALL_LIMITS_H_
