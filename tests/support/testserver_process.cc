/*
 * Runs the test server program as a child process with its output on a pipe, either in the
 * background until it reports its port, or to its end with its whole output collected. Both ways
 * start the child through the same fork helper and turn its wait status into an exit code alike. A
 * background child is driven by Start, then Signal as needed, then Wait. A positive pid marks a
 * child that has not been reaped, so Wait resets it and the destructor kills only what is left.
 */
#include "support/testserver_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace tarnwick::testing {

namespace {

struct Child {
  pid_t pid;
  int output_fd;
};

// Starts the program with stdout (and, if `merge_stderr`, stderr) on a pipe.
Child Spawn(const std::vector<std::string>& arguments, bool merge_stderr) {
  int fds[2];
  // Both pipe ends close on exec. The copies that dup2 makes on stdout and stderr do not inherit
  // the flag, so they alone stay open in the program.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // The argument array is built before fork, so the child allocates nothing between fork and exec.
  // The pointers refer into argv_storage, which must not change afterwards.
  std::vector<std::string> argv_storage;
  argv_storage.push_back(TestServerProgram());
  argv_storage.insert(argv_storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& argument : argv_storage) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    if (merge_stderr) {
      dup2(fds[1], STDERR_FILENO);
    }
    // The test runner may block signals; the child starts with none blocked.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stream buffers inherited
    // from the test runner.
    _exit(127);
  }
  // While the parent held a write end, reading would not reach end of file after the child's exit.
  close(fds[1]);
  return Child{pid, fds[0]};
}

int ExitCode(int status) {
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  // A child ended by SIGKILL (9) gives 137.
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

}  // namespace

std::string TestServerProgram() {
  return std::string(TARNWICK_BINARY_DIR) + "/testserver/tarnwick-testserver";
}

TestServerProcess::~TestServerProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (stdout_fd_ >= 0) {
    close(stdout_fd_);
  }
}

int TestServerProcess::Start(const std::vector<std::string>& arguments) {
  if (pid_ > 0) {
    throw std::logic_error("TestServerProcess already started");
  }
  Child child = Spawn(arguments, false);
  pid_ = child.pid;
  stdout_fd_ = child.output_fd;

  const std::string prefix = "listening on 127.0.0.1:";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string line;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd descriptor{stdout_fd_, POLLIN, 0};
    const int ready = left.count() > 0 ? poll(&descriptor, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      throw std::runtime_error("tarnwick-testserver printed no listening line in time: " + output_ +
                               line);
    }
    // Reading byte by byte consumes nothing after the newline of the listening line.
    char c;
    const ssize_t got = read(stdout_fd_, &c, 1);
    if (got <= 0) {
      throw std::runtime_error("tarnwick-testserver ended before listening: " + output_ + line);
    }
    if (c != '\n') {
      line.push_back(c);
      continue;
    }
    const std::string digits =
        line.substr(0, prefix.size()) == prefix ? line.substr(prefix.size()) : std::string();
    // At most five digits keep stoi within range; anything else is kept as ordinary output.
    if (!digits.empty() && digits.size() <= 5 &&
        digits.find_first_not_of("0123456789") == std::string::npos) {
      return std::stoi(digits);
    }
    output_ += line + "\n";
    line.clear();
  }
}

void TestServerProcess::Signal(int signal_number) {
  if (pid_ > 0) {
    kill(pid_, signal_number);
  }
}

int TestServerProcess::Wait() {
  if (pid_ <= 0) {
    throw std::logic_error("TestServerProcess not running");
  }
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) {
      pid_ = -1;
      throw std::runtime_error("waitpid failed");
    }
  }
  pid_ = -1;
  return ExitCode(status);
}

int RunTestServerProgram(const std::vector<std::string>& arguments, std::string& output) {
  Child child = Spawn(arguments, true);
  output.clear();
  char buffer[4096];
  ssize_t got;
  // The pipe is drained before waiting, since a child blocked on a full pipe would not end.
  while ((got = read(child.output_fd, buffer, sizeof buffer)) != 0) {
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    output.append(buffer, static_cast<std::size_t>(got));
  }
  close(child.output_fd);
  int status = 0;
  while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  return ExitCode(status);
}

}  // namespace tarnwick::testing
