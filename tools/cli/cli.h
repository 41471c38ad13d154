#ifndef TARNWICK_TOOLS_CLI_CLI_H_
#define TARNWICK_TOOLS_CLI_CLI_H_

// What the parts of tarnwick-cli share: the failures that end a command,
// the parsed options, and the guard that lets a signal cancel the running
// transaction.

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tarnwick/connection.h"
#include "tarnwick/status_code.h"

namespace tarnwick::cli {

// Apart from every status code of the library (1 to 38), as sysexits.h's
// EX_USAGE and EX_IOERR.
constexpr int kUsageExitCode = 64;
constexpr int kOutputExitCode = 74;

// Wrong command line: reported with a hint to --help, exit status 64.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failed operation: its status code and the text of its error line.
class Failure : public std::runtime_error {
 public:
  Failure(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// The options that change how a command works and prints its result; the
// flags are set by getopt_long itself (int, as it stores them).
struct Options {
  int json = 0;
  int quiet = 0;
  // --parallel; 0: the connection's count.
  int parallel = 0;
};

using Arguments = std::vector<std::string>;

// What a command works with. A command prints its result and returns the
// exit status (0 or a status code), or throws a Failure.
struct Invocation {
  const char* command;
  const connection::Connection& connection;
  const Arguments& arguments;
  const Options& options;
};

// Which arguments may be "-" (standard input or output).
enum class Dash { kNone, kFirst, kEven, kOdd, kAclSet };

// A command: its name, its arguments as its usage shows them after the name
// and its help; it takes from `min_arguments` to `max_arguments`, a multiple
// of `multiple_of`; `transfers`: it moves files (--parallel applies).
struct Command {
  const char* name;
  const char* usage;
  const char* help;
  std::size_t min_arguments;
  std::size_t max_arguments;
  std::size_t multiple_of;
  Dash dash;
  bool transfers;
  int (*run)(const Invocation&);
};
extern const std::vector<Command> kCommands;

// The version of the tool, the library and (`connection` not null) the
// server; a server that cannot be asked is a note on stderr.
int VersionsCommand(const connection::Connection* connection, const Options& options,
                    const std::string& why_no_server);

// The failure line's text for a status: the first sentence of the code's
// fixed description, then whatever the description adds (the cause).
std::string Describe(int code, const std::string& description);
// Folds line breaks so that every report stays on one line.
std::string OneLine(std::string text);

// ---- Signals ---------------------------------------------------------------
// SIGINT and SIGTERM are blocked in every thread from before the library is
// loaded, and standard error is held back meanwhile; WatchSignals puts it
// back and starts the one thread that waits for the signals. The first
// cancels the running transaction (see Cancellable), and the process ends
// with 128 + the signal within a second, at once when nothing runs or a
// second signal comes; the clean-ups registered with AddCleanup (until
// RemoveCleanup) run first.
void WatchSignals();
int Interruption();  // 0, or the first signal that arrived
int AddCleanup(std::function<void()> cleanup);
void RemoveCleanup(int id);
[[noreturn]] void ExitInterrupted();

// For its life, an execution that a signal may cancel: `start` runs unless
// a signal came first (started() is CANCELLED then); a signal calls
// `cancel` from another thread; destroying the guard waits for that call.
class Cancellable {
 public:
  Cancellable(const std::function<StatusCode()>& start, std::function<void()> cancel);
  ~Cancellable();
  Cancellable(const Cancellable&) = delete;
  Cancellable& operator=(const Cancellable&) = delete;
  StatusCode started() const { return started_; }

 private:
  StatusCode started_;
};

}  // namespace tarnwick::cli

#endif  // TARNWICK_TOOLS_CLI_CLI_H_
