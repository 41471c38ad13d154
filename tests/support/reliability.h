#ifndef TARNWICK_TESTS_SUPPORT_RELIABILITY_H_
#define TARNWICK_TESTS_SUPPORT_RELIABILITY_H_

// Helpers of the fault, race and load tests: the sanitizer a test program
// was built with (to scale iteration counts so that every test stays well
// inside CI's time), bounded waiting, and the peak resident memory.

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define TARNWICK_TEST_ASAN 1
#elif defined(__SANITIZE_THREAD__)
#define TARNWICK_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNWICK_TEST_ASAN 1
#elif __has_feature(thread_sanitizer)
#define TARNWICK_TEST_TSAN 1
#endif
#endif

namespace tarnwick::testing {

enum class Sanitizer { kNone, kAddress, kThread };

constexpr Sanitizer kSanitizer =
#if defined(TARNWICK_TEST_ASAN)
    Sanitizer::kAddress;
#elif defined(TARNWICK_TEST_TSAN)
    Sanitizer::kThread;
#else
    Sanitizer::kNone;
#endif

constexpr const char* SanitizerName() {
  return kSanitizer == Sanitizer::kAddress  ? "address"
         : kSanitizer == Sanitizer::kThread ? "thread"
                                            : "none";
}

// The count for the sanitizer this program was built with.
constexpr int Scaled(int plain, int address, int thread) {
  return kSanitizer == Sanitizer::kAddress  ? address
         : kSanitizer == Sanitizer::kThread ? thread
                                            : plain;
}

// The bound of a wait for something that must happen soon: generous, so
// that only a hang exceeds it, also under the sanitizers.
constexpr std::chrono::seconds kWaitBound{30};

// Polls `condition` every few milliseconds until it holds (true) or
// `timeout` has passed (false). A bound for waiting on something that must
// happen, never a measure of speed.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The peak resident set size of this process so far, in KiB.
inline std::int64_t PeakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Ends the process with a message when a long-running test makes no
// progress for `limit`: a hang shows as a named failure instead of the test
// runner's time-out. Call Progress() after every step.
class Watchdog {
 public:
  Watchdog(std::string what, std::chrono::seconds limit)
      : what_(std::move(what)), limit_(limit), thread_([this] { Watch(); }) {}
  ~Watchdog() {
    done_ = true;
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  void Progress(int step) { step_ = step; }

 private:
  void Watch() {
    int seen = step_;
    auto since = std::chrono::steady_clock::now();
    while (!done_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (step_ != seen) {
        seen = step_;
        since = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - since > limit_) {
        std::fprintf(stderr, "%s: no progress for %lld s after step %d: hung\n", what_.c_str(),
                     static_cast<long long>(limit_.count()), seen);
        std::abort();
      }
    }
  }

  const std::string what_;
  const std::chrono::seconds limit_;
  std::atomic<int> step_{0};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace tarnwick::testing

#endif  // TARNWICK_TESTS_SUPPORT_RELIABILITY_H_
