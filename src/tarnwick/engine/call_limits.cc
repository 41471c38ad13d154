#include "tarnwick/engine/call_limits.h"

#include <grpcpp/channel.h>

#include <algorithm>
#include <cstdint>

#include "tarnwick/logging.h"

namespace tarnwick::engine {

using logging::LoggerOutputStream;
using logging::TARNWICK_LOG_CHANNEL_TRANSACTION;
using logging::TARNWICK_LOG_LEVEL_INFO;

namespace {

TransactionStatus DeadlineExceeded(const std::string& text) {
  return TransactionStatus(
      StatusCode::DEADLINE_EXCEEDED,
      get_status_description(StatusCode::DEADLINE_EXCEEDED) + " Original error: " + text);
}

// How much later than the deadline gRPC ends the call: more than gRPC's
// rounding of deadlines to milliseconds and the conversion between the
// system clock and its own.
constexpr std::chrono::milliseconds kCallDeadlineMargin{25};

// The message with which gRPC ends a call at its deadline, on the client and
// on the server alike.
const char* const kGrpcExpiryMessage = "Deadline Exceeded";

// How often a pause asks a channel that is not connected to connect.
constexpr std::chrono::milliseconds kReconnectInterval{100};

// Asks `channel` to connect now; whether it is connected.
bool Connect(grpc::ChannelInterface* channel) {
  if (channel->GetState(false) == GRPC_CHANNEL_READY) {
    return true;
  }
  // Without the reset a channel in TRANSIENT_FAILURE waits out its own
  // back-off, which outlasts the attempts of a short policy.
  if (auto* concrete = dynamic_cast<grpc::Channel*>(channel)) {
    grpc::experimental::ChannelResetConnectionBackoff(concrete);
  }
  return channel->GetState(true) == GRPC_CHANNEL_READY;
}

}  // namespace

Deadline DeadlineAfter(std::chrono::milliseconds timeout) {
  if (timeout.count() <= 0) {
    return std::nullopt;
  }
  return std::chrono::steady_clock::now() + timeout;
}

std::chrono::system_clock::time_point CallDeadlineFor(
    std::chrono::steady_clock::time_point deadline) {
  const auto remaining = std::chrono::duration_cast<std::chrono::system_clock::duration>(
      deadline - std::chrono::steady_clock::now());
  return std::chrono::system_clock::now() + remaining + kCallDeadlineMargin;
}

bool HasPassed(const Deadline& deadline) {
  return deadline && std::chrono::steady_clock::now() >= *deadline;
}

bool IsGrpcExpiry(const TransactionStatus& outcome) {
  // The text call_failure_status makes of gRPC's own expiry.
  static const std::string kOwnExpiry = get_status_description(StatusCode::DEADLINE_EXCEEDED) +
                                        " Original message: " + kGrpcExpiryMessage;
  return outcome.GetCode() == StatusCode::DEADLINE_EXCEEDED &&
         outcome.GetDescription() == kOwnExpiry;
}

bool IsExpiry(const TransactionStatus& outcome, const Deadline& deadline) {
  return deadline && outcome.IsError() && (HasPassed(deadline) || IsGrpcExpiry(outcome));
}

bool IsExpiry(const grpc::Status& status, const Deadline& deadline) {
  if (!deadline || status.ok()) {
    return false;
  }
  return HasPassed(deadline) || (status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED &&
                                 status.error_message() == kGrpcExpiryMessage);
}

TransactionStatus TimeoutStatus(const std::string& step, std::chrono::milliseconds timeout) {
  return DeadlineExceeded("The " + step + " did not complete within the timeout of " +
                          std::to_string(timeout.count()) + " ms.");
}

TransactionStatus StallStatus(const std::string& transfer,
                              std::chrono::milliseconds stall_timeout) {
  return DeadlineExceeded("The " + transfer + " moved no byte for " +
                          std::to_string(stall_timeout.count()) + " ms (stalled).");
}

bool IsRepeatable(const configuration::RetryPolicy& policy, StatusCode code) {
  return code == StatusCode::CONNECTION_ERROR || code == StatusCode::CANCELLED ||
         (code == StatusCode::DEADLINE_EXCEEDED && policy.retry_deadline_exceeded);
}

void LogRepetition(const std::string& what, int attempt, int max_attempts,
                   std::chrono::milliseconds pause, const TransactionStatus& previous) {
  LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_INFO)
      << "Attempt " << attempt << " of " << max_attempts << " of the " << what << " in "
      << static_cast<std::int64_t>(pause.count()) << " ms; attempt " << attempt - 1
      << " ended with code " << static_cast<int>(previous.GetCode()) << ": "
      << previous.GetDescription();
}

bool PauseBeforeAttempt(
    grpc::ChannelInterface* channel, std::chrono::milliseconds pause,
    const std::function<bool(std::chrono::steady_clock::time_point)>& wait_until) {
  const auto end = std::chrono::steady_clock::now() + pause;
  if (channel == nullptr || channel->GetState(false) == GRPC_CHANNEL_READY) {
    // The server itself refused the call: the full pause.
    return wait_until(end);
  }
  while (!Connect(channel)) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) {
      return false;
    }
    if (wait_until(std::min(end, now + kReconnectInterval))) {
      return true;
    }
  }
  return false;
}

int RepeatAttempts(const configuration::RetryPolicy& policy, const std::string& what,
                   grpc::ChannelInterface* channel,
                   const std::function<std::optional<TransactionStatus>(int)>& attempt,
                   const std::function<bool(std::chrono::steady_clock::time_point)>& wait_until) {
  for (int number = 1;; ++number) {
    const std::optional<TransactionStatus> repeat_after = attempt(number);
    if (!repeat_after) {
      return number;
    }
    const std::chrono::milliseconds pause = policy.JitteredBackoff(number + 1);
    LogRepetition(what, number + 1, policy.max_attempts, pause, *repeat_after);
    if (PauseBeforeAttempt(channel, pause, wait_until)) {
      return number;
    }
  }
}

TransactionStatus WithAttempts(const TransactionStatus& status, int attempts) {
  return TransactionStatus(
      status.GetCode(), status.GetDescription() + " (attempts: " + std::to_string(attempts) + ")");
}

}  // namespace tarnwick::engine
