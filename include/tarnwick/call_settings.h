#ifndef TARNWICK_CALL_SETTINGS_H_
#define TARNWICK_CALL_SETTINGS_H_

#include <chrono>

#include "tarnwick/export.h"

namespace tarnwick::configuration {

// Automatic repetition of calls that are safe to repeat: the version call
// and transactions that only read (retrievals, queries, counts and
// downloads). Writes (insertions, updates, deletions, uploads) are never
// repeated. A call is repeated when it failed with UNAVAILABLE (14) before
// any response data arrived, or with CANCELLED (1) that the caller did not
// ask for (gRPC's code for a call that a stopping server dropped), and, when
// `retry_deadline_exceeded` is set, when its deadline expired before any
// response data arrived; each attempt has the full timeout of its own.
//
// The pause before attempt n + 1 is initial_backoff * multiplier^(n - 1),
// at most max_backoff, varied at random by up to `jitter` (a fraction) in
// either direction. Each repetition is logged at info level; the final
// status is the last attempt's, its text ends with the number of attempts.
struct TARNWICK_EXPORT RetryPolicy {
  // 1 (the default): every call is made once.
  int max_attempts = 1;
  std::chrono::milliseconds initial_backoff{100};
  std::chrono::milliseconds max_backoff{1000};
  double multiplier = 2.0;
  double jitter = 0.2;
  bool retry_deadline_exceeded = false;

  bool Enabled() const { return max_attempts > 1; }
  // Throws exceptions::ConnectionConfigurationError (24) unless max_attempts >= 1, both back-offs
  // >= 0 with initial_backoff <= max_backoff, multiplier >= 1 and jitter
  // from 0 to 1.
  void Validate() const;
  // The pause before attempt `attempt` (2 is the first repetition), without
  // jitter.
  std::chrono::milliseconds Backoff(int attempt) const;
  // Backoff(attempt) with the jitter applied.
  std::chrono::milliseconds JitteredBackoff(int attempt) const;
};

// How a connection's calls are bounded and how its channel behaves. Every
// duration of 0 means "none" (no bound, gRPC's default).
struct TARNWICK_EXPORT CallSettings {
  // Deadline of every execution of a transaction (upload registration,
  // uploads, the transaction call and downloads together) and of the
  // version call. Expiry ends it with DEADLINE_EXCEEDED (4).
  std::chrono::milliseconds timeout{0};
  // A file transfer that moves no byte for this long ends with
  // DEADLINE_EXCEEDED (4).
  std::chrono::milliseconds stall_timeout{0};
  // gRPC's reconnection back-off of the channel: the first pause after a
  // failed connection attempt and the longest one, so that a server that
  // comes back is reached again within about `max_reconnect_backoff`.
  std::chrono::milliseconds initial_reconnect_backoff{100};
  std::chrono::milliseconds max_reconnect_backoff{1000};
  // The time a connection attempt is given at least (gRPC's
  // GRPC_ARG_MIN_RECONNECT_BACKOFF_MS); 0: gRPC's default (20 s).
  std::chrono::milliseconds min_reconnect_backoff{0};
  // Keepalive pings: sent after `keepalive_time` without activity, also
  // while no call is running; the connection is given up when a ping is not
  // answered within `keepalive_timeout`. 0 (the default): no pings. Servers
  // refuse pings more frequent than they allow (often every 5 minutes).
  std::chrono::milliseconds keepalive_time{0};
  std::chrono::milliseconds keepalive_timeout{20000};
  RetryPolicy retry;

  // Throws exceptions::ConnectionConfigurationError (24) for a negative duration, a maximum
  // reconnection back-off below the initial one, a keepalive timeout of 0
  // with pings on, or an invalid retry policy.
  void Validate() const;
};

}  // namespace tarnwick::configuration

#endif  // TARNWICK_CALL_SETTINGS_H_
