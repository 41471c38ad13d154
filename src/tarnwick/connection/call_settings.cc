/*
 * Checks the timing settings of a connection and computes the pauses between repeated calls.
 * CallSettings::Validate covers its own durations and then the nested retry policy, throwing
 * ConnectionConfigurationError at the first violation. The back-off arithmetic relies on the
 * ranges that RetryPolicy::Validate enforces.
 */
#include "tarnwick/call_settings.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "tarnwick/exceptions.h"

namespace tarnwick::configuration {

namespace {

void RequireNonNegative(std::chrono::milliseconds duration, const char* name) {
  if (duration.count() < 0) {
    throw exceptions::ConnectionConfigurationError(std::string(name) + " must not be negative");
  }
}

}  // namespace

void RetryPolicy::Validate() const {
  if (max_attempts < 1) {
    throw exceptions::ConnectionConfigurationError("retry max_attempts must be at least 1");
  }
  RequireNonNegative(initial_backoff, "retry initial_backoff_ms");
  RequireNonNegative(max_backoff, "retry max_backoff_ms");
  if (initial_backoff > max_backoff) {
    throw exceptions::ConnectionConfigurationError(
        "retry initial_backoff_ms must not exceed max_backoff_ms");
  }
  // Written as negations so that NaN is refused as well.
  if (!(multiplier >= 1.0) || !std::isfinite(multiplier)) {
    throw exceptions::ConnectionConfigurationError(
        "retry multiplier must be a number of at least 1");
  }
  // The upper bound of 1 keeps the factor in JitteredBackoff from going negative.
  if (!(jitter >= 0.0 && jitter <= 1.0)) {
    throw exceptions::ConnectionConfigurationError("retry jitter must be a number from 0 to 1");
  }
}

// The pause before the given attempt, counted from 1, so attempt 2 waits initial_backoff. With 100
// ms, multiplier 2 and a maximum of 1000 ms, attempts 2 to 6 wait 100, 200, 400, 800 and 1000 ms.
std::chrono::milliseconds RetryPolicy::Backoff(int attempt) const {
  double pause = static_cast<double>(initial_backoff.count());
  const double limit = static_cast<double>(max_backoff.count());
  // Stopping at the limit keeps the product from growing without bound for high attempt numbers.
  for (int n = 2; n < attempt && pause < limit; ++n) {
    pause *= multiplier;
  }
  return std::chrono::milliseconds(static_cast<long long>(std::min(pause, limit)));
}

std::chrono::milliseconds RetryPolicy::JitteredBackoff(int attempt) const {
  const double pause = static_cast<double>(Backoff(attempt).count());
  if (jitter <= 0.0 || pause <= 0.0) {
    return Backoff(attempt);
  }
  // One generator per thread, so concurrent callers need no lock.
  thread_local std::mt19937 generator(std::random_device{}());
  std::uniform_real_distribution<double> factor(1.0 - jitter, 1.0 + jitter);
  return std::chrono::milliseconds(static_cast<long long>(std::llround(pause * factor(generator))));
}

void CallSettings::Validate() const {
  RequireNonNegative(timeout, "timeout_ms");
  RequireNonNegative(stall_timeout, "stall_timeout_ms");
  RequireNonNegative(initial_reconnect_backoff, "initial_reconnect_backoff_ms");
  RequireNonNegative(max_reconnect_backoff, "max_reconnect_backoff_ms");
  RequireNonNegative(min_reconnect_backoff, "min_reconnect_backoff_ms");
  RequireNonNegative(keepalive_time, "keepalive_time_ms");
  RequireNonNegative(keepalive_timeout, "keepalive_timeout_ms");
  // A maximum of 0 leaves gRPC's default and is not compared: initial 500 with maximum 0 passes,
  // 500 with 200 is refused.
  if (max_reconnect_backoff.count() > 0 && max_reconnect_backoff < initial_reconnect_backoff) {
    throw exceptions::ConnectionConfigurationError(
        "max_reconnect_backoff_ms must not be below initial_reconnect_backoff_ms");
  }
  if (keepalive_time.count() > 0 && keepalive_timeout.count() == 0) {
    throw exceptions::ConnectionConfigurationError(
        "keepalive_timeout_ms must be positive when keepalive is on");
  }
  retry.Validate();
}

}  // namespace tarnwick::configuration
