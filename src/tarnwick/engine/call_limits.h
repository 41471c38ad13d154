#ifndef TARNWICK_ENGINE_CALL_LIMITS_H_
#define TARNWICK_ENGINE_CALL_LIMITS_H_

// The texts and rules shared by the version call and transactions for
// deadlines, stalled transfers and repeated attempts.

#include <grpcpp/impl/channel_interface.h>
#include <grpcpp/support/status.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "tarnwick/call_settings.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction_status.h"

namespace tarnwick::engine {

using transaction::TransactionStatus;

// The deadline of one attempt of a call, on the steady clock, which alone
// decides whether it has passed; none for a call without a bound. gRPC is
// handed a point a little later (CallDeadlineFor), so that whichever clock
// notices the expiry first, the call's end is always seen as this
// deadline's expiry (and named by its step), never as gRPC's own code 4.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// None for a timeout of 0.
Deadline DeadlineAfter(std::chrono::milliseconds timeout);

// The point to set on the ClientContext of a call bounded by `deadline`.
std::chrono::system_clock::time_point CallDeadlineFor(
    std::chrono::steady_clock::time_point deadline);

// Whether `deadline` is set and has passed.
bool HasPassed(const Deadline& deadline);

// Whether a call bounded by `deadline` that ended with `outcome` ended
// because the deadline expired: an error once the deadline has passed,
// whatever the call's handler made of the expiry (a failed upload
// registration is an upload error, for one), and gRPC's own code 4 ("Deadline
// Exceeded") at any time. The server learns the deadline from the call and
// its gRPC ends the call by its own clock, which under load can run behind
// ours by more than the margin of CallDeadlineFor: that end is this
// deadline's expiry too. A code 4 with any other text that a server sends
// before the deadline stays the server's.
bool IsExpiry(const TransactionStatus& outcome, const Deadline& deadline);

// Whether `outcome` is the status a handler makes of gRPC's own code 4, the
// one part of IsExpiry that does not need the deadline: a handler that
// replaces failures with its own status keeps this one.
bool IsGrpcExpiry(const TransactionStatus& outcome);

// The same as IsExpiry for a call that ended with gRPC's `status`.
bool IsExpiry(const grpc::Status& status, const Deadline& deadline);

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

// The pause of `pause` before another attempt of a call over `channel`
// (null: a plain pause). A channel that is not connected is asked to connect
// at once, its reconnection back-off reset, and again every so often while
// the pause lasts; the pause ends as soon as it is connected. So the next
// attempt reaches a server that was down when the channel was made, or has
// come back, instead of failing with the channel's cached error.
// `wait_until` waits until the given point or a cancellation and says
// whether the call was cancelled; returns that.
bool PauseBeforeAttempt(
    grpc::ChannelInterface* channel, std::chrono::milliseconds pause,
    const std::function<bool(std::chrono::steady_clock::time_point)>& wait_until);

// The one loop of repeated attempts, of the version call and of a
// transaction's execution: runs `attempt` with the attempt's number (1
// first) until it returns no status. A returned status is the failure of an
// attempt that another may cure (the attempt decides, knowing the policy's
// maximum): it is logged, PauseBeforeAttempt pauses on `channel` with
// `wait_until` and the next attempt follows, unless the pause was
// cancelled. Returns the number of the last attempt made.
int RepeatAttempts(const configuration::RetryPolicy& policy, const std::string& what,
                   grpc::ChannelInterface* channel,
                   const std::function<std::optional<TransactionStatus>(int)>& attempt,
                   const std::function<bool(std::chrono::steady_clock::time_point)>& wait_until);

// `status` with " (attempts: <attempts>)" after its text.
TransactionStatus WithAttempts(const TransactionStatus& status, int attempts);

}  // namespace tarnwick::engine

#endif  // TARNWICK_ENGINE_CALL_LIMITS_H_
