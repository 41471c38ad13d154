#ifndef TARNWICK_TESTS_SUPPORT_TESTSERVER_PROCESS_H_
#define TARNWICK_TESTS_SUPPORT_TESTSERVER_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace tarnwick::testing {

// Path of the tarnwick-testserver program in the build tree.
std::string TestServerProgram();

// The tarnwick-testserver program running as a child process. The
// destructor kills a child that is still running and reaps it.
class TestServerProcess {
 public:
  TestServerProcess() = default;
  ~TestServerProcess();
  TestServerProcess(const TestServerProcess&) = delete;
  TestServerProcess& operator=(const TestServerProcess&) = delete;

  // Starts the program with `arguments` and waits (up to 30 s) for its line
  // "listening on 127.0.0.1:PORT"; returns PORT. Throws std::runtime_error
  // with what the program printed when it ends or prints something else.
  int Start(const std::vector<std::string>& arguments);

  // Sends `signal_number` to the child.
  void Signal(int signal_number);

  // Waits for the child to end and returns its exit code, or 128 + signal
  // number when a signal ended it.
  int Wait();

  // Everything the child wrote to stdout before the listening line
  // (normally nothing).
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  std::string output_;
};

// Runs the program with `arguments` to its end; returns the exit code and
// stores its stdout and stderr in `output`.
int RunTestServerProgram(const std::vector<std::string>& arguments, std::string& output);

}  // namespace tarnwick::testing

#endif  // TARNWICK_TESTS_SUPPORT_TESTSERVER_PROCESS_H_
