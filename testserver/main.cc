// tarnwick-testserver: the test server as a standalone program.

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "entity_service.h"
#include "info_service.h"
#include "test_server.h"

namespace {

using tarnwick::testserver::Fault;
using tarnwick::testserver::TestServer;

// Printed to standard output for --help and to standard error after a usage error. The upload
// defaults named in the text repeat the initial values in FileScenario and have to change together
// with them.
constexpr char kUsage[] =
    "Usage: tarnwick-testserver [options]\n"
    "\n"
    "A stand-in for the research-data management server, listening on 127.0.0.1.\n"
    "Prints \"listening on 127.0.0.1:PORT\" once it accepts calls and stops on\n"
    "SIGINT or SIGTERM.\n"
    "\n"
    "Options:\n"
    "  --port N                     port to listen on; 0 (default) picks a free one\n"
    "  --tls-cert FILE --tls-key FILE\n"
    "                               serve TLS with this PEM certificate chain and key\n"
    "  --user U --password P        require every call to carry the header\n"
    "                               \"authentication: Basic base64(U:P)\"\n"
    "  --fault-version CODE:MESSAGE GetVersionInfo answers gRPC status CODE (a number)\n"
    "                               with MESSAGE\n"
    "  --fault METHOD=CODE:MESSAGE  the method with the full path METHOD (for example\n"
    "                               /voskel.info.v1.GeneralInfoService/GetVersionInfo)\n"
    "                               answers gRPC status CODE with MESSAGE; every method\n"
    "                               can be named, the access-control methods\n"
    "                               /voskel.entity.v1.EntityTransactionService/\n"
    "                               MultiRetrieveEntityACL and .../MultiUpdateEntityACL too\n"
    "  --entity-fault CODE:MESSAGE  MultiTransaction answers gRPC status CODE with MESSAGE\n"
    "  --entity-never-answer        MultiTransaction never answers; the call ends when\n"
    "                               the client cancels it\n"
    "  --entity-response-without-case\n"
    "                               every MultiTransaction answer ends with a\n"
    "                               TransactionResponse with no case set\n"
    "  --entity-unknown-message-codes\n"
    "                               entity messages carry a code no client knows\n"
    "  --entity-delay-ms N          MultiTransaction answers after N milliseconds\n"
    "  --upload-max-chunk-size N    upload registrations advertise N bytes as the largest\n"
    "                               data message (default 4096; 0: not advertised)\n"
    "  --upload-max-file-size N     upload registrations advertise N bytes as the largest\n"
    "                               file (default 2^40; 0: not advertised)\n"
    "  --upload-settings-absent     upload registrations carry no upload settings\n"
    "  --delay METHOD=MS            every call of the method with the full path METHOD\n"
    "                               is taken up only after MS milliseconds\n"
    "  --help                       print this text and exit\n";

// Not derived from std::exception, so the handlers for that type in the parsers do not catch it;
// main catches it by its own type and prints the usage text.
struct UsageError {
  std::string message;
};

// std::stoi stops at the first character it cannot use and reports how many it consumed. "12ab"
// gives 2 of 4 characters and is refused by the comparison below; empty text and numbers too large
// for int throw, which sets the count to 0. Signs are accepted, so callers check the range
// themselves.
int ParseInt(const std::string& text, const std::string& what) {
  std::size_t used = 0;
  int value = 0;
  try {
    value = std::stoi(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size()) {
    throw UsageError{"invalid " + what + ": '" + text + "'"};
  }
  return value;
}

// "CODE:MESSAGE", CODE a gRPC status number from 1 to 16.
Fault ParseFault(const std::string& text) {
  // Only the first colon separates, so the message may contain more: "14:a:b" gives code 14 and
  // the message "a:b". "14:" is valid and gives an empty message.
  const auto colon = text.find(':');
  if (colon == std::string::npos) {
    throw UsageError{"a fault is CODE:MESSAGE, got '" + text + "'"};
  }
  const int code = ParseInt(text.substr(0, colon), "gRPC status code");
  // 0 is the gRPC code for OK and would not be a fault.
  if (code < 1 || code > 16) {
    throw UsageError{"gRPC status code out of range 1..16: " + std::to_string(code)};
  }
  return Fault{static_cast<grpc::StatusCode>(code), text.substr(colon + 1)};
}

// Works like ParseInt but in 64 bits, because file sizes such as 2^40 do not fit an int, and
// refuses negative values itself. 0 passes.
std::int64_t ParseSize(const std::string& text, const std::string& what) {
  std::size_t used = 0;
  long long value = -1;
  try {
    value = std::stoll(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size() || value < 0) {
    throw UsageError{"invalid " + what + ": '" + text + "'"};
  }
  return value;
}

// Reads the arguments from left to right, so a repeated option overrides its earlier value. Throws
// UsageError at the first bad argument; checks that involve two options wait until everything has
// been read.
TestServer::Options ParseOptions(int argc, char** argv, bool& help,
                                 tarnwick::testserver::FileScenario& files) {
  TestServer::Options options;
  std::string user, password;
  bool have_user = false, have_password = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // Advances the loop's own index, so the value is not looked at as an option afterwards. Call
    // it once per value: a second call would consume the next argument. The text is taken as it
    // is, even when it starts with dashes.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        throw UsageError{argument + " needs a value"};
      }
      return argv[++i];
    };
    if (argument == "--help" || argument == "-h") {
      // Parsing goes on, so a bad argument after --help still ends in a usage error.
      help = true;
    } else if (argument == "--port") {
      options.port = ParseInt(value(), "port");
      if (options.port < 0 || options.port > 65535) {
        throw UsageError{"port out of range 0..65535"};
      }
    } else if (argument == "--tls-cert") {
      options.tls_certificate = value();
    } else if (argument == "--tls-key") {
      options.tls_key = value();
    } else if (argument == "--user") {
      user = value();
      have_user = true;
    } else if (argument == "--password") {
      password = value();
      have_password = true;
    } else if (argument == "--fault-version") {
      // Shares the map with --fault; if both name this method, the later option wins.
      options.faults[tarnwick::testserver::kGetVersionInfoMethod] = ParseFault(value());
    } else if (argument == "--entity-fault") {
      options.faults[tarnwick::testserver::kMultiTransactionMethod] = ParseFault(value());
    } else if (argument == "--entity-never-answer") {
      options.entity.never_answer = true;
    } else if (argument == "--entity-response-without-case") {
      options.entity.add_response_without_case = true;
    } else if (argument == "--entity-unknown-message-codes") {
      options.entity.unknown_message_codes = true;
    } else if (argument == "--entity-delay-ms") {
      const int delay = ParseInt(value(), "delay");
      if (delay < 0) {
        throw UsageError{"--entity-delay-ms needs a delay of 0 or more"};
      }
      options.entity.delay = std::chrono::milliseconds(delay);
    } else if (argument == "--upload-max-chunk-size") {
      files.max_chunk_size = ParseSize(value(), "chunk size");
    } else if (argument == "--upload-max-file-size") {
      files.max_file_size = ParseSize(value(), "file size");
    } else if (argument == "--upload-settings-absent") {
      files.advertise_upload_settings = false;
    } else if (argument == "--delay") {
      const std::string spec = value();
      // The part before the first equals sign is the method path, which must not be empty, and the
      // rest is the number: "/a.B/C=250" delays /a.B/C by 250 ms. The path is not compared with
      // the known methods here.
      const auto equals = spec.find('=');
      if (equals == std::string::npos || equals == 0) {
        throw UsageError{"--delay needs METHOD=MS"};
      }
      const int delay = ParseInt(spec.substr(equals + 1), "delay");
      if (delay < 0) {
        throw UsageError{"--delay needs a delay of 0 or more"};
      }
      options.delays[spec.substr(0, equals)] = std::chrono::milliseconds(delay);
    } else if (argument == "--fault") {
      const std::string spec = value();
      // Splitting at the first equals sign leaves later ones to the message: "/a.B/C=14:x=y" gives
      // the method /a.B/C, code 14 and the message "x=y".
      const auto equals = spec.find('=');
      if (equals == std::string::npos || equals == 0) {
        throw UsageError{"--fault needs METHOD=CODE:MESSAGE"};
      }
      options.faults[spec.substr(0, equals)] = ParseFault(spec.substr(equals + 1));
    } else {
      throw UsageError{"unknown option " + argument};
    }
  }
  // The two emptiness tests differ exactly when one of the pair is given without the other.
  if (options.tls_certificate.empty() != options.tls_key.empty()) {
    throw UsageError{"--tls-cert and --tls-key go together"};
  }
  // Separate flags record that the options were given, so an empty user or password still counts
  // as present.
  if (have_user != have_password) {
    throw UsageError{"--user and --password go together"};
  }
  if (have_user) {
    options.credentials = tarnwick::testserver::Credentials{user, password};
  }
  return options;
}

}  // namespace

// Exit codes: 2 for a usage error, 1 when the server cannot start, 0 after --help or a stop
// signal.
int main(int argc, char** argv) {
  bool help = false;
  TestServer::Options options;
  tarnwick::testserver::FileScenario files;
  try {
    options = ParseOptions(argc, argv, help, files);
  } catch (const UsageError& error) {
    std::cerr << "tarnwick-testserver: " << error.message << "\n\n" << kUsage;
    return 2;
  }
  if (help) {
    std::cout << kUsage;
    return 0;
  }

  // Block the stop signals before gRPC starts its threads, so that all of
  // them inherit the mask and only sigwait below receives the signals.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  TestServer server(std::move(options));
  // Set before Start, so that even the first call sees the configured upload settings.
  server.files().SetScenario(files);
  try {
    server.Start();
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
  // Printed only after Start has returned, which is what a waiting script relies on. std::endl
  // flushes, so the line also arrives at once through a pipe.
  std::cout << "listening on " << server.address() << std::endl;

  int received = 0;
  // Blocks the main thread until one of the two signals arrives. They stay blocked afterwards, so
  // a second one during Stop remains pending and does not cut the shutdown short.
  sigwait(&stop_signals, &received);
  server.Stop();
  return 0;
}
