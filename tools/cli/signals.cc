#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

#include "cli.h"

namespace tarnwick::cli {

namespace {

sigset_t Watched() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

int saved_stderr = -1;

// Runs before any initialiser of a shared library. The signals are blocked
// so that every thread inherits the mask (the library starts none while it
// is loaded, gRPC's come later). The library configures itself while it is
// loaded and reports a failure there as a console log line; the tool
// configures it again when a command needs it (so --help reads nothing),
// with its own reports, so standard error points to /dev/null meanwhile.
void BeforeTheLibrary(int, char**, char**) {
  const sigset_t set = Watched();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  saved_stderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved_stderr >= 0 && null >= 0) {
    dup2(null, STDERR_FILENO);
  }
  close(null);
}
__attribute__((section(".preinit_array"),
               used)) void (*const before_the_library)(int, char**, char**) = BeforeTheLibrary;

// Never destroyed: the watcher may use it while the process exits.
struct State {
  std::atomic<int> signal{0};
  std::mutex cancel_mutex;  // guards `cancel`, held while it runs
  std::function<void()> cancel;
  std::mutex cleanup_mutex;  // guards the members below
  std::map<int, std::function<void()>> cleanups;
  int next_cleanup = 1;
};
State& state = *new State;

void Watch() {
  const sigset_t set = Watched();
  int first = 0;
  while (sigwait(&set, &first) != 0) {
  }
  state.signal = first;
  bool running = false;
  {
    std::lock_guard<std::mutex> lock(state.cancel_mutex);
    running = static_cast<bool>(state.cancel);
  }
  if (running) {
    // Cancel returns once the execution has ended, which may take a moment:
    // meanwhile a second signal is taken here.
    std::thread([] {
      std::lock_guard<std::mutex> lock(state.cancel_mutex);
      if (state.cancel) {
        state.cancel();
      }
    }).detach();
    const timespec grace{0, 900 * 1000 * 1000};
    while (sigtimedwait(&set, nullptr, &grace) < 0 && errno == EINTR) {
    }
  }
  ExitInterrupted();
}

}  // namespace

void WatchSignals() {
  if (saved_stderr >= 0) {
    dup2(saved_stderr, STDERR_FILENO);
    close(saved_stderr);
  }
  std::thread(Watch).detach();
}

int Interruption() { return state.signal; }

int AddCleanup(std::function<void()> cleanup) {
  std::lock_guard<std::mutex> lock(state.cleanup_mutex);
  state.cleanups[state.next_cleanup] = std::move(cleanup);
  return state.next_cleanup++;
}

void RemoveCleanup(int id) {
  std::lock_guard<std::mutex> lock(state.cleanup_mutex);
  state.cleanups.erase(id);
}

void ExitInterrupted() {
  {
    std::lock_guard<std::mutex> lock(state.cleanup_mutex);
    for (auto& [id, cleanup] : state.cleanups) {
      cleanup();
    }
    state.cleanups.clear();
  }
  std::fflush(stdout);
  const int signal = state.signal;
  std::fprintf(stderr, "tarnwick-cli: interrupted by %s\n",
               signal == SIGTERM ? "SIGTERM" : "SIGINT");
  _exit(128 + signal);
}

Cancellable::Cancellable(const std::function<StatusCode()>& start, std::function<void()> cancel) {
  std::lock_guard<std::mutex> lock(state.cancel_mutex);
  if (state.signal != 0) {
    started_ = StatusCode::CANCELLED;
    return;
  }
  started_ = start();
  if (started_ == StatusCode::EXECUTING) {
    state.cancel = std::move(cancel);
  }
}

Cancellable::~Cancellable() {
  std::lock_guard<std::mutex> lock(state.cancel_mutex);
  state.cancel = nullptr;
}

}  // namespace tarnwick::cli
