// tarnwick-cli: runs one command against a server named in the client
// configuration file.
//
// Output contract, relied on by scripts:
//   - results go to stdout: entities as the wire JSON form, select results as
//     aligned columns, counts as a number, new or changed ids one per line;
//     with --json every command prints one JSON document on one line instead;
//   - every failure is reported on stderr in one line starting with
//     "tarnwick-cli: " (a write or retrieval of several entities: one line
//     per entity that failed); the exit status is the library's status code
//     of the failure, 64 for wrong usage, 74 when stdout cannot be written,
//     128 + the signal after SIGINT or SIGTERM; the server's warnings and the
//     library's go to stderr as well, one line each.

#include <getopt.h>
#include <grpc/support/log.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli.h"
#include "tarnwick/configuration_manager.h"
#include "tarnwick/connection_manager.h"
#include "tarnwick/exceptions.h"
#include "tarnwick/logging.h"
#include "tarnwick/logging_configuration.h"
#include "tarnwick/transaction.h"

namespace tarnwick::cli {

namespace {

using configuration::ConfigurationManager;
using connection::Connection;

const char kGeneralHelp[] = R"(Usage: tarnwick-cli [OPTION...] COMMAND [ARGUMENT...]

Runs one command against a server named in the client configuration file
(TARNWICK_CLIENT_CONFIGURATION, else tarnwick_client.json, ... in the working
and the home directory). Options may stand before or after the command; an
argument after -- is taken as it is. COMMAND --help describes one command.

Commands:
)";

const char kOptionsHelp[] = R"(
Options:
  --connection NAME  the connection NAME instead of the default connection
  --json             print the result as one JSON document on one line
  --timeout SECONDS  end the calls after SECONDS (0: never) with status 4
  --retries N        repeat a reading command up to N times while the server
                     cannot be reached (writes are never repeated)
  --password-stdin   read a password the configuration lacks from stdin
                     (else it is asked on the terminal)
  --quiet            no progress bar, no warnings of the library
  --version          the tool's, the library's and the server's version
  -h, --help         print this help, or the command's

Exit status:
  0   success
  1-38  the library's status code of the failure, for example 4 a deadline
      expired, 14 no connection, 16 authentication failed, 22 errors for an
      entity, 23 and 24 the configuration, 21 a local error (unreadable file,
      bad JSON), 34 no such local file, 3 the server refused an argument
  64  wrong usage (no status code of the library is 64)
  74  standard output cannot be written
  130, 143  ended by SIGINT, SIGTERM
Errors are written to stderr in one line each.
)";

// "NAME USAGE", as usage lines and messages show a command.
std::string Synopsis(const Command& command) {
  return std::string(command.name) + (*command.usage != '\0' ? " " : "") + command.usage;
}

void PrintHelp(const Command* command) {
  if (command != nullptr) {
    std::cout << "Usage: tarnwick-cli [OPTION...] " << Synopsis(*command) << "\n\n"
              << command->help << "\n";
  } else {
    std::cout << kGeneralHelp;
    for (const Command& each : kCommands) {
      std::cout << "  " << Synopsis(each) << "\n";
    }
    std::cout << "  help [COMMAND]\n";
  }
  std::cout << kOptionsHelp;
}

struct CommandLine {
  // Set by getopt_long itself (int, as it stores them).
  int help = 0;
  int version = 0;
  int password_stdin = 0;
  // The connection named with --connection; the default one when absent.
  std::optional<std::string> connection_name;
  Options options;
  // --timeout and --retries; the connection's own settings when absent.
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<int> retries;
  const Command* command = nullptr;
  Arguments arguments;
};

// The value of the option just read: a number from `min` to `max` (a
// decimal fraction when `fraction`), else a usage error that names it.
double Number(const char* option, double min, double max, bool fraction, const char* expectation) {
  double value = -1;
  int whole = -1;
  const char* end = optarg + std::strlen(optarg);
  const auto result =
      fraction ? std::from_chars(optarg, end, value) : std::from_chars(optarg, end, whole);
  value = fraction ? value : whole;
  if (*optarg == '\0' || result.ec != std::errc() || result.ptr != end || !(value >= min) ||
      value > max) {
    throw UsageError(std::string(option) + " needs " + expectation + ", got '" + optarg + "'");
  }
  return value;
}

CommandLine Parse(int argc, char** argv) {
  CommandLine line;
  enum { kConnection = 256, kTimeout, kRetries, kParallel };
  const option options[] = {{"connection", required_argument, nullptr, kConnection},
                            {"json", no_argument, &line.options.json, 1},
                            {"timeout", required_argument, nullptr, kTimeout},
                            {"retries", required_argument, nullptr, kRetries},
                            {"parallel", required_argument, nullptr, kParallel},
                            {"quiet", no_argument, &line.options.quiet, 1},
                            {"password-stdin", no_argument, &line.password_stdin, 1},
                            {"version", no_argument, &line.version, 1},
                            {"help", no_argument, &line.help, 1},
                            {nullptr, 0, nullptr, 0}};
  Arguments words;
  opterr = 0;
  // "-": non-options come back in order (code 1), whatever POSIXLY_CORRECT
  // says; ":": a missing value is told apart from an unknown option.
  for (int code; (code = getopt_long(argc, argv, "-:h", options, nullptr)) != -1;) {
    const std::string word = argv[optind - 1];
    if (code == 1) {
      words.push_back(optarg);
    } else if (code == 'h') {
      line.help = 1;
    } else if (code == kConnection && *optarg == '\0') {
      throw UsageError("--connection needs a NAME");
    } else if (code == kConnection) {
      line.connection_name = optarg;
    } else if (code == kTimeout) {
      line.timeout = std::chrono::milliseconds(
          std::llround(Number("--timeout", 0, 1e9, true, "a number of seconds") * 1000));
    } else if (code == kRetries) {
      line.retries =
          static_cast<int>(Number("--retries", 0, 100, false, "a whole number from 0 to 100"));
    } else if (code == kParallel) {
      line.options.parallel =
          static_cast<int>(Number("--parallel", 1, transaction::Transaction::kMaxParallelTransfers,
                                  false, "a number N from 1 to 256"));
    } else if (code == ':') {
      throw UsageError(word + (optopt == kConnection ? " needs a NAME"
                               : optopt == kParallel ? " needs a number N from 1 to 256"
                                                     : " needs a value"));
    } else if (code != 0) {
      const std::string name = word.rfind("--", 0) == 0
                                   ? word.substr(0, word.find('='))
                                   : std::string("-") + static_cast<char>(optopt);
      // A flag given a value ("--json=1") names a known option.
      throw UsageError(optopt != 0 && name.size() > 2 ? name + " takes no value"
                                                      : "unknown option '" + name + "'");
    }
  }
  // Everything after "--" is taken as it is.
  const std::size_t literal_from = words.size();
  words.insert(words.end(), argv + optind, argv + argc);
  // "help COMMAND" is "COMMAND --help".
  const std::size_t first = !words.empty() && words[0] == "help" && literal_from > 0 ? 1 : 0;
  line.help = line.help || first == 1;
  if (words.size() > first) {
    const auto named = [&](const Command& command) { return words[first] == command.name; };
    const auto found = std::find_if(kCommands.begin(), kCommands.end(), named);
    if (found == kCommands.end()) {
      throw UsageError("unknown command '" + words[first] + "'");
    }
    line.command = &*found;
    line.arguments.assign(words.begin() + static_cast<std::ptrdiff_t>(first) + 1, words.end());
  }
  if (line.help || (line.version && line.command == nullptr)) {
    return line;
  }
  if (line.version) {
    throw UsageError("--version takes no command");
  }
  if (line.command == nullptr) {
    throw UsageError("no command given");
  }
  const Command& command = *line.command;
  const Arguments& arguments = line.arguments;
  const std::string usage = "; usage: tarnwick-cli " + Synopsis(command);
  if (arguments.size() < command.min_arguments || arguments.size() > command.max_arguments ||
      arguments.size() % command.multiple_of != 0 ||
      (command.dash == Dash::kAclSet && ((arguments[0] != "get" && arguments[0] != "set") ||
                                         (arguments[0] == "set" && arguments.size() != 2)))) {
    throw UsageError("wrong arguments" + usage);
  }
  if (line.options.parallel > 0 && !command.transfers) {
    throw UsageError(std::string("--parallel is no option of ") + command.name);
  }
  int standard_input = line.password_stdin;
  int standard_output = 0;
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    const bool stdin_slot = (command.dash == Dash::kFirst && index == 0) ||
                            (command.dash == Dash::kEven && index % 2 == 0) ||
                            (command.dash == Dash::kAclSet && arguments[0] == "set" && index == 1);
    const bool stdout_slot = command.dash == Dash::kOdd && index % 2 == 1;
    if (arguments[index] != "-") {
      continue;
    }
    if (!stdin_slot && !stdout_slot && index + first + 1 < literal_from) {
      throw UsageError("'-' stands for no " + std::string(command.name) + " argument here" + usage);
    }
    standard_input += stdin_slot ? 1 : 0;
    standard_output += stdout_slot ? 1 : 0;
  }
  if (standard_input > 1 || standard_output > 1) {
    throw UsageError("standard input or output can be used once only");
  }
  return line;
}

// Shows the library's warnings as one line each; not its errors, nor the
// entity model's warnings, which come with a failed operation that the tool
// reports itself. The warning about a configuration file that others can
// read or change is written at error level, so that the library's default
// set-up shows it; here it is a warning like the others.
void ShowWarning(int level, const std::string& channel, const std::string& message) {
  const bool exposed_file = channel == logging::TARNWICK_LOG_CHANNEL_CONFIGURATION &&
                            message.rfind("The client configuration file ", 0) == 0;
  if ((level < logging::TARNWICK_LOG_LEVEL_ERROR || exposed_file) &&
      channel != logging::TARNWICK_LOG_CHANNEL_ENTITY) {
    std::cerr << "tarnwick-cli: warning: " + OneLine(message) + "\n" << std::flush;
  }
}

// The password for an entry without one: the first line of standard input
// with --password-stdin, else typed on the terminal of standard input
// without echo; nothing when neither is there. Never logged.
std::optional<std::string> AskPassword(bool from_stdin, const std::string& place,
                                       const std::string& username) {
  std::string password;
  if (from_stdin) {
    std::getline(std::cin, password);
    return password;
  }
  termios saved{};
  if (isatty(STDIN_FILENO) != 1 || tcgetattr(STDIN_FILENO, &saved) != 0) {
    return std::nullopt;
  }
  termios silent = saved;
  silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  const int restore = AddCleanup([saved] { tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved); });
  // Echo goes off before the prompt appears, so that nothing typed after
  // it is shown or discarded.
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
  std::cerr << "tarnwick-cli: password for " << username << " (" << place << "): " << std::flush;
  std::getline(std::cin, password);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  RemoveCleanup(restore);
  std::cerr << "\n";
  return password;
}

// Configures the library from the client configuration file, as it did
// while it was loaded, with the library's warnings shown and its console
// records of failures replaced by the tool's own lines.
void Configure(const CommandLine& line) {
  if (!line.options.quiet) {
    logging::add_log_callback(ShowWarning, logging::TARNWICK_LOG_LEVEL_WARN);
  }
  configuration::SetPasswordPrompt(
      [from_stdin = line.password_stdin](const std::string& place, const std::string& username) {
        return AskPassword(from_stdin, place, username);
      });
  logging::initialize_logging(logging::LoggingConfiguration(logging::TARNWICK_LOG_LEVEL_OFF));
  try {
    ConfigurationManager::Reset();
  } catch (const exceptions::Exception&) {
    throw;
  } catch (const std::exception& error) {
    // Malformed JSON, an unreadable file: the configuration's fault all the
    // same.
    throw Failure(StatusCode::CONFIGURATION_ERROR, error.what());
  }
  if (!ConfigurationManager::HasLoggingConfiguration()) {
    logging::initialize_logging(logging::LoggingConfiguration(logging::TARNWICK_LOG_LEVEL_OFF));
  }
}

// The connection of the command: the connection manager's when no call
// setting is given on the command line, else one made from the connection's
// configuration with those settings.
std::shared_ptr<Connection> OpenConnection(const CommandLine& line) {
  if (!line.timeout && !line.retries) {
    return line.connection_name
               ? connection::ConnectionManager::GetConnection(*line.connection_name)
               : connection::ConnectionManager::GetDefaultConnection();
  }
  const std::string name = line.connection_name ? *line.connection_name
                                                : ConfigurationManager::GetDefaultConnectionName();
  const auto configuration = ConfigurationManager::GetConnectionConfiguration(name);
  configuration::CallSettings settings = configuration->GetCallSettings();
  settings.timeout = line.timeout.value_or(settings.timeout);
  if (line.retries) {
    settings.retry.max_attempts = *line.retries + 1;
  }
  configuration->SetCallSettings(settings);
  return std::make_shared<Connection>(*configuration);
}

// The exit status for a status code: the code itself for every code the
// library reports (1 to 38); anything else that is no success becomes
// GENERIC_ERROR, never 0 or one of the tool's own statuses.
int ExitStatus(int code) {
  return code > 0 && code < kUsageExitCode ? code : StatusCode::GENERIC_ERROR;
}

// Flushes stdout; a write error is reported and gives 74.
int Flushed(int status) {
  std::cout.flush();
  if (std::cout && std::fflush(stdout) == 0) {
    return status;
  }
  // The failed write's errno is long gone; one more byte tells the cause.
  const std::string cause = write(STDOUT_FILENO, "\n", 1) < 0 ? std::strerror(errno) : "";
  std::cerr << "tarnwick-cli: cannot write to standard output" << (cause.empty() ? "" : ": ")
            << cause << "\n";
  return kOutputExitCode;
}

int Main(int argc, char** argv) {
  std::string context = "tarnwick-cli: ";
  try {
    const CommandLine line = Parse(argc, argv);
    if (line.help) {
      PrintHelp(line.command);
      return Flushed(0);
    }
    if (line.version) {
      std::shared_ptr<Connection> connection;
      std::string why_not;
      try {
        Configure(line);
        connection = OpenConnection(line);
      } catch (const std::exception& error) {
        why_not = error.what();
      }
      return Flushed(VersionsCommand(connection.get(), line.options, why_not));
    }
    context += std::string(line.command->name) + " failed";
    Configure(line);
    const std::shared_ptr<Connection> connection = OpenConnection(line);
    const int status =
        line.command->run({line.command->name, *connection, line.arguments, line.options});
    return Flushed(status == 0 ? 0 : ExitStatus(status));
  } catch (const UsageError& error) {
    std::cerr << "tarnwick-cli: " << OneLine(error.what()) << " (see tarnwick-cli --help)\n";
    return kUsageExitCode;
  } catch (const std::exception& error) {
    if (Interruption() != 0) {
      ExitInterrupted();
    }
    const auto* failure = dynamic_cast<const Failure*>(&error);
    const auto* exception = dynamic_cast<const exceptions::Exception*>(&error);
    const int code = failure != nullptr                                 ? failure->code()
                     : exception != nullptr && exception->GetCode() > 0 ? exception->GetCode()
                                                                        : StatusCode::GENERIC_ERROR;
    const int status = Flushed(ExitStatus(code));
    std::cerr << context << " (status " << code << "): " << OneLine(Describe(code, error.what()))
              << "\n";
    return status;
  }
}

}  // namespace

std::string OneLine(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  while (!text.empty() && text.back() == ' ') {
    text.pop_back();
  }
  return text;
}

std::string Describe(int code, const std::string& description) {
  const std::string fixed = get_status_description(static_cast<StatusCode>(code));
  if (description.rfind(fixed, 0) != 0) {
    return description;
  }
  // The first sentence of the fixed text; gRPC's guidance for the code's
  // implementers that follows it tells a user nothing.
  const std::size_t end = fixed.find(". ");
  return (end == std::string::npos ? fixed : fixed.substr(0, end + 1)) +
         description.substr(fixed.size());
}

}  // namespace tarnwick::cli

int main(int argc, char** argv) {
  tarnwick::cli::WatchSignals();
  // gRPC's own log lines (a failed TLS handshake, ...) would stand beside
  // the tool's report of the same failure.
  if (std::getenv("GRPC_VERBOSITY") == nullptr) {
    gpr_set_log_function([](gpr_log_func_args*) {});
  }
  return tarnwick::cli::Main(argc, argv);
}
