// C functions for the call settings of connection configurations and
// transactions.
#include <chrono>
#include <cstdint>

#include "ctarnwick.h"
#include "ctarnwick/common.h"
#include "tarnwick/call_settings.h"
#include "tarnwick/connection_configuration.h"
#include "tarnwick/transaction.h"

using std::chrono::milliseconds;
using tarnwick::configuration::ConnectionConfiguration;
using tarnwick::configuration::RetryPolicy;
using tarnwick::ctarnwick::Call;
using tarnwick::ctarnwick::Guard;
using tarnwick::transaction::Transaction;

namespace {

// The policy that the C functions' arguments describe, for a connection
// configuration and a transaction alike.
RetryPolicy MakeRetryPolicy(int max_attempts, int64_t initial_backoff_ms, int64_t max_backoff_ms,
                            double multiplier, double jitter, bool retry_deadline_exceeded) {
  RetryPolicy policy;
  policy.max_attempts = max_attempts;
  policy.initial_backoff = milliseconds(initial_backoff_ms);
  policy.max_backoff = milliseconds(max_backoff_ms);
  policy.multiplier = multiplier;
  policy.jitter = jitter;
  policy.retry_deadline_exceeded = retry_deadline_exceeded;
  return policy;
}

}  // namespace

extern "C" {

// Lets C callers change timeouts, backoff, keepalive and retry behaviour on a connection
// configuration or a transaction they already hold. Each function unwraps the handle, turns plain
// millisecond counts into std::chrono::milliseconds and passes them to one setter of the wrapped
// C++ object. All of this runs inside Guard, so 0 means success and an exception from the
// unwrapping or the setter comes back as a status code. No number is range-checked here; zero,
// negative and huge values reach the setter as given.
int tarnwick_connection_configuration_set_timeout(
    tarnwick_connection_connection_configuration* configuration, int64_t timeout_ms) {
  return Guard(
      "int tarnwick_connection_configuration_set_timeout( "
      "tarnwick_connection_connection_configuration *configuration, int64_t timeout_ms)",
      [&](const Call& call) {
        call.Unwrap<ConnectionConfiguration>(configuration, "configuration")
            ->SetTimeout(milliseconds(timeout_ms));
        return 0;
      });
}

int tarnwick_connection_configuration_set_stall_timeout(
    tarnwick_connection_connection_configuration* configuration, int64_t stall_timeout_ms) {
  return Guard(
      "int tarnwick_connection_configuration_set_stall_timeout( "
      "tarnwick_connection_connection_configuration *configuration, int64_t stall_timeout_ms)",
      [&](const Call& call) {
        // Unwrap throws before the setter runs if the handle is null or wraps nothing, so a
        // rejected call changes no setting and returns GENERIC_ERROR.
        call.Unwrap<ConnectionConfiguration>(configuration, "configuration")
            ->SetStallTimeout(milliseconds(stall_timeout_ms));
        return 0;
      });
}

int tarnwick_connection_configuration_set_reconnect_backoff(
    tarnwick_connection_connection_configuration* configuration, int64_t initial_ms,
    int64_t max_ms) {
  return Guard(
      "int tarnwick_connection_configuration_set_reconnect_backoff( "
      "tarnwick_connection_connection_configuration *configuration, int64_t initial_ms, "
      "int64_t max_ms)",
      [&](const Call& call) {
        // Both values have the same type, so swapping them would still compile; the order is
        // initial, then maximum. Nothing here checks that the first is the smaller.
        call.Unwrap<ConnectionConfiguration>(configuration, "configuration")
            ->SetReconnectBackoff(milliseconds(initial_ms), milliseconds(max_ms));
        return 0;
      });
}

int tarnwick_connection_configuration_set_keepalive(
    tarnwick_connection_connection_configuration* configuration, int64_t time_ms,
    int64_t timeout_ms) {
  return Guard(
      "int tarnwick_connection_configuration_set_keepalive( "
      "tarnwick_connection_connection_configuration *configuration, int64_t time_ms, "
      "int64_t timeout_ms)",
      [&](const Call& call) {
        // The first value is the keepalive time and the second its timeout, again two equal types
        // that only their order tells apart.
        call.Unwrap<ConnectionConfiguration>(configuration, "configuration")
            ->SetKeepalive(milliseconds(time_ms), milliseconds(timeout_ms));
        return 0;
      });
}

int tarnwick_connection_configuration_set_retry(
    tarnwick_connection_connection_configuration* configuration, int max_attempts,
    int64_t initial_backoff_ms, int64_t max_backoff_ms, double multiplier, double jitter,
    bool retry_deadline_exceeded) {
  return Guard(
      "int tarnwick_connection_configuration_set_retry( "
      "tarnwick_connection_connection_configuration *configuration, int max_attempts, "
      "int64_t initial_backoff_ms, int64_t max_backoff_ms, double multiplier, double jitter, "
      "bool retry_deadline_exceeded)",
      [&](const Call& call) {
        ConnectionConfiguration* object =
            call.Unwrap<ConnectionConfiguration>(configuration, "configuration");
        object->SetRetryPolicy(MakeRetryPolicy(max_attempts, initial_backoff_ms, max_backoff_ms,
                                               multiplier, jitter, retry_deadline_exceeded));
        return 0;
      });
}

int tarnwick_transaction_set_timeout(tarnwick_transaction_transaction* transaction,
                                     int64_t timeout_ms) {
  // Call::FunctionName takes the text between the last space before the first parenthesis and that
  // parenthesis. Here the parenthesis is at index 36 and the space at 3, so 32 characters from
  // index 4 give the name used in error messages. Keep the name directly before the parenthesis.
  return Guard(
      "int tarnwick_transaction_set_timeout(tarnwick_transaction_transaction *transaction, "
      "int64_t timeout_ms)",
      [&](const Call& call) {
        // Unwrap casts from an untyped pointer, so Transaction must be the type the handle was
        // filled with; no runtime check catches a mismatch.
        call.Unwrap<Transaction>(transaction, "transaction")->SetTimeout(milliseconds(timeout_ms));
        return 0;
      });
}

int tarnwick_transaction_set_stall_timeout(tarnwick_transaction_transaction* transaction,
                                           int64_t stall_timeout_ms) {
  return Guard(
      "int tarnwick_transaction_set_stall_timeout(tarnwick_transaction_transaction "
      "*transaction, int64_t stall_timeout_ms)",
      [&](const Call& call) {
        call.Unwrap<Transaction>(transaction, "transaction")
            ->SetStallTimeout(milliseconds(stall_timeout_ms));
        return 0;
      });
}

int tarnwick_transaction_set_retry(tarnwick_transaction_transaction* transaction, int max_attempts,
                                   int64_t initial_backoff_ms, int64_t max_backoff_ms,
                                   double multiplier, double jitter, bool retry_deadline_exceeded) {
  return Guard(
      "int tarnwick_transaction_set_retry(tarnwick_transaction_transaction *transaction, "
      "int max_attempts, int64_t initial_backoff_ms, int64_t max_backoff_ms, double multiplier, "
      "double jitter, bool retry_deadline_exceeded)",
      [&](const Call& call) {
        Transaction* object = call.Unwrap<Transaction>(transaction, "transaction");
        object->SetRetryPolicy(MakeRetryPolicy(max_attempts, initial_backoff_ms, max_backoff_ms,
                                               multiplier, jitter, retry_deadline_exceeded));
        return 0;
      });
}

}  // extern "C"
