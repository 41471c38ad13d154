// tarnwick-cli end to end: the program runs as a child process against the
// in-process test server over TLS with a user name and password, configured
// through a client configuration file as a user would.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "entity_service.h"
#include "file_service.h"
#include "support/certificates.h"
#include "support/temp_dir.h"
#include "tarnwick/status_code.h"
#include "test_server.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using testserver::TestServer;

// The server's accepted credentials and the connection entries of the configuration file are both
// built from these two constants, so they agree by construction. The password test also searches
// logs, stdout and stderr for the password, so it has to be a text that the program would not
// print for some other reason.
constexpr char kUser[] = "cli-user";
constexpr char kPassword[] = "cli-secret";

// What one finished run of the program left behind. `out` stays empty when Run was given its own
// `out_file`, and `err` holds the text of the pseudo-terminal instead of the file when Run was
// asked for one.
struct Outcome {
  // The value -1 survives only when Run gave up before starting the program; a program ended by a
  // signal gives 128 plus the signal's number.
  int exit_code = -1;
  std::string out;
  std::string err;
};

// What the program wrote, as lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A final newline ends the last line and does not begin another: "a\nb\n" gives two lines,
  // "a\n\n" gives "a" and an empty line, and an empty text gives none. The size checks in the
  // tests count on this.
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    // The rest of the text was the last line. Without the break, npos + 1 would wrap round to 0
    // and the loop would start again at the beginning.
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  return lines;
}

// A text that does not parse, or that has a field the message type does not know, is recorded as a
// failure together with the text. The check is an EXPECT because a function that returns a value
// cannot use ASSERT; the caller gets the message anyway and its own checks still run.
voskel::entity::v1::Entity ParseEntity(const std::string& json) {
  voskel::entity::v1::Entity entity;
  EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(json, &entity).ok()) << json;
  return entity;
}

// The --json output: one document on one line.
boost::json::value Json(const std::string& out) {
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  boost::system::error_code error;
  // The overload with an error code does not throw, so malformed output becomes a test failure
  // that shows the output. The returned document is then null, and a later `at()` on it throws.
  boost::json::value document = boost::json::parse(out, error);
  EXPECT_FALSE(error) << out;
  return document;
}

// Strings come back without quotes and other kinds in their JSON form, so the string "7" and the
// number 7 both give 7. A comparison through Text therefore checks the value but not its JSON
// type; tests that care about the type compare whole documents.
std::string Text(const boost::json::value& value) {
  return value.is_string() ? std::string(value.as_string()) : boost::json::serialize(value);
}

// The servers, the certificates and the directory are made once per suite and shared by its tests.
// Entities stored by one test are still there for the next, so a test that counts entities uses a
// name of its own, such as Gadget, Doomed or Batched. The parameterised classes derived from this
// one are suites of their own and get fresh servers through the same static pointers.
class CliTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certificates_ = new TestCertificates();
    directory_ = new TempDir();
    // HOME points here in each Run. It stays empty so that no configuration in a home directory
    // can be found, which the tests without a configuration rely on.
    fs::create_directory(*directory_ / "home");

    TestServer::Options options;
    options.tls_certificate = certificates_->server().certificate;
    options.tls_key = certificates_->server().key;
    options.credentials = testserver::Credentials{kUser, kPassword};
    // Started before the configuration is written, because the file needs the port that the
    // running server reports.
    server_ = new TestServer(options);
    server_->Start();
    // Plain text; its transaction call never answers, its version call only
    // after a minute.
    TestServer::Options silent_options;
    silent_options.entity.never_answer = true;
    silent_options.delays["/voskel.info.v1.GeneralInfoService/GetVersionInfo"] =
        std::chrono::milliseconds(60000);
    silent_ = new TestServer(silent_options);
    silent_->Start();

    const std::string ca = certificates_->ca().certificate.string();
    // Builds one connection entry by joining strings, without JSON escaping, so path and password
    // must hold no quotes or backslashes. Port and password are the only differences between
    // "main", "wrong-password" and "down"; a test that compares them thus changes one thing at a
    // time.
    auto entry = [&](int port, const std::string& password) {
      return "{\"host\": \"127.0.0.1\", \"port\": " + std::to_string(port) +
             ", \"server_certificate_path\": \"" + ca +
             "\", \"authentication\": {\"username\": \"" + kUser + "\", \"password\": \"" +
             password + "\"}}";
    };
    // Library logging off: stderr holds only what the program writes.
    // Nothing listens on port 1, so "down" is refused at once.
    WriteFile(
        Configuration(),
        "{\"connections\": {\"default\": \"main\", \"main\": " + entry(server_->port(), kPassword) +
            ", \"wrong-password\": " + entry(server_->port(), "not-the-password") +
            ", \"down\": " + entry(1, kPassword) +
            ", \"silent\": {\"host\": \"127.0.0.1\", \"tls\": false, \"port\": " +
            std::to_string(silent_->port()) + "}}, \"logging\": {\"level\": \"off\"}}");
    // As a file with a password must be; otherwise every command warns.
    fs::permissions(Configuration(), fs::perms::owner_read | fs::perms::owner_write);
  }

  // Reverse order of creation: the servers go before the directory and the certificates they were
  // started with. The pointers keep their old values until the next suite's SetUpTestSuite assigns
  // new ones.
  static void TearDownTestSuite() {
    delete silent_;
    delete server_;
    delete directory_;
    delete certificates_;
  }

  static fs::path Configuration() { return *directory_ / "client.json"; }
  static fs::path Path(const std::string& name) { return *directory_ / name; }

  // Runs tarnwick-cli with `arguments` in the temporary directory, with HOME
  // pointing to an empty directory and TARNWICK_CLIENT_CONFIGURATION set to
  // `configuration` (unset when empty); standard input reads `input`
  // (nothing when it is empty). With `terminal`, standard error is a
  // pseudo-terminal, and `err` is what appeared on it.
  // `environment` adds variables; `out_file` replaces the file that stdout
  // goes to; with `answer`, standard input is the terminal too, and
  // `answer` is typed there once the program asks for a password.
  static Outcome Run(const std::vector<std::string>& arguments,
                     const std::string& configuration = Configuration().string(),
                     const std::string& input = "", bool terminal = false,
                     const std::vector<std::string>& environment = {},
                     const std::string& out_file = "", const std::string& answer = "") {
    // The first element is both the program's path for execve and its argv[0]; the test's
    // arguments follow unchanged, with no shell in between, so blanks and quotes need no escaping.
    std::vector<std::string> argv_storage{TARNWICK_CLI_PROGRAM};
    argv_storage.insert(argv_storage.end(), arguments.begin(), arguments.end());
    // The child's environment is built from nothing instead of being inherited, so a variable set
    // for the test run cannot change the outcome. Only the names listed below are passed on, and
    // the configuration variable is left out altogether for an empty `configuration`, which
    // differs from setting it to an empty value.
    std::vector<std::string> env_storage{"HOME=" + (*directory_ / "home").string(),
                                         "USERPROFILE=" + (*directory_ / "home").string()};
    for (const char* name :
         {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
      // getenv gives null for a variable that is not set, and building a string from null is
      // undefined; such a variable is skipped.
      if (const char* value = std::getenv(name)) {
        env_storage.push_back(std::string(name) + "=" + value);
      }
    }
    if (!configuration.empty()) {
      env_storage.push_back("TARNWICK_CLIENT_CONFIGURATION=" + configuration);
    }
    env_storage.insert(env_storage.end(), environment.begin(), environment.end());
    // Makes the null-terminated array that execve expects. The pointers lead into the strings of
    // `storage` itself, so the vector must neither change nor go away afterwards. That is why both
    // arrays are made only after the last insertion, and before the fork, since the child may not
    // allocate.
    auto pointers = [](std::vector<std::string>& storage) {
      std::vector<char*> result;
      for (auto& text : storage) {
        result.push_back(text.data());
      }
      result.push_back(nullptr);
      return result;
    };
    std::vector<char*> argv = pointers(argv_storage);
    std::vector<char*> envp = pointers(env_storage);
    const std::string out_path = out_file.empty() ? Path("cli.out").string() : out_file;
    const std::string err_path = Path("cli.err").string();
    const std::string in_path = Path("cli.in").string();
    // Standard input is an ordinary file, rewritten for each run. The program therefore reaches
    // the end of its input without anyone having to close a pipe, and an empty `input` means an
    // immediate end of file.
    WriteFile(in_path, input);
    const std::string work_directory = directory_->path().string();
    // The usual output file is emptied first, so nothing of an earlier run remains in it; a
    // caller's `out_file` may be a device and is opened as it is. With O_CLOEXEC the descriptors
    // vanish at exec, while the copies that dup2 makes do not carry the flag and stay open as 0, 1
    // and 2.
    const int out = open(out_path.c_str(),
                         O_WRONLY | O_CREAT | (out_file.empty() ? O_TRUNC : 0) | O_CLOEXEC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int in = open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
    // The empty Outcome has exit code -1, which no real run gives, so the caller's check of the
    // exit code fails as well.
    if (out < 0 || err < 0 || in < 0) {
      ADD_FAILURE() << "cannot create the output files";
      return {};
    }
    int master = -1;
    std::string terminal_name;
    if (terminal) {
      // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test
      // process. The other side can be opened only after grantpt and unlockpt have succeeded.
      master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
          ptsname(master) == nullptr) {
        ADD_FAILURE() << "no pseudo-terminal";
        return {};
      }
      // ptsname returns a pointer into storage that a later call may overwrite. The copy is made
      // before the fork, so the child only has to read it.
      terminal_name = ptsname(master);
    }
    // Only async-signal-safe calls between fork and exec: the test process
    // runs the server's threads.
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      if (terminal) {
        // Opened in the child alone. As the test process holds no descriptor for this side, the
        // terminal has no user left once the program is gone, and reading the master then fails or
        // finds nothing instead of waiting.
        const int slave = open(terminal_name.c_str(), O_RDWR | O_NOCTTY);
        if (slave < 0) {
          // _exit instead of exit: the child is a copy of the test process and must not run its
          // exit handlers or flush its copied output buffers. 126 tells a missing terminal from
          // 127, which stands for a failed chdir or execve.
          _exit(126);
        }
        dup2(slave, STDERR_FILENO);
      }
      // Has to come after standard error was replaced: with an `answer`, descriptor 2 is the
      // terminal by now, and its copy makes standard input the same terminal.
      dup2(answer.empty() ? in : STDERR_FILENO, STDIN_FILENO);
      // A signal mask survives both fork and exec. Signals blocked in the thread that called Run
      // would stay blocked in the program, so the mask is emptied first.
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (chdir(work_directory.c_str()) == 0) {
        // execve returns only when it fails; control then falls through to the _exit below.
        execve(argv[0], argv.data(), envp.data());
      }
      _exit(127);
    }
    // The child has its own copies by now. Without these calls the test process would lose three
    // descriptors with each Run.
    close(out);
    close(err);
    close(in);
    Outcome outcome;
    int status = 0;
    std::string on_terminal;
    if (terminal) {
      // Read while the program runs: a full terminal buffer would block it.
      // Bounded: the program ends or is killed after two minutes.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
      bool ended = false;
      bool answered = false;
      // Each round reads what has arrived, types the answer if it is due, and asks whether the
      // program has ended. The loop is left only when waitpid has collected the child, so `status`
      // is valid after it.
      while (!ended) {
        pollfd ready{master, POLLIN, 0};
        // At most 50 ms of waiting, so a program that prints nothing still has its end and the
        // time limit checked about twenty times a second.
        if (poll(&ready, 1, 50) > 0) {
          char buffer[4096];
          const ssize_t count = read(master, buffer, sizeof buffer);
          if (count > 0) {
            on_terminal.append(buffer, static_cast<std::size_t>(count));
          }
        }
        // One read may bring only part of the prompt, so the answer waits for the phrase and for
        // the blank that ends it. `back()` is valid here because the phrase was found, and
        // `answered` keeps the password from being typed twice, for instance when later output
        // also ends in a blank.
        if (!answer.empty() && !answered && on_terminal.find("password for") != std::string::npos &&
            on_terminal.back() == ' ') {
          // A write that fails leaves `answered` false, and the next round tries again.
          answered = write(master, answer.data(), answer.size()) > 0;
        }
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended && std::chrono::steady_clock::now() > give_up) {
          // The loop does not end here. It goes on until waitpid has collected the killed program,
          // whose exit code then becomes 128 + 9 = 137.
          kill(pid, SIGKILL);
        }
      }
      // Fetches what the program wrote between the last read and its end. A timeout of 0 never
      // waits, and the loop stops when nothing is ready or the read fails because the other side
      // is closed.
      for (;;) {
        pollfd ready{master, POLLIN, 0};
        char buffer[4096];
        ssize_t count = 0;
        if (poll(&ready, 1, 0) <= 0 || (count = read(master, buffer, sizeof buffer)) <= 0) {
          break;
        }
        on_terminal.append(buffer, static_cast<std::size_t>(count));
      }
      close(master);
    }
    // With a terminal the child was already collected above and must not be waited for again. A
    // wait interrupted by a signal is repeated. The test of `pid` matters because waitpid with -1,
    // the result of a failed fork, would wait for whichever child ends first.
    while (!terminal && pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The shell's convention: a normal end gives the program's own status, a signal gives 128 plus
    // its number, for example 139 for signal 11.
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // A caller's `out_file` is not read back. It can be /dev/full, which delivers zero bytes
    // without end when read.
    outcome.out = out_file.empty() ? ReadFile(out_path) : "";
    outcome.err = terminal ? on_terminal : ReadFile(err_path);
    return outcome;
  }

  // Inserts the entity given as wire JSON with the program and returns its id.
  static std::string Insert(const std::string& json) {
    // The same file is overwritten by each call, which is enough because the program has finished
    // reading it when Run returns.
    WriteFile(Path("entity.json"), json);
    const Outcome outcome = Run({"insert", Path("entity.json").string()});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(Lines(outcome.out).size(), 1u) << outcome.out;
    // An insertion that printed nothing gives an empty id instead of an access beyond the vector.
    // The failure is already recorded at that point, and tests that depend on the id assert that
    // it is not empty.
    return Lines(outcome.out).empty() ? "" : Lines(outcome.out)[0];
  }

  // A failure: the exit code, nothing on stdout, and exactly one line on
  // stderr that starts with the program's name and contains `text`.
  static void ExpectFailure(const Outcome& outcome, int exit_code, const std::string& text) {
    // Meant for runs that print nothing but the error. A run that also reports warnings or partial
    // results has more lines or some output, and its test makes the checks one by one instead.
    EXPECT_EQ(outcome.exit_code, exit_code) << outcome.err;
    EXPECT_EQ(outcome.out, "");
    const auto lines = Lines(outcome.err);
    // The checks below need a first line. The ASSERT leaves this function only, not the test that
    // called it, so a test continues after a failed ExpectFailure.
    ASSERT_EQ(lines.size(), 1u) << outcome.err;
    // Searching backwards from position 0 can match only at the very start, so the result is 0 for
    // a text with this prefix and npos otherwise. The same idiom is used throughout these tests.
    EXPECT_EQ(lines[0].rfind("tarnwick-cli: ", 0), 0u) << lines[0];
    // An empty `text` is found in any line, so a caller may pass "" to check the form of the
    // message without its wording.
    EXPECT_NE(lines[0].find(text), std::string::npos) << lines[0];
    // Lines treats a last line with and without its newline alike, so the newline is checked
    // separately.
    EXPECT_EQ(outcome.err.back(), '\n');
  }

  // Plain pointers, static because gtest creates a new fixture object for each test while these
  // objects have to last for the whole suite.
  static TestCertificates* certificates_;
  static TempDir* directory_;
  static TestServer* server_;
  static TestServer* silent_;
};

TestCertificates* CliTest::certificates_ = nullptr;
TempDir* CliTest::directory_ = nullptr;
TestServer* CliTest::server_ = nullptr;
TestServer* CliTest::silent_ = nullptr;

TEST_F(CliTest, VersionPrintsTheServerVersionOverTlsWithTheConfiguredCredentials) {
  const Outcome outcome = Run({"version"});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "0.9.0+tarnwick-testserver\n");
  EXPECT_EQ(outcome.err, "");
  // The tests of a suite run one after another, so the last recorded call is the one this run has
  // just made. The list is asserted not to be empty before `back()` is used on it.
  const auto calls = server_->calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().method, "/voskel.info.v1.GeneralInfoService/GetVersionInfo");
  // The expected value is a literal that depends on the user name and the password above; changing
  // either constant needs a new literal here.
  EXPECT_EQ(calls.back().HeaderValues("authentication"),
            std::vector<std::string>{"Basic Y2xpLXVzZXI6Y2xpLXNlY3JldA=="});
}

// Both spellings of an option with a value are accepted, as two arguments and joined by an equals
// sign. The wrong password reaches the same server as "main" does, so status 16, gRPC's code for a
// caller that is not authenticated, can come only from the credentials.
TEST_F(CliTest, ConnectionOptionSelectsTheNamedConnection) {
  EXPECT_EQ(Run({"--connection", "main", "version"}).exit_code, 0);
  EXPECT_EQ(Run({"--connection=main", "version"}).exit_code, 0);
  ExpectFailure(Run({"--connection", "wrong-password", "version"}), 16,
                "version failed (status 16)");
}

TEST_F(CliTest, InsertedEntityIsRetrievedAsWireJson) {
  const std::string id = Insert(
      R"({"name": "Lamp", "description": "a lamp", "role": "ENTITY_ROLE_RECORD_TYPE",
          "properties": [{"name": "watts", "importance": "IMPORTANCE_OBLIGATORY"}]})");
  ASSERT_FALSE(id.empty());

  // A single id prints one object, which ParseEntity can read directly; with two ids the output
  // further down is an array.
  const Outcome one = Run({"retrieve", id});
  EXPECT_EQ(one.exit_code, 0) << one.err;
  EXPECT_EQ(one.err, "");
  const auto entity = ParseEntity(one.out);
  EXPECT_EQ(entity.id(), id);
  EXPECT_EQ(entity.name(), "Lamp");
  EXPECT_EQ(entity.role(), voskel::entity::v1::ENTITY_ROLE_RECORD_TYPE);
  ASSERT_EQ(entity.properties_size(), 1);
  EXPECT_EQ(entity.properties(0).importance(), voskel::entity::v1::IMPORTANCE_OBLIGATORY);
  // The inserted JSON has no version, so one that comes back was added after the insertion.
  EXPECT_FALSE(entity.version().id().empty());

  // Several ids give an array, in the order asked for.
  const std::string other = Insert(R"({"name": "Bulb", "role": "ENTITY_ROLE_RECORD"})");
  // The entity inserted second is asked for first, so output in the order of insertion would fail
  // the comparison of positions below.
  const Outcome two = Run({"retrieve", other, id});
  EXPECT_EQ(two.exit_code, 0) << two.err;
  ASSERT_EQ(two.out.rfind("[\n", 0), 0u) << two.out;
  EXPECT_LT(two.out.find("\"Bulb\""), two.out.find("\"Lamp\""));
}

TEST_F(CliTest, QueriesPrintEntitiesTablesAndCounts) {
  const std::string type = Insert(R"({"name": "Gadget", "role": "ENTITY_ROLE_RECORD_TYPE",
                                      "description": "a gadget"})");
  const std::string first = Insert(R"({"name": "g1", "role": "ENTITY_ROLE_RECORD",
      "parents": [{"name": "Gadget"}],
      "properties": [{"name": "size", "value": {"scalarValue": {"integerValue": "7"}}}]})");
  const std::string second = Insert(R"({"name": "gadget-two", "role": "ENTITY_ROLE_RECORD",
      "parents": [{"name": "Gadget"}],
      "properties": [{"name": "size", "value": {"scalarValue": {"doubleValue": 12.5}}}]})");

  // Three, because the type itself counts as well as the two records that name it as their parent;
  // the second record's own name plays no part.
  const Outcome count = Run({"query", "COUNT Gadget"});
  EXPECT_EQ(count.exit_code, 0) << count.err;
  EXPECT_EQ(count.out, "3\n");

  const Outcome select = Run({"query", "SELECT name, size, id FROM Gadget"});
  EXPECT_EQ(select.exit_code, 0) << select.err;
  // Left-aligned columns two blanks apart, a rule under the header.
  const std::size_t id_width = std::max({type.size(), first.size(), second.size(), size_t{2}});
  // Rebuilds one row of the table. The widths are those of the longest cell plus two blanks:
  // "gadget-two" has 10 characters, giving 12, and "size" and "12.5" have 4, giving 6. So "g1" is
  // followed by ten blanks and "7" by five. The last column gets no padding. A name longer than 12
  // characters would make the subtraction wrap round, so new test data must fit these widths.
  auto line = [&](const std::string& name, const std::string& size, const std::string& id) {
    return name + std::string(12 - name.size(), ' ') + size + std::string(6 - size.size(), ' ') +
           id + "\n";
  };
  // The type has no size property, so its cell is six blanks. The values 7 and 12.5 are stored
  // with different scalar types and still share one column.
  EXPECT_EQ(select.out, line("name", "size", "id") +
                            line("----------", "----", std::string(id_width, '-')) +
                            line("Gadget", "", type) + line("g1", "7", first) +
                            line("gadget-two", "12.5", second));

  const Outcome find = Run({"query", "FIND Gadget"});
  EXPECT_EQ(find.exit_code, 0) << find.err;
  ASSERT_EQ(find.out.rfind("[\n", 0), 0u) << find.out;
  for (const std::string& id : {type, first, second}) {
    EXPECT_NE(find.out.find("\"id\": \"" + id + "\""), std::string::npos) << find.out;
  }

  // Finding nothing is a success with an empty array, unlike retrieving an id that does not exist,
  // which ends with status 22.
  const Outcome none = Run({"query", "FIND NoSuchThing"});
  EXPECT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(none.out, "[]\n");
}

// Two entities share a name, so a count of 0 shows that both ids were acted on and not just the
// first. Deleting one of them a second time shows how an id that no longer exists is reported.
TEST_F(CliTest, DeletePrintsTheIdsAndTheEntitiesAreGone) {
  const std::string a = Insert(R"({"name": "Doomed", "role": "ENTITY_ROLE_RECORD"})");
  const std::string b = Insert(R"({"name": "Doomed", "role": "ENTITY_ROLE_RECORD"})");
  const Outcome removed = Run({"delete", a, b});
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(removed.out, a + "\n" + b + "\n");
  EXPECT_EQ(Run({"query", "COUNT Doomed"}).out, "0\n");
  ExpectFailure(Run({"delete", a}), 22, "delete failed (status 22): entity " + a + ": ");
}

TEST_F(CliTest, UploadedFileIsDownloadedByteForByte) {
  std::string content;
  for (int i = 0; i < 3000; ++i) {
    // 7 and 256 have no common factor, so any 256 neighbouring bytes hold each value once, zero
    // bytes and line ends included. A transfer that treated the content as text would damage it.
    content += static_cast<char>(i * 7 % 256);
  }
  // The right side is evaluated first, 6000 bytes, and then appended to the 3000 already there.
  // With data messages of 4096 bytes the file travels as 4096 + 4096 + 808, so the last message is
  // a short one.
  content += content + content;  // 9000 bytes: three chunks on the wire
  WriteFile(Path("upload.bin"), content);
  const Outcome upload = Run({"upload", Path("upload.bin").string(), "/cli/upload.bin"});
  EXPECT_EQ(upload.exit_code, 0) << upload.err;
  const auto lines = Lines(upload.out);
  ASSERT_EQ(lines.size(), 1u) << upload.out;
  const std::string id = lines[0];

  const auto entity = ParseEntity(Run({"retrieve", id}).out);
  EXPECT_EQ(entity.role(), voskel::entity::v1::ENTITY_ROLE_FILE);
  EXPECT_EQ(entity.name(), "upload.bin");
  EXPECT_EQ(entity.file_descriptor().path(), "/cli/upload.bin");

  // The target already exists with other content, so a download that appended to it or refused to
  // overwrite it would fail the comparison.
  WriteFile(Path("download.bin"), "old content that is longer than nothing");
  const Outcome download = Run({"download", id, Path("download.bin").string()});
  EXPECT_EQ(download.exit_code, 0) << download.err;
  EXPECT_EQ(download.out, "");
  EXPECT_EQ(ReadFile(Path("download.bin")), content);
}

// Several files in one command, four at a time: a progress bar on a
// terminal, nothing but the results when standard error is piped.
TEST_F(CliTest, SeveralFilesMoveInParallelWithAProgressBarOnATerminal) {
  std::vector<std::string> contents;
  std::vector<std::string> upload{"--parallel", "4", "upload"};
  for (int i = 0; i < 5; ++i) {
    // Sizes run from 300000 to 611108 bytes and each file repeats a letter of its own, so files
    // that were swapped or mixed while moving in parallel differ in both length and content.
    // Together they have 2277770 bytes, a little over 2 MiB, which is why the bar is expected to
    // count in MiB.
    contents.push_back(std::string(static_cast<std::size_t>(300000 + i * 77777), 'a' + i));
    const auto local = Path("many-" + std::to_string(i));
    WriteFile(local, contents.back());
    upload.push_back(local.string());
    upload.push_back("/cli/many-" + std::to_string(i));
  }
  const Outcome uploaded = Run(upload, Configuration().string(), "", true);
  ASSERT_EQ(uploaded.exit_code, 0) << uploaded.err;
  const auto ids = Lines(uploaded.out);
  ASSERT_EQ(ids.size(), 5u) << uploaded.out;
  // The bar is redrawn in place and ends complete, with bytes, files,
  // rate and time left, on a line of its own.
  EXPECT_NE(uploaded.err.find('\r'), std::string::npos) << uploaded.err;
  EXPECT_NE(uploaded.err.find("100%"), std::string::npos) << uploaded.err;
  EXPECT_NE(uploaded.err.find("5/5 files"), std::string::npos) << uploaded.err;
  EXPECT_NE(uploaded.err.find("/s  ETA "), std::string::npos) << uploaded.err;
  EXPECT_NE(uploaded.err.find(" MiB / "), std::string::npos) << uploaded.err;

  std::vector<std::string> download{"--parallel=4", "download"};
  for (int i = 0; i < 5; ++i) {
    // Pairs the id printed in place i with the copy of file i. The comparison of contents further
    // down thus also checks that ids are printed in the order of the arguments, whichever upload
    // finished first.
    download.push_back(ids[static_cast<std::size_t>(i)]);
    download.push_back(Path("many-copy-" + std::to_string(i)).string());
  }
  // Run without a terminal sends standard error to a file, the case in which no progress bar may
  // appear.
  const Outcome piped = Run(download);
  ASSERT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(piped.out, "");
  for (int i = 0; i < 5; ++i) {
    // A plain truth check instead of EXPECT_EQ, so that a mismatch names the file and does not
    // print several hundred thousand characters.
    EXPECT_TRUE(ReadFile(Path("many-copy-" + std::to_string(i))) ==
                contents[static_cast<std::size_t>(i)])
        << "file " << i;
  }

  // --quiet keeps the terminal free of it.
  download.insert(download.begin(), "--quiet");
  // Repeats the same downloads on a terminal, so the missing bar is the effect of the option
  // alone. The copies exist by now and are written again.
  const Outcome quiet = Run(download, Configuration().string(), "", true);
  ASSERT_EQ(quiet.exit_code, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
}

// Every failure: its exit code (the library's status code) and one line on
// stderr naming the cause.
struct FailureCase {
  // Becomes part of the generated test's name, so it may hold only letters and digits and must
  // differ from the other cases' names.
  const char* name;
  // An argument beginning with "@" names a file in the temporary directory. It is resolved when
  // the test runs, because the cases are built before SetUpTestSuite has created the directory.
  std::vector<std::string> arguments;
  int exit_code;
  std::string text;
};

// WithParamInterface only adds the parameter. TestWithParam would bring in a second
// ::testing::Test base next to the one inherited through CliTest.
class CliFailureTest : public CliTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CliFailureTest, ReportsOneLineAndTheStatusCode) {
  const FailureCase& failure = GetParam();
  std::vector<std::string> arguments;
  for (const std::string& argument : failure.arguments) {
    // "@name" stands for a file in the temporary directory.
    arguments.push_back(argument[0] == '@' ? Path(argument.substr(1)).string() : argument);
  }
  // Written for each case, whether it uses them or not. One text breaks off after a colon and is
  // no JSON at all; the other is valid JSON with a field that entities do not have. Both have to
  // end with the same status. The names with "missing" and "never" in the cases are deliberately
  // not created.
  WriteFile(Path("not-json.json"), "{\"name\": ");
  WriteFile(Path("unknown-field.json"), R"({"name": "x", "colour": "red"})");
  ExpectFailure(Run(arguments), failure.exit_code, failure.text);
}

// Statuses up to 16 are gRPC's own codes, such as 3 for an invalid argument, 14 for an unavailable
// server and 16 for failed authentication; the higher ones are the library's. "ServerDown" and
// "WrongPassword" differ in one configured value each, and the server that is down is tried with a
// version call and with a transaction, as the two report through different calls.
INSTANTIATE_TEST_SUITE_P(
    Cli, CliFailureTest,
    ::testing::Values(
        FailureCase{"UnknownId",
                    {"retrieve", "999999"},
                    22,
                    "retrieve failed (status 22): entity 999999: Entity does not exist"},
        FailureCase{"ServerDown",
                    {"--connection", "down", "version"},
                    14,
                    "version failed (status 14): The attempt to execute this transaction was not "
                    "successful because the connection to the server could not be established."},
        FailureCase{"ServerDownDuringTransaction",
                    {"--connection", "down", "retrieve", "1"},
                    14,
                    "retrieve failed (status 14)"},
        FailureCase{"WrongPassword",
                    {"--connection", "wrong-password", "query", "COUNT x"},
                    16,
                    "query failed (status 16)"},
        FailureCase{"UndefinedConnection",
                    {"--connection", "nope", "version"},
                    24,
                    "Error with the connection named 'nope': The connection 'nope' has not been "
                    "defined."},
        FailureCase{
            "UnparsableQuery", {"query", "FROBNICATE everything"}, 3, "query failed (status 3)"},
        FailureCase{"DownloadOfAnUnknownId",
                    {"download", "999998", "@never.bin"},
                    22,
                    "download failed (status 22): entity 999998"},
        FailureCase{"UploadOfAMissingFile",
                    {"upload", "@missing.bin", "/cli/missing.bin"},
                    34,
                    "upload failed (status 34): "},
        FailureCase{"InsertOfAMissingFile", {"insert", "@missing.json"}, 21, "cannot read "},
        FailureCase{"InsertOfMalformedJson",
                    {"insert", "@not-json.json"},
                    21,
                    "not-json.json does not hold an entity in JSON form: "},
        FailureCase{"InsertOfAnUnknownField",
                    {"insert", "@unknown-field.json"},
                    21,
                    "unknown-field.json does not hold an entity in JSON form: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliTest, UploadOfAMissingFileNamesThePathAndSendsNothing) {
  // Taken before the run, as the server's list also holds the calls of earlier tests. An unchanged
  // length shows that the missing file was noticed before the server was contacted.
  const std::size_t calls = server_->calls().size();
  const Outcome outcome = Run({"upload", Path("absent.bin").string(), "/cli/absent.bin"});
  ExpectFailure(outcome, 34, Path("absent.bin").string());
  EXPECT_EQ(server_->calls().size(), calls);
}

// An empty `configuration` leaves the variable unset, and HOME is an empty directory, so there is
// no place from which settings could come.
TEST_F(CliTest, WithoutConfigurationFileTheClientIsNotConfigured) {
  ExpectFailure(Run({"version"}, ""), 23,
                "version failed (status 23): This Tarnwick client has not been configured.");
}

TEST_F(CliTest, LibraryLogLinesFollowTheConfigurationsLoggingSection) {
  // Without a "logging" section the library logs errors to the console as
  // well; the program's own line comes last.
  const fs::path configuration = Path("no-logging.json");
  // The file names no default connection. The status 14 expected below, that of a refused
  // connection, shows that its only connection is used then.
  WriteFile(configuration,
            "{\"connections\": {\"down\": {\"host\": \"127.0.0.1\", \"port\": 1, "
            "\"tls\": false}}}");
  const Outcome outcome = Run({"version"}, configuration.string());
  EXPECT_EQ(outcome.exit_code, 14);
  const auto lines = Lines(outcome.err);
  ASSERT_FALSE(lines.empty());
  // Only the last line is fixed. How many log lines come before it is left open, which is why
  // ExpectFailure with its single line does not fit here.
  EXPECT_EQ(lines.back().rfind("tarnwick-cli: version failed (status 14): ", 0), 0u) << outcome.err;
}

struct UsageCase {
  const char* name;
  // Passed on as they are; unlike in FailureCase, "@" has no special meaning.
  std::vector<std::string> arguments;
  std::string text;
};

class CliUsageTest : public CliTest, public ::testing::WithParamInterface<UsageCase> {};

// 64, apart from every status code of the library.
TEST_P(CliUsageTest, ExitsWithSixtyFourAndAHint) {
  // 64 is the conventional status for wrong usage (EX_USAGE). ExpectFailure also requires a single
  // line, so the hint checked below has to be on the same line as the cause.
  const Outcome outcome = Run(GetParam().arguments);
  ExpectFailure(outcome, 64, GetParam().text);
  EXPECT_NE(outcome.err.find("(see tarnwick-cli --help)"), std::string::npos);
}

// Number options are tested just outside their range: 0 for --parallel, which takes 1 to 256, and
// a negative number for --retries, which takes 0 to 100. Values that are no numbers, absent values
// and empty values are separate cases, since each can take another way through the parsing.
INSTANTIATE_TEST_SUITE_P(
    Cli, CliUsageTest,
    ::testing::Values(
        UsageCase{"NoCommand", {}, "no command given"},
        UsageCase{"UnknownCommand", {"frobnicate"}, "unknown command 'frobnicate'"},
        UsageCase{"UnknownOption", {"--verbose", "version"}, "unknown option '--verbose'"},
        UsageCase{"UnknownOptionAfterTheCommand", {"version", "-v"}, "unknown option '-v'"},
        UsageCase{"FlagWithValue", {"version", "--json=yes"}, "--json takes no value"},
        UsageCase{"DashAsAnId", {"delete", "-"}, "'-' stands for no delete argument here"},
        UsageCase{"ParallelOfAnotherCommand",
                  {"query", "COUNT x", "--parallel=2"},
                  "--parallel is no option of query"},
        UsageCase{"ConnectionWithoutName", {"--connection"}, "--connection needs a NAME"},
        UsageCase{"TimeoutWithoutNumber",
                  {"--timeout", "soon", "version"},
                  "--timeout needs a number of seconds, got 'soon'"},
        UsageCase{"NegativeTimeout", {"--timeout=-1", "version"}, "--timeout needs a number"},
        UsageCase{"RetriesWithoutValue", {"--retries"}, "--retries needs a value"},
        UsageCase{"NegativeRetries",
                  {"--retries", "-2", "version"},
                  "--retries needs a whole number from 0 to 100, got '-2'"},
        UsageCase{"EmptyConnectionName", {"--connection=", "version"}, "--connection needs a NAME"},
        UsageCase{"VersionWithArgument", {"version", "now"}, "usage: tarnwick-cli version"},
        UsageCase{"RetrieveWithoutId", {"retrieve"}, "usage: tarnwick-cli retrieve ID..."},
        UsageCase{
            "QueryWithTwoArguments", {"query", "FIND", "x"}, "usage: tarnwick-cli query \"QUERY\""},
        UsageCase{"UploadWithoutServerPath",
                  {"upload", "a"},
                  "usage: tarnwick-cli upload LOCAL_PATH SERVER_PATH"},
        UsageCase{
            "DownloadWithoutPath", {"download", "1"}, "usage: tarnwick-cli download ID LOCAL_PATH"},
        UsageCase{"UpdateWithoutFile", {"update"}, "usage: tarnwick-cli update FILE.json|-"},
        UsageCase{"UploadWithAnOddNumberOfArguments",
                  {"upload", "a", "/a", "b"},
                  "usage: tarnwick-cli upload LOCAL_PATH SERVER_PATH..."},
        UsageCase{"ParallelWithoutNumber", {"--parallel"}, "--parallel needs a number N"},
        UsageCase{"ParallelOfZero",
                  {"--parallel", "0", "download", "1", "x"},
                  "--parallel needs a number N from 1 to 256, got '0'"},
        UsageCase{"ParallelNotANumber",
                  {"--parallel=four", "download", "1", "x"},
                  "--parallel needs a number N from 1 to 256, got 'four'"},
        UsageCase{"VersionOptionWithCommand", {"--version", "query", "x"}, "--version takes no "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliTest, TimeoutEndsEveryKindOfCommandWithStatus4) {
  struct Case {
    std::vector<std::string> arguments;
    // The words that name the timed-out call in the message. A version call and a transaction are
    // reported differently, although both end with status 4.
    const char* step;
  };
  for (const Case& c :
       {Case{{"--timeout", "0.2", "--connection", "silent", "version"}, "version call"},
        Case{{"--connection=silent", "--timeout=0.2", "query", "COUNT *"}, "transaction call"},
        Case{{"--timeout", "0.2", "--connection", "silent", "retrieve", "1"}, "transaction call"},
        Case{{"--timeout", "0.2", "--connection", "silent", "delete", "1"}, "transaction call"}}) {
    SCOPED_TRACE(c.arguments.back());
    // Measures the whole run of the program, starting it included, so the limit below is generous.
    // It is still well under the minute after which the silent server answers a version call, so
    // an ignored timeout cannot pass by waiting for that answer.
    const auto start = std::chrono::steady_clock::now();
    // 0.2 seconds on the command line become 200 ms in the message, so a fraction must not be
    // rounded down to 0.
    ExpectFailure(Run(c.arguments), 4,
                  std::string("The ") + c.step + " did not complete within the timeout of 200 ms.");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  }
}

TEST_F(CliTest, RetriesRepeatOnlyReadingCommands) {
  // The number given counts repetitions: 2 retries after the first attempt make 3 attempts.
  // Nothing listens at "down", so each attempt fails at once and the count is predictable.
  ExpectFailure(Run({"--retries", "2", "--connection", "down", "version"}), 14, "(attempts: 3)");
  ExpectFailure(Run({"--retries=2", "--connection", "down", "query", "COUNT *"}), 14,
                "(attempts: 3)");
  // Deleting changes data, and a failed call does not tell whether the server has already acted.
  // The same option therefore must not repeat it, which shows in the message having no count of
  // attempts.
  const Outcome write = Run({"--retries", "2", "--connection", "down", "delete", "1"});
  ExpectFailure(write, 14, "");
  EXPECT_EQ(write.err.find("attempts"), std::string::npos) << write.err;
}

// The options are harmless when the first attempt succeeds in time: output and exit code are those
// of a plain version command, and nothing about attempts is added.
TEST_F(CliTest, TimeoutAndRetriesLeaveAnAnsweringServerAlone) {
  const Outcome outcome = Run({"--timeout", "30", "--retries", "1", "version"});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "0.9.0+tarnwick-testserver\n");
}

// A command's help reads no configuration: a malformed one goes unnoticed.
TEST_F(CliTest, CommandHelpNeedsNoConfiguration) {
  // Cut off inside the array, so a command that did read it would end with an error. With the help
  // of delete the id 65 is ignored as well, as a help option turns the command into a request for
  // help.
  WriteFile(Path("unread.json"), "{\"connections\": [");
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"help", "delete"}, {"delete", "-h"}, {"delete", "65", "--help"}}) {
    const Outcome outcome = Run(arguments, Path("unread.json").string());
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.out.rfind("Usage: tarnwick-cli [OPTION...] delete ID...\n", 0), 0u);
    EXPECT_EQ(outcome.err, "");
  }
}

TEST_F(CliTest, HelpGoesToStdoutAndNeedsNoConfiguration) {
  // The last form names a connection that is not defined. Help wins before the name is looked up,
  // so this is no error.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--help"}, {"-h"}, {"help"}, {"--connection", "x", "--help"}}) {
    const Outcome outcome = Run(arguments, "");
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.out.rfind("Usage: tarnwick-cli [OPTION...] COMMAND", 0), 0u);
    EXPECT_EQ(outcome.err, "");
  }
}

// The counterpart of ParseEntity for access-control lists: a failed parse is recorded with its
// text and the message is returned all the same.
voskel::entity::v1::EntityACL ParseAcl(const std::string& json) {
  voskel::entity::v1::EntityACL acl;
  EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(json, &acl).ok()) << json;
  return acl;
}

TEST_F(CliTest, AclGetPrintsTheListsAndAclSetStoresThemFromAFileOrStandardInput) {
  const std::string id = Insert(R"({"name": "Shared", "role": "ENTITY_ROLE_RECORD"})");
  const std::string other = Insert(R"({"name": "Private", "role": "ENTITY_ROLE_RECORD"})");
  Outcome fresh = Run({"acl", "get", id});
  EXPECT_EQ(fresh.exit_code, 0) << fresh.err;
  // Fields without a value are left out of the JSON form, so a list without rules consists of the
  // id alone.
  EXPECT_EQ(fresh.out, "{\n \"id\": \"" + id + "\"\n}\n");

  // Grant read access from a file; every permission name survives.
  WriteFile(Path("acl.json"), R"({"id": ")" + id + R"(", "rules": [
      {"role": "reader", "grant": true, "permissions": ["ENTITY_PERMISSION_RETRIEVE_ENTITY",
       "ENTITY_PERMISSION_RETRIEVE_FILE"]},
      {"role": "admin", "priority": true, "grant": true,
       "permissions": ["ENTITY_PERMISSION_EDIT_ACL", "ENTITY_PERMISSION_UPDATE_QUERY_TEMPLATE_DEFINITION"],
       "capabilities": ["ENTITY_PERMISSION_RULE_CAPABILITY_DELETE"]}],
      "permission": "ENTITY_ACL_PERMISSION_EDIT_PRIORITY_ACL"})");
  const Outcome stored = Run({"acl", "set", Path("acl.json").string()});
  EXPECT_EQ(stored.exit_code, 0) << stored.err;
  EXPECT_EQ(stored.out, id + "\n");
  const Outcome granted = Run({"acl", "get", id});
  EXPECT_EQ(granted.exit_code, 0) << granted.err;
  // Parsed before it is checked, because the test is about the rules that were kept and not about
  // layout. Indices start at 0: the second rule's second permission is the long name given last in
  // its list.
  const auto acl = ParseAcl(granted.out);
  ASSERT_EQ(acl.rules_size(), 2);
  EXPECT_EQ(acl.rules(0).role(), "reader");
  EXPECT_EQ(acl.rules(0).permissions_size(), 2);
  EXPECT_EQ(acl.rules(1).permissions(1),
            voskel::entity::v1::ENTITY_PERMISSION_UPDATE_QUERY_TEMPLATE_DEFINITION);
  EXPECT_EQ(acl.rules(1).capabilities(0),
            voskel::entity::v1::ENTITY_PERMISSION_RULE_CAPABILITY_DELETE);
  EXPECT_EQ(acl.permission(), voskel::entity::v1::ENTITY_ACL_PERMISSION_EDIT_PRIORITY_ACL);

  // Several ids give an array in the order asked for, which acl set takes
  // back from standard input as it is: nothing changes.
  const Outcome both = Run({"acl", "get", other, id});
  EXPECT_EQ(both.exit_code, 0) << both.err;
  ASSERT_EQ(both.out.rfind("[\n", 0), 0u) << both.out;
  // What one command printed is fed to the other byte for byte, including the array around the two
  // lists. Comparing the whole text again afterwards shows that the round trip loses and adds
  // nothing.
  const Outcome again = Run({"acl", "set", "-"}, Configuration().string(), both.out);
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, other + "\n" + id + "\n");
  EXPECT_EQ(Run({"acl", "get", other, id}).out, both.out);

  // Revoke: the list without the reader's rule.
  const Outcome revoked =
      Run({"acl", "set", "-"}, Configuration().string(), R"({"id": ")" + id + R"(", "rules": []})");
  EXPECT_EQ(revoked.exit_code, 0) << revoked.err;
  // The output is again exactly that of the entity before the first grant. Setting a list thus
  // replaces the stored rules and does not merge with them; otherwise both earlier rules would
  // still be printed.
  EXPECT_EQ(Run({"acl", "get", id}).out, "{\n \"id\": \"" + id + "\"\n}\n");
}

TEST_F(CliTest, AclFailuresReportOneLineAndTheStatusCode) {
  // The description comes from the library's own function, so this check follows a change of that
  // wording, while the server's message after it is fixed text.
  ExpectFailure(Run({"acl", "get", "no-such-id"}), 5,
                "acl failed (status 5): " + get_status_description(5) +
                    " Original message: Entity does not exist: no-such-id");
  ExpectFailure(Run({"acl", "set", "-"}, Configuration().string(), R"({"id": "no-such-id"})"), 5,
                "Entity does not exist: no-such-id");
  ExpectFailure(Run({"acl", "set", "-"}, Configuration().string(), R"({"id": 1, "rules": {}})"), 21,
                "standard input does not hold an access-control list in JSON form");
  // The first list is well formed but names an unknown id, which alone gives status 5. Status 21
  // for the second shows that the whole input is parsed before anything is sent. The number in the
  // message counts from 1.
  ExpectFailure(Run({"acl", "set", "-"}, Configuration().string(),
                    R"([{"id": "no-such-id"}, {"id": 1, "rules": {}}])"),
                21, "standard input (access-control list 2) does not hold an access-control list");
  ExpectFailure(Run({"acl", "set", Path("missing.json").string()}), 21, "cannot read");
  ExpectFailure(Run({"--connection", "wrong-password", "acl", "get", "1"}), 16,
                "acl failed (status 16)");
  ExpectFailure(Run({"--connection", "down", "acl", "get", "1"}), 14, "acl failed (status 14)");
  // A missing action, a missing id, one argument too many and an unknown action: four different
  // mistakes that share exit code 64 and the hint.
  for (const std::vector<std::string>& usage : {std::vector<std::string>{"acl"},
                                                {"acl", "get"},
                                                {"acl", "set", "a", "b"},
                                                {"acl", "put", "1"}}) {
    const Outcome outcome = Run(usage);
    EXPECT_EQ(outcome.exit_code, 64) << outcome.err;
    EXPECT_NE(outcome.err.find("(see tarnwick-cli --help)"), std::string::npos) << outcome.err;
  }
}

}  // namespace
}  // namespace tarnwick::testing

namespace tarnwick::testing {
namespace {

TEST_F(CliTest, UpdateChangesTheEntitiesOfAFileOrOfStandardInput) {
  const std::string id = Insert(R"({"name": "Lantern", "role": "RECORD_TYPE",
                                    "description": "before"})");
  // Starts from the entity as retrieved, with the id and everything else the server added, and
  // changes the description alone. Sending back only the changed field would not show whether the
  // full form is accepted as input.
  auto entity = ParseEntity(Run({"retrieve", id}).out);
  entity.set_description("from a file");
  std::string json;
  ASSERT_TRUE(google::protobuf::util::MessageToJsonString(entity, &json).ok());
  WriteFile(Path("update.json"), json);
  const Outcome from_file = Run({"update", Path("update.json").string()});
  EXPECT_EQ(from_file.exit_code, 0) << from_file.err;
  EXPECT_EQ(from_file.out, id + "\n");
  EXPECT_EQ(ParseEntity(Run({"retrieve", id}).out).description(), "from a file");

  entity.set_description("from standard input");
  // MessageToJsonString appends to the string. Without clearing it, the input would be two
  // documents in a row.
  json.clear();
  ASSERT_TRUE(google::protobuf::util::MessageToJsonString(entity, &json).ok());
  const Outcome from_stdin = Run({"update", "-"}, Configuration().string(), json);
  EXPECT_EQ(from_stdin.exit_code, 0) << from_stdin.err;
  EXPECT_EQ(from_stdin.out, id + "\n");
  EXPECT_EQ(ParseEntity(Run({"retrieve", id}).out).description(), "from standard input");

  // An update needs the id.
  ExpectFailure(Run({"update", "-"}, Configuration().string(), R"({"name": "Lantern"})"), 28,
                "update failed (status 28)");
}

TEST_F(CliTest, InsertTakesSeveralEntitiesPerFileInOneTransaction) {
  const Outcome batch = Run({"insert", "-"}, Configuration().string(),
                            R"([{"name": "Batched", "role": "RECORD"},
                                {"name": "Batched", "role": "ENTITY_ROLE_RECORD"},
                                {"name": "Batched", "role": "RECORD"}])");
  EXPECT_EQ(batch.exit_code, 0) << batch.err;
  // One id per entity, although all three came from one input. The names are the same on purpose,
  // so the count that follows shows three separate entities and the roles show both spellings of
  // the enum side by side.
  EXPECT_EQ(Lines(batch.out).size(), 3u) << batch.out;
  EXPECT_EQ(Run({"query", "COUNT Batched"}).out, "3\n");

  // One bad entity refuses the whole file before anything is sent.
  ExpectFailure(Run({"insert", "-"}, Configuration().string(),
                    R"([{"name": "Batched"}, {"name": "Batched", "colour": "red"}])"),
                21, "standard input (entity 2) does not hold an entity in JSON form");
  // An empty array is valid JSON without an entity in it, while empty input is no JSON at all. The
  // two give different messages under the same status.
  ExpectFailure(Run({"insert", "-"}, Configuration().string(), "[]"), 21,
                "standard input holds no entity");
  ExpectFailure(Run({"insert", "-"}, Configuration().string(), ""), 21,
                "standard input does not hold an entity in JSON form");
  // Still 3: the valid first entity of the refused array would have made it 4.
  EXPECT_EQ(Run({"query", "COUNT Batched"}).out, "3\n");
}

TEST_F(CliTest, ShortEnumNamesAreAcceptedBesideTheWireNames) {
  // Mixes short and wire names within one entity, in nested types as well, and spells one field
  // both as dataType and as data_type. A conversion that handled only the outermost enum or only
  // one field spelling would fail here.
  const std::string id = Insert(R"({"name": "Shorthand", "role": "RECORD_TYPE",
      "properties": [{"name": "weight", "importance": "OBLIGATORY",
                      "dataType": {"atomicDataType": "DOUBLE"}},
                     {"name": "tags", "importance": "IMPORTANCE_SUGGESTED",
                      "data_type": {"listDataType": {"atomicDataType": "TEXT"}}}]})");
  const auto entity = ParseEntity(Run({"retrieve", id}).out);
  EXPECT_EQ(entity.role(), voskel::entity::v1::ENTITY_ROLE_RECORD_TYPE);
  ASSERT_EQ(entity.properties_size(), 2);
  EXPECT_EQ(entity.properties(0).importance(), voskel::entity::v1::IMPORTANCE_OBLIGATORY);
  EXPECT_EQ(entity.properties(0).data_type().atomic_data_type(),
            voskel::entity::v1::ATOMIC_DATA_TYPE_DOUBLE);
  EXPECT_EQ(entity.properties(1).importance(), voskel::entity::v1::IMPORTANCE_SUGGESTED);
  EXPECT_EQ(entity.properties(1).data_type().list_data_type().atomic_data_type(),
            voskel::entity::v1::ATOMIC_DATA_TYPE_TEXT);

  // Neither a short nor a wire name (names are exact, upper case).
  for (const char* role : {"RECORDING", "record"}) {
    // "RECORDING" begins with an accepted name and "record" differs from one only in case, so
    // neither a prefix match nor a comparison that ignores case may be used for the short names.
    ExpectFailure(Run({"insert", "-"}, Configuration().string(),
                      std::string(R"({"name": "x", "role": ")") + role + "\"}"),
                  21, "does not hold an entity in JSON form");
  }
}

// One transaction fetches every file it can; each id the server answered
// with errors gets its own line and nothing is written for it.
TEST_F(CliTest, DownloadOfSeveralIdsReportsEachOneThatFailed) {
  WriteFile(Path("several.bin"), "several");
  const Outcome upload = Run({"upload", Path("several.bin").string(), "/cli/several.bin"});
  ASSERT_EQ(upload.exit_code, 0) << upload.err;
  // The id that exists stands between two that do not. It must be downloaded although an error
  // comes before it, and the error after it must still be reported.
  const Outcome outcome =
      Run({"download", "999994", Path("several-1.bin").string(), Lines(upload.out).at(0),
           Path("several-2.bin").string(), "999995", Path("several-3.bin").string()});
  EXPECT_EQ(outcome.exit_code, 22);
  EXPECT_EQ(outcome.out, "");
  const auto lines = Lines(outcome.err);
  ASSERT_EQ(lines.size(), 2u) << outcome.err;
  EXPECT_EQ(lines[0].rfind("tarnwick-cli: download failed (status 22): entity 999994: ", 0), 0u);
  EXPECT_EQ(lines[1].rfind("tarnwick-cli: download failed (status 22): entity 999995: ", 0), 0u);
  // No file may appear for a failed id, not even an empty one that was opened in advance.
  EXPECT_FALSE(fs::exists(Path("several-1.bin")));
  EXPECT_FALSE(fs::exists(Path("several-3.bin")));
  EXPECT_EQ(ReadFile(Path("several-2.bin")), "several");
}

TEST_F(CliTest, RetrieveOfSeveralIdsReportsEachMissingOneAndPrintsTheOthers) {
  const std::string a = Insert(R"({"name": "Present", "role": "RECORD"})");
  const std::string b = Insert(R"({"name": "Present", "role": "RECORD"})");
  // Ids that exist and ids that do not alternate, so the output shows that the order is kept among
  // the entities found, and standard error shows the same for the missing ones. One missing id is
  // enough for exit code 22.
  const Outcome outcome = Run({"retrieve", a, "999991", b, "999992"});
  EXPECT_EQ(outcome.exit_code, 22);
  ASSERT_EQ(outcome.out.rfind("[\n", 0), 0u) << outcome.out;
  EXPECT_LT(outcome.out.find("\"id\": \"" + a + "\""), outcome.out.find("\"id\": \"" + b + "\""));
  EXPECT_EQ(outcome.out.find("999991"), std::string::npos);
  const auto lines = Lines(outcome.err);
  ASSERT_EQ(lines.size(), 2u) << outcome.err;
  EXPECT_EQ(lines[0].rfind("tarnwick-cli: retrieve failed (status 22): entity 999991: ", 0), 0u);
  EXPECT_EQ(lines[1].rfind("tarnwick-cli: retrieve failed (status 22): entity 999992: ", 0), 0u);

  const Outcome json = Run({"--json", "retrieve", "999993", a});
  EXPECT_EQ(json.exit_code, 22);
  const auto found = Json(json.out);
  ASSERT_TRUE(found.is_array());
  // With --json the result is an array however many entities were found, so a reader of the output
  // need not tell one from several.
  ASSERT_EQ(found.as_array().size(), 1u);
  EXPECT_EQ(Text(found.as_array()[0].at("id")), a);
  EXPECT_EQ(Lines(json.err).size(), 1u);
}

TEST_F(CliTest, VersionOptionPrintsTheToolsTheLibrarysAndTheServersVersion) {
  const Outcome text = Run({"--version"});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  // Three versions on three lines, from the tool, the library and the server. The first two are
  // literals that change with each new version of the tool or the library.
  EXPECT_EQ(text.out, "tarnwick-cli 0.3.0\nlibrary 0.3.0\nserver 0.9.0+tarnwick-testserver\n");
  EXPECT_EQ(text.err, "");
  const auto json = Json(Run({"--version", "--json"}).out);
  EXPECT_EQ(Text(json.at("tool").at("version")), "0.3.0");
  EXPECT_EQ(Text(json.at("library").at("version")), "0.3.0");
  EXPECT_EQ(Text(json.at("server").at("version")), "0.9.0+tarnwick-testserver");
  EXPECT_EQ(json.at("server").at("minor").as_int64(), 9);
  // A server that cannot be reached is a note with its cause, not a failure.
  const Outcome down = Run({"--connection", "down", "--version"});
  EXPECT_EQ(down.exit_code, 0);
  EXPECT_EQ(down.out, "tarnwick-cli 0.3.0\nlibrary 0.3.0\n");
  ASSERT_EQ(Lines(down.err).size(), 1u) << down.err;
  EXPECT_EQ(down.err.rfind("tarnwick-cli: note: no server version: ", 0), 0u) << down.err;
  EXPECT_NE(down.err.find("could not be established"), std::string::npos) << down.err;
  EXPECT_NE(down.err.find("Connection refused"), std::string::npos) << down.err;
  // The JSON form leaves the key out altogether when the server cannot be reached, instead of
  // giving it a null or empty value.
  EXPECT_FALSE(Json(Run({"--connection", "down", "--version", "--json"}).out)
                   .as_object()
                   .contains("server"));
}

// Without any configuration, even a malformed one, and without a server.
TEST_F(CliTest, VersionOptionNeedsNoConfiguration) {
  WriteFile(Path("malformed.json"), "{\"connections\": ");
  // No variable, a path without a file, and a file that is cut off. All three must leave the exit
  // code at 0 and the output at the two versions that need no server.
  for (const std::string& configuration :
       {std::string(), Path("missing.json").string(), Path("malformed.json").string()}) {
    SCOPED_TRACE(configuration);
    const Outcome outcome = Run({"--version"}, configuration);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "tarnwick-cli 0.3.0\nlibrary 0.3.0\n");
    // An upper limit only, because the three configurations lead to different remarks on standard
    // error.
    EXPECT_LE(Lines(outcome.err).size(), 2u) << outcome.err;
    EXPECT_EQ(outcome.err.find("[600]"), std::string::npos) << outcome.err;
  }
}

TEST_F(CliTest, JsonOutputOfEveryCommand) {
  const auto version = Json(Run({"--json", "version"}).out);
  EXPECT_EQ(Text(version.at("version")), "0.9.0+tarnwick-testserver");
  EXPECT_EQ(Text(version.at("build")), "tarnwick-testserver");

  // The record names its parent by the name of a type inserted by the same command, so the two
  // depend on each other within one transaction. The ids come back in the order of the input,
  // which the two lines reading them rely on.
  const Outcome inserted = Run({"--json", "insert", "-"}, Configuration().string(),
                               R"([{"name": "Jsonish", "role": "RECORD_TYPE"},
                                   {"name": "j1", "role": "RECORD", "parents": [{"name": "Jsonish"}],
                                    "properties": [{"name": "size", "value":
                                      {"scalarValue": {"integerValue": "7"}}}]}])");
  EXPECT_EQ(inserted.exit_code, 0) << inserted.err;
  const auto ids = Json(inserted.out);
  ASSERT_TRUE(ids.is_array());
  ASSERT_EQ(ids.as_array().size(), 2u);
  const std::string type = Text(ids.as_array()[0].at("id"));
  const std::string record = Text(ids.as_array()[1].at("id"));

  const auto retrieved = Json(Run({"--json", "retrieve", record}).out);
  // An array even for a single id, while the plain form of the command prints a bare object.
  ASSERT_EQ(retrieved.as_array().size(), 1u);
  EXPECT_EQ(Text(retrieved.as_array()[0].at("name")), "j1");
  EXPECT_EQ(Text(retrieved.as_array()[0].at("role")), "ENTITY_ROLE_RECORD");

  // Compared as parsed values, so blanks and the order of an object's members do not matter, but a
  // number and a string of the same digits are different. The two are the type and its record.
  EXPECT_EQ(Json(Run({"--json", "query", "COUNT Jsonish"}).out),
            boost::json::parse(R"({"count": 2})"));
  // A property the entity lacks is null here where the text table leaves the cell empty, and the
  // integer 7 is a JSON number and not a string.
  EXPECT_EQ(
      Json(Run({"--json", "query", "SELECT name, size, id FROM Jsonish"}).out),
      boost::json::parse("[{\"name\": \"Jsonish\", \"size\": null, \"id\": \"" + type +
                         "\"}, {\"name\": \"j1\", \"size\": 7, \"id\": \"" + record + "\"}]"));
  const auto found = Json(Run({"--json", "query", "FIND Jsonish"}).out);
  EXPECT_EQ(found.as_array().size(), 2u);
  EXPECT_EQ(Json(Run({"--json", "query", "FIND NothingLikeThis"}).out), boost::json::array());

  WriteFile(Path("json-upload.txt"), "twelve bytes");
  const auto uploaded =
      Json(Run({"--json", "upload", Path("json-upload.txt").string(), "/cli/json-upload.txt"}).out);
  const std::string file = Text(uploaded.as_array().at(0).at("id"));
  const auto downloaded =
      Json(Run({"--json", "download", file, Path("json-download.txt").string()}).out);
  // One download to one path prints a single object, whereas the upload above prints an array even
  // for one file. The size is that of the 12 characters written to the file.
  EXPECT_EQ(Text(downloaded.at("id")), file);
  EXPECT_EQ(Text(downloaded.at("path")), Path("json-download.txt").string());
  EXPECT_EQ(downloaded.at("size").to_number<int>(), 12);

  const auto acls = Json(Run({"--json", "acl", "get", record}).out);
  ASSERT_TRUE(acls.is_array());
  ASSERT_EQ(acls.as_array().size(), 1u);
  EXPECT_EQ(Text(acls.as_array()[0].at("id")), record);
  const Outcome stored = Run({"--json", "acl", "set", "-"}, Configuration().string(),
                             "{\"id\": \"" + record + "\", \"rules\": []}");
  EXPECT_EQ(Json(stored.out), boost::json::parse("[{\"id\": \"" + record + "\"}]"));

  // The record goes before the type it refers to, and the result lists the ids in the order of the
  // arguments.
  const auto deleted = Json(Run({"--json", "delete", record, type, file}).out);
  EXPECT_EQ(deleted, boost::json::parse("[{\"id\": \"" + record + "\"}, {\"id\": \"" + type +
                                        "\"}, {\"id\": \"" + file + "\"}]"));

  // Nothing found: an empty array, and the missing id on stderr.
  const Outcome missing = Run({"--json", "retrieve", "999994"});
  EXPECT_EQ(missing.exit_code, 22);
  EXPECT_EQ(Json(missing.out), boost::json::array());
  EXPECT_EQ(Lines(missing.err).size(), 1u) << missing.err;
  // Other failures print nothing on stdout and one line on stderr.
  ExpectFailure(Run({"--json", "query", "FROBNICATE"}), 3, "query failed (status 3)");
}

TEST_F(CliTest, HelpDocumentsEveryExitStatusWithoutOverlap) {
  // Printed without any configuration. The range of library codes and the code for wrong usage are
  // checked as text, so a new status code above the range needs a change of the help and of this
  // test.
  const std::string help = Run({"--help"}, "").out;
  EXPECT_NE(help.find("1-38  the library's status code"), std::string::npos) << help;
  EXPECT_NE(help.find("64  wrong usage"), std::string::npos) << help;
  for (const char* option : {"--json", "--version", "update FILE.json|-", "insert FILE.json|-"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace tarnwick::testing

namespace tarnwick::testing {
namespace {

// One command line: its exit status and whether the server was called.
struct OrderCase {
  // May contain the placeholders described below, which are replaced just before the case runs.
  std::vector<std::string> arguments;
  int exit_code;
  // Whether the server's list of calls must grow. A wrong command line and a request for help have
  // to be settled without contacting it.
  bool sends;
};

// Options before and after the command, --help of every command, "--" and
// arguments that begin with "-". "@record" stands for a new record's id,
// "@file" for a local file, "@fileid" for a file entity, "@out" for a
// download target, "@insert", "@update" and "@acl" for JSON files.
TEST_F(CliTest, OptionsAndArgumentsInEveryOrder) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
      {"version", {}},
      {"retrieve", {"@record"}},
      {"query", {"COUNT Ordered"}},
      {"insert", {"@insert"}},
      {"update", {"@update"}},
      {"delete", {"@record"}},
      {"upload", {"@file", "/cli/ordered.bin"}},
      {"download", {"@fileid", "@out"}},
      {"acl", {"get", "@record"}}};
  // Ten cases for each of the nine commands and twelve special ones, 102 runs of the program in
  // all, besides those that prepare records.
  std::vector<OrderCase> cases;
  for (const auto& [name, base] : commands) {
    // Puts the command, with its usual arguments, between the words before and after it: for
    // retrieve, `{"--json"}` and `{"--help"}` give --json retrieve @record --help. `name` and
    // `base` are captured as copies under their own names because C++17 does not allow capturing
    // structured bindings directly.
    auto with = [&, name = name, base = base](std::vector<std::string> before,
                                              std::vector<std::string> after) {
      before.push_back(name);
      before.insert(before.end(), base.begin(), base.end());
      before.insert(before.end(), after.begin(), after.end());
      return before;
    };
    // ("help COMMAND" and -h: HelpGoesToStdoutAndNeedsNoConfiguration.)
    for (const auto& help :
         {std::vector<std::string>{"--help", name}, with({"--json"}, {"--help"})}) {
      cases.push_back({help, 0, false});
    }
    cases.push_back({with({"--json"}, {}), 0, true});
    cases.push_back({with({}, {"--json"}), 0, true});
    cases.push_back({with({"--connection", "main"}, {}), 0, true});
    cases.push_back({with({}, {"--connection=main"}), 0, true});
    cases.push_back({with({"--timeout", "30"}, {}), 0, true});
    cases.push_back({with({}, {"--timeout=30", "--json"}), 0, true});
    cases.push_back({with({}, {"--bogus"}), 64, false});
    cases.push_back({with({"-x"}, {}), 64, false});
  }
  // Mostly about "--", which ends the options. Without it "-5" is an unknown option, status 64;
  // after it, "-5" is an id that the server does not know, status 22. Likewise "--help" after "--"
  // is the text of a query, which the server rejects with 3. Two uses of standard input or of
  // standard output in one command count as wrong usage.
  for (const OrderCase& special : std::vector<OrderCase>{
           {{"delete", "-5"}, 64, false},
           {{"delete", "--", "-5"}, 22, true},
           {{"retrieve", "@record", "-"}, 64, false},
           {{"retrieve", "--", "-"}, 22, true},
           {{"query", "--json", "COUNT Ordered"}, 0, true},
           {{"query", "--", "--help"}, 3, true},
           {{"query", "--parallel", "2", "COUNT Ordered"}, 64, false},
           {{"upload", "@file", "/cli/ordered-2.bin", "--parallel", "2"}, 0, true},
           {{"--password-stdin", "insert", "-"}, 64, false},
           {{"download", "@fileid", "-", "@fileid", "-"}, 64, false},
           {{"--version", "delete", "@record"}, 64, false},
           {{"frobnicate", "--help"}, 64, false}}) {
    cases.push_back(special);
  }

  WriteFile(Path("ordered.bin"), "ordered content");
  WriteFile(Path("ordered.json"), R"({"name": "Ordered", "role": "RECORD"})");
  // A lambda called on the spot, so that the id can be const and a failed upload gives an empty
  // string, which the ASSERT then catches. One file entity is enough for all cases, because none
  // of them deletes it.
  const std::string fileid = [&] {
    const Outcome upload = Run({"upload", Path("ordered.bin").string(), "/cli/ordered-0.bin"});
    return Lines(upload.out).empty() ? std::string() : Lines(upload.out)[0];
  }();
  ASSERT_FALSE(fileid.empty());
  for (const OrderCase& c : cases) {
    std::vector<std::string> arguments;
    // A new record for each case that needs one, since the delete cases remove theirs. It is made
    // at most once per case, even if several arguments refer to it.
    std::string record;
    for (const std::string& argument : c.arguments) {
      if (argument == "@record" || argument == "@update") {
        if (record.empty()) {
          record = Insert(R"({"name": "Ordered", "role": "RECORD"})");
        }
        WriteFile(Path("ordered-update.json"),
                  "{\"id\": \"" + record + "\", \"name\": \"Ordered\", \"role\": \"RECORD\"}");
      }
      arguments.push_back(argument == "@record"   ? record
                          : argument == "@update" ? Path("ordered-update.json").string()
                          : argument == "@insert" ? Path("ordered.json").string()
                          : argument == "@file"   ? Path("ordered.bin").string()
                          : argument == "@fileid" ? fileid
                          : argument == "@out"    ? Path("ordered-copy.bin").string()
                                                  : argument);
    }
    // Put together from the placeholders and not from the replaced arguments, so the message of a
    // failed case matches the tables above.
    std::string line;
    for (const std::string& argument : c.arguments) {
      line += argument + " ";
    }
    SCOPED_TRACE(line);
    // Counted only after the placeholders are replaced: Insert runs the program too and adds calls
    // of its own, which would make a command that sends nothing look as if it did.
    const std::size_t calls = server_->calls().size();
    const Outcome outcome = Run(arguments);
    EXPECT_EQ(outcome.exit_code, c.exit_code) << outcome.err;
    if (c.sends) {
      // Only more calls, not how many, since a single command may need several.
      EXPECT_GT(server_->calls().size(), calls);
    } else {
      EXPECT_EQ(server_->calls().size(), calls) << "the server was called";
    }
    const bool help =
        std::find(c.arguments.begin(), c.arguments.end(), "--help") != c.arguments.end() ||
        std::find(c.arguments.begin(), c.arguments.end(), "-h") != c.arguments.end() ||
        c.arguments[0] == "help";
    if (c.exit_code == 0 && help) {
      // The first word that is neither an option nor "help" is the command, whose name the usage
      // line must repeat. For --json retrieve @record --help that is retrieve. It is searched only
      // for successful help cases, and each of those has such a word.
      const auto name = std::find_if(c.arguments.begin(), c.arguments.end(), [](const auto& word) {
        return word[0] != '-' && word != "help";
      });
      EXPECT_EQ(outcome.out.rfind("Usage: tarnwick-cli [OPTION...] " + *name, 0), 0u)
          << outcome.out;
      EXPECT_EQ(outcome.err, "");
    } else if (c.exit_code == 0 &&
               std::find(c.arguments.begin(), c.arguments.end(), "--json") != c.arguments.end()) {
      // The result is not used: Json itself checks that the output is one line holding a valid
      // document.
      Json(outcome.out);
    } else if (c.exit_code == 64) {
      EXPECT_EQ(outcome.out, "");
      EXPECT_EQ(Lines(outcome.err).size(), 1u) << outcome.err;
    }
    if (!record.empty() && help) {
      // --help after the id sends nothing: the record is still there.
      EXPECT_EQ(Run({"retrieve", record}).exit_code, 0);
    }
  }
}

// Several entities in one write, some of which fail: each one's outcome.
TEST_F(CliTest, PartialWritesReportEveryEntity) {
  const std::string a = Insert(R"({"name": "Partial", "role": "RECORD"})");
  const std::string b = Insert(R"({"name": "Partial", "role": "RECORD"})");
  // One entity that exists and one that does not, in the same input. The failure of the second
  // must neither hide nor undo the change of the first.
  const std::string update = "[{\"id\": \"" + a +
                             "\", \"name\": \"Partial\", \"role\": \"RECORD\", \"description\": "
                             "\"changed\"}, {\"id\": \"999971\", \"name\": \"Partial\"}]";
  const Outcome text = Run({"update", "-"}, Configuration().string(), update);
  EXPECT_EQ(text.exit_code, 22);
  // Standard output lists only what was changed, while the exit code already reports the failure.
  // A script thus can go on with the ids it gets.
  EXPECT_EQ(text.out, a + "\n");
  ASSERT_EQ(Lines(text.err).size(), 1u) << text.err;
  EXPECT_EQ(text.err,
            "tarnwick-cli: update failed (status 22): entity 999971: Entity does not exist.\n");
  // The test server changes the others, as the output says.
  EXPECT_EQ(ParseEntity(Run({"retrieve", a}).out).description(), "changed");

  // The same update again, now as JSON. Here the failed entity takes its place in the array with
  // its errors, so the entries correspond one to one with the input.
  const Outcome json = Run({"--json", "update", "-"}, Configuration().string(), update);
  EXPECT_EQ(json.exit_code, 22);
  EXPECT_EQ(Json(json.out), boost::json::parse("[{\"id\": \"" + a +
                                               "\"}, {\"id\": \"999971\", \"errors\": [\"Entity "
                                               "does not exist.\"]}]"));

  // The failing id comes first this time, so the deletion of the second shows that an error does
  // not stop the rest.
  const Outcome removed = Run({"--json", "delete", "999972", b});
  EXPECT_EQ(removed.exit_code, 22);
  EXPECT_EQ(Json(removed.out),
            boost::json::parse("[{\"id\": \"999972\", \"errors\": [\"Entity does not exist.\"]}, "
                               "{\"id\": \"" +
                               b + "\"}]"));
  EXPECT_EQ(Run({"retrieve", b}).exit_code, 22);
  const Outcome all = Run({"delete", a});
  EXPECT_EQ(all.exit_code, 0);
  EXPECT_EQ(all.out, a + "\n");
}

TEST_F(CliTest, DashReadsStandardInputForUploadAndWritesStandardOutputForDownload) {
  std::string content;
  for (int i = 0; i < 70000; ++i) {
    // 31 is odd, so neighbouring bytes run through all 256 values, zero bytes and line ends among
    // them. Content mixed with a message or changed as text would not compare equal.
    content += static_cast<char>(i * 31 % 256);
  }
  // A pipe, as in `producer | tarnwick-cli upload - PATH`: spooled.
  const Outcome piped = Run({"upload", "-", "/cli/piped.bin"}, Configuration().string(), content);
  ASSERT_EQ(piped.exit_code, 0) << piped.err;
  const std::string id = Lines(piped.out).at(0);
  const auto entity = ParseEntity(Run({"retrieve", id}).out);
  // Standard input has no file name, so the entity takes its name from the last part of the server
  // path.
  EXPECT_EQ(entity.name(), "piped.bin");

  const Outcome download = Run({"download", id, "-"});
  ASSERT_EQ(download.exit_code, 0) << download.err;
  // Reports only the size on a mismatch, since 70000 arbitrary bytes would make the message
  // unreadable.
  EXPECT_TRUE(download.out == content) << download.out.size() << " bytes";
  EXPECT_EQ(download.err, "");
  // With --json too, standard output holds the content alone.
  const Outcome json = Run({"download", "--json", id, "-"});
  EXPECT_EQ(json.exit_code, 0) << json.err;
  EXPECT_TRUE(json.out == content) << json.out.size() << " bytes";
  // Nothing is left in the temporary directory.
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
    // The backward search from position 0 gives npos unless the name begins with the program's
    // name, so npos means that the entry is not one of its temporary files.
    EXPECT_EQ(entry.path().filename().string().rfind("tarnwick-cli", 0), std::string::npos)
        << entry.path();
  }
}

TEST_F(CliTest, WriteErrorOnStandardOutputIsReported) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"version"}, {"query", "FIND *"}, {"--help"}, {"--version"}}) {
    // Writing to /dev/full fails as if the disk were full. Short output may sit in a buffer until
    // it is flushed, so the error can appear as late as the last flush, and the program has to
    // notice it there too. Even --help and --version, which need no server, must report it.
    const Outcome outcome = Run(arguments, Configuration().string(), "", false, {}, "/dev/full");
    EXPECT_EQ(outcome.exit_code, 74) << outcome.err;
    EXPECT_EQ(outcome.err,
              "tarnwick-cli: cannot write to standard output: No space left on device\n");
  }
}

TEST_F(CliTest, MalformedConfigurationIsNamedWithLineAndColumn) {
  // The colon after "main" is missing. On the third line four blanks and the six characters of the
  // quoted name fill columns 1 to 10, a blank is column 11, and the brace that cannot stand there
  // is column 12. Lines and columns both count from 1.
  WriteFile(Path("broken.json"), "{\n  \"connections\": {\n    \"main\" {}\n  }\n}\n");
  const Outcome outcome = Run({"version"}, Path("broken.json").string());
  ExpectFailure(outcome, 23,
                "version failed (status 23): " + Path("broken.json").string() +
                    ": line 3, column 12: syntax error");
  // The parser's own error text names a source file of the JSON library, which would mean nothing
  // to a user.
  EXPECT_EQ(outcome.err.find(".hpp"), std::string::npos);
}

// The library's warnings reach stderr as one line each, unless --quiet.
TEST_F(CliTest, LibraryWarningsAreShownUnlessQuiet) {
  const fs::path exposed = Path("exposed.json");
  // The same content as the working configuration, so the only difference is that the group may
  // read a file that holds a password. The command succeeds all the same; the warning is an
  // addition.
  WriteFile(exposed, ReadFile(Configuration()));
  fs::permissions(exposed, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const Outcome warned = Run({"version"}, exposed.string());
  EXPECT_EQ(warned.exit_code, 0);
  ASSERT_EQ(Lines(warned.err).size(), 1u) << warned.err;
  EXPECT_EQ(warned.err.rfind("tarnwick-cli: warning: The client configuration file ", 0), 0u);
  EXPECT_EQ(Run({"version", "--quiet"}, exposed.string()).err, "");
  // Here a warning comes first and the failure second: the warning names the missing path, and the
  // last line gives the status.
  const Outcome missing = Run({"version"}, Path("no-such-file.json").string());
  EXPECT_EQ(missing.exit_code, 23);
  ASSERT_EQ(Lines(missing.err).size(), 2u) << missing.err;
  EXPECT_NE(Lines(missing.err)[0].find("no-such-file.json, which does not exist"),
            std::string::npos);
}

TEST_F(CliTest, FailuresNameTheirCauseWithoutGrpcsGuidance) {
  // A certificate the server's is not signed by.
  TestCertificates other;
  // The host and port are right and only the certificate authority is another one. No credentials
  // are configured, since the connection fails before they would be used.
  WriteFile(Path("wrong-ca.json"),
            "{\"connections\": {\"main\": {\"host\": \"127.0.0.1\", \"port\": " +
                std::to_string(server_->port()) + ", \"server_certificate_path\": \"" +
                other.ca().certificate.string() + "\"}}}");
  // The version call keeps gRPC's reason as a transaction does.
  const Outcome version = Run({"version"}, Path("wrong-ca.json").string());
  ExpectFailure(version, 14, "version failed (status 14): ");
  // The reason comes from the TLS library and is passed through. Without it a refused connection
  // and an untrusted certificate would both be just status 14; the run against "down" below shows
  // the other cause.
  EXPECT_NE(version.err.find("certificate verify failed"), std::string::npos) << version.err;
  const Outcome down = Run({"--connection", "down", "version"});
  ExpectFailure(down, 14, "version failed (status 14): ");
  EXPECT_NE(down.err.find("Connection refused"), std::string::npos) << down.err;
  const Outcome query = Run({"query", "COUNT x"}, Path("wrong-ca.json").string());
  ExpectFailure(query, 14, "query failed (status 14): ");
  EXPECT_NE(query.err.find("Original message: "), std::string::npos) << query.err;
  const Outcome deadline = Run({"--timeout", "0.2", "--connection", "silent", "query", "COUNT x"});
  // That advice is addressed to authors of servers and is absent from the program's message for an
  // expired timeout.
  EXPECT_EQ(deadline.err.find("For operations that change the state"), std::string::npos);
}

// Credentials without clear text: the password from a variable, typed on a
// terminal or read from standard input, and never logged.
TEST_F(CliTest, PasswordFromTheEnvironmentAPromptOrStandardInput) {
  // The object for the user name is deliberately left open. Each configuration below adds its way
  // of giving the password, or nothing, and closes the three braces itself.
  const std::string entry =
      "{\"host\": \"127.0.0.1\", \"port\": " + std::to_string(server_->port()) +
      ", \"server_certificate_path\": \"" + certificates_->ca().certificate.string() +
      "\", \"authentication\": {\"username\": \"" + kUser + "\"";
  const fs::path log_directory = Path("secret-logs");
  fs::create_directories(log_directory);
  // Begins with a comma and ends with the brace of the whole document, so it can only be appended
  // after the connections. Level "all" and both destinations make the library write as much as it
  // can, the strictest condition for the search at the end.
  const std::string logging =
      ", \"logging\": {\"level\": \"all\", \"sinks\": {\"file\": {\"destination\": \"file\", "
      "\"directory\": \"" +
      log_directory.string() + "\"}, \"console\": {\"destination\": \"console\"}}}}";
  WriteFile(Path("by-variable.json"), "{\"connections\": {\"main\": " + entry +
                                          ", \"password_env\": \"CLI_SECRET\"}}}" + logging);
  WriteFile(Path("by-prompt.json"), "{\"connections\": {\"main\": " + entry + "}}}" + logging);
  for (const char* file : {"by-variable.json", "by-prompt.json"}) {
    // Files open to others would add a warning to each run.
    fs::permissions(Path(file), fs::perms::owner_read | fs::perms::owner_write);
  }
  // All five runs happen before the first check, so the search for the password at the end covers
  // the output and the logs of each of them, failed ones included.
  std::vector<Outcome> outcomes;
  outcomes.push_back(Run({"version"}, Path("by-variable.json").string(), "", false,
                         {std::string("CLI_SECRET=") + kPassword}));
  // The same file as in the first run but without the variable, so the only thing missing is the
  // password itself.
  outcomes.push_back(Run({"version"}, Path("by-variable.json").string()));
  outcomes.push_back(Run({"--password-stdin", "version"}, Path("by-prompt.json").string(),
                         std::string(kPassword) + "\n"));
  // The newline belongs to the answer: it ends the line on the terminal as the Enter key would.
  outcomes.push_back(Run({"version"}, Path("by-prompt.json").string(), "", true, {}, "",
                         std::string(kPassword) + "\n"));
  outcomes.push_back(Run({"version"}, Path("by-prompt.json").string()));
  EXPECT_EQ(outcomes[0].exit_code, 0) << outcomes[0].err;
  EXPECT_EQ(outcomes[0].out, "0.9.0+tarnwick-testserver\n");
  EXPECT_EQ(outcomes[1].exit_code, 23);
  EXPECT_NE(outcomes[1].err.find("CLI_SECRET, which is not set"), std::string::npos)
      << outcomes[1].err;
  EXPECT_EQ(outcomes[2].exit_code, 0) << outcomes[2].err;
  EXPECT_EQ(outcomes[2].out, "0.9.0+tarnwick-testserver\n");
  EXPECT_EQ(outcomes[3].exit_code, 0) << outcomes[3].err;
  EXPECT_EQ(outcomes[3].out, "0.9.0+tarnwick-testserver\n");
  // The prompt goes to standard error, so standard output holds the version alone even when the
  // password is typed.
  EXPECT_NE(outcomes[3].err.find("tarnwick-cli: password for cli-user (connection \"main\"): "),
            std::string::npos)
      << outcomes[3].err;
  // Neither a terminal nor --password-stdin: the missing password is named.
  EXPECT_EQ(outcomes[4].exit_code, 23);
  EXPECT_NE(outcomes[4].err.find("\"authentication.password\" is missing"), std::string::npos)
      << outcomes[4].err;
  // The library logged at its most verbose level, never the password (nor
  // the typed echo on the terminal).
  std::string logs;
  for (const auto& log : fs::directory_iterator(log_directory)) {
    logs += ReadFile(log.path());
  }
  // Shows that there is something to search. With empty logs the absence of the password would
  // prove nothing.
  EXPECT_NE(logs.find("] tarnwick::"), std::string::npos) << "nothing was logged";
  EXPECT_EQ(logs.find(kPassword), std::string::npos);
  for (const Outcome& outcome : outcomes) {
    EXPECT_EQ(outcome.err.find(kPassword), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.out.find(kPassword), std::string::npos) << outcome.out;
  }
}

}  // namespace
}  // namespace tarnwick::testing

namespace tarnwick::testing {
namespace {

// A running tarnwick-cli, for a signal while it works.
class RunningCli {
 public:
  // Starts the program and returns without waiting, so a test can watch the server and pick the
  // moment for the signal. The environment and the steps in the child follow CliTest::Run; output
  // is discarded, because these tests look at files, exit status and standard error only. Stop
  // collects the process, so it is called once per object.
  RunningCli(const std::vector<std::string>& arguments, const fs::path& configuration,
             const fs::path& directory) {
    std::vector<std::string> storage{TARNWICK_CLI_PROGRAM};
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment{"TARNWICK_CLIENT_CONFIGURATION=" + configuration.string(),
                                         "HOME=" + directory.string(),
                                         "USERPROFILE=" + directory.string()};
    for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) {
        environment.push_back(std::string(name) + "=" + value);
      }
    }
    auto pointers = [](std::vector<std::string>& texts) {
      std::vector<char*> result;
      for (auto& text : texts) {
        result.push_back(text.data());
      }
      result.push_back(nullptr);
      return result;
    };
    std::vector<char*> argv = pointers(storage);
    std::vector<char*> envp = pointers(environment);
    // Lies in the directory the tests compare before and after, so they remove this name from
    // their listings. The next RunningCli in the same directory empties it; err() has to be read
    // before that.
    const std::string err_path = (directory / "signal.err").string();
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    const std::string work = directory.string();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      sigset_t none;
      sigemptyset(&none);
      // SIGINT or SIGTERM blocked in the test's thread would otherwise stay blocked in the program
      // and merely wait there, and Stop would run into its limit.
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (chdir(work.c_str()) == 0) {
        execve(argv[0], argv.data(), envp.data());
      }
      _exit(127);
    }
    close(err);
    close(null);
    err_path_ = err_path;
  }

  // Sends `signal` (and `second` right after it, unless 0) and returns the
  // exit status and how long the end took.
  std::pair<int, std::chrono::milliseconds> Stop(int signal, int second = 0) {
    // Taken before the signal is sent, so the time returned covers delivery, clean-up and the end
    // of the process, plus up to about 10 ms of polling.
    const auto sent = std::chrono::steady_clock::now();
    kill(pid_, signal);
    if (second != 0) {
      kill(pid_, second);
    }
    int status = 0;
    // Bounded: killed after 30 s.
    for (int waited = 0; waitpid(pid_, &status, WNOHANG) == 0; ++waited) {
      // 3000 rounds of 10 ms make the 30 seconds. Equality sends SIGKILL just once, and the loop
      // goes on until waitpid has collected the process, which then counts as 137.
      if (waited == 3000) {
        kill(pid_, SIGKILL);
      }
      usleep(10000);
    }
    // A program that exits with 130 by itself and one that SIGINT simply ended both give 130 here.
    // The tests therefore also look at its report or at the cancelled call on the server.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  sent)};
  }

  // Complete only after Stop; before that the program may still be writing.
  std::string err() const { return ReadFile(err_path_); }

 private:
  pid_t pid_ = -1;
  std::string err_path_;
};

// Waits (at most 30 s) until `server` has a call to `method`, after the
// first `earlier` ones, that is cancelled, or only received when
// `cancelled` is false.
bool SawCall(const TestServer& server, const std::string& method, std::size_t earlier,
             bool cancelled) {
  // Polls every 10 ms instead of waiting for an event, as the call arrives on the server's
  // threads. False after the last round lets the test fail instead of hanging.
  for (int waited = 0; waited < 3000; ++waited) {
    const auto calls = server.state().CallsTo(method);
    for (std::size_t index = earlier; index < calls.size(); ++index) {
      if (!cancelled || calls[index].cancelled) {
        return true;
      }
    }
    usleep(10000);
  }
  return false;
}

// Only names, and only of this directory itself. A set compares equal regardless of the order in
// which the file system lists the entries.
std::set<std::string> Listing(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// SIGINT and SIGTERM during an upload, a download and a call that is never
// answered: the call is cancelled, nothing new is left, the process ends
// with 128 + the signal within a second.
TEST_F(CliTest, SignalsCancelTheRunningTransactionAndLeaveNothingBehind) {
  // A directory of its own, since the shared one changes with each Run and could not be compared.
  const fs::path work = Path("signals");
  fs::create_directories(work);
  // Uploads are held for a minute by this server.
  TestServer::Options held_options;
  held_options.delays[testserver::kFileUploadMethod] = std::chrono::minutes(1);
  TestServer held(held_options);
  held.Start();
  const fs::path configuration = work / "client.json";
  WriteFile(configuration,
            "{\"connections\": {\"default\": \"main\", \"main\": {\"host\": \"127.0.0.1\", "
            "\"tls\": false, \"port\": " +
                std::to_string(held.port()) +
                "}, \"silent\": {\"host\": \"127.0.0.1\", \"tls\": false, \"port\": " +
                std::to_string(silent_->port()) + "}}}");
  WriteFile(work / "big.bin", std::string(1 << 20, 'b'));
  // Taken before the first program starts, so it holds the configuration and the file to upload
  // but no signal.err yet.
  const std::set<std::string> before = Listing(work);

  {
    RunningCli upload({"upload", "big.bin", "/cli/held.bin"}, configuration, work);
    // Waits until the server has the call, so the signal surely meets a running upload and not a
    // program that is still starting.
    ASSERT_TRUE(SawCall(held, testserver::kFileUploadMethod, 0, false));
    const auto [status, took] = upload.Stop(SIGTERM);
    // 128 + 15, the number of SIGTERM; for SIGINT, number 2, the value further down is 130.
    EXPECT_EQ(status, 143) << upload.err();
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_TRUE(SawCall(held, testserver::kFileUploadMethod, 0, true));
    // No transaction was sent, so the interrupted upload leaves no entity on the server.
    EXPECT_TRUE(held.state().CallsTo(testserver::kMultiTransactionMethod).empty());
    EXPECT_NE(upload.err().find("interrupted by SIGTERM"), std::string::npos) << upload.err();
  }
  {
    // Earlier tests have left cancelled calls at this server. Skipping as many as there are now
    // keeps SawCall from taking one of them for the new one.
    const std::size_t earlier =
        silent_->state().CallsTo(testserver::kMultiTransactionMethod).size();
    RunningCli query({"--connection", "silent", "query", "COUNT x"}, configuration, work);
    ASSERT_TRUE(SawCall(*silent_, testserver::kMultiTransactionMethod, earlier, false));
    const auto [status, took] = query.Stop(SIGINT);
    EXPECT_EQ(status, 130) << query.err();
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_TRUE(SawCall(*silent_, testserver::kMultiTransactionMethod, earlier, true));
  }
  {
    // A second signal while the first one's cancel runs ends the process at
    // once, with the first signal's status and one report.
    const std::size_t earlier =
        silent_->state().CallsTo(testserver::kMultiTransactionMethod).size();
    RunningCli query({"--connection", "silent", "query", "COUNT y"}, configuration, work);
    ASSERT_TRUE(SawCall(*silent_, testserver::kMultiTransactionMethod, earlier, false));
    const auto [status, took] = query.Stop(SIGINT, SIGTERM);
    // SIGTERM alone would give 143, so 130 shows that the first signal decides the status.
    EXPECT_EQ(status, 130) << query.err();
    EXPECT_LT(took, std::chrono::milliseconds(500));
    // Compares the whole list: exactly one line, and nothing about the second signal.
    EXPECT_EQ(Lines(query.err()), std::vector<std::string>{"tarnwick-cli: interrupted by SIGINT"});
  }
  // A slow download from the main server into an existing file.
  WriteFile(Path("slow.bin"), std::string(2 << 20, 's'));
  const Outcome uploaded = Run({"upload", Path("slow.bin").string(), "/cli/slow.bin"});
  ASSERT_EQ(uploaded.exit_code, 0) << uploaded.err;
  // A copy of the present settings in which only the delay changes, so the rest stays as it was.
  // It takes effect after the upload above has finished, and the delay is set back to 0 below for
  // the tests that follow.
  testserver::FileScenario slow = server_->files().scenario();
  slow.download_chunk_delay = std::chrono::milliseconds(20);
  server_->files().SetScenario(slow);
  WriteFile(work / "target.bin", "as it was");
  // With the target in place but before the download, to separate what earlier programs left from
  // what the download leaves.
  std::set<std::string> with_target = Listing(work);
  {
    const std::size_t earlier = server_->state().CallsTo(testserver::kFileDownloadMethod).size();
    RunningCli download({"download", Lines(uploaded.out).at(0), (work / "target.bin").string()},
                        Configuration(), work);
    ASSERT_TRUE(SawCall(*server_, testserver::kFileDownloadMethod, earlier, false));
    // At one chunk every 20 ms, 300 ms are enough for about 15 chunks. The signal thus comes in
    // the middle of the transfer, when a partial file could exist.
    usleep(300000);  // data is arriving
    const auto [status, took] = download.Stop(SIGINT);
    EXPECT_EQ(status, 130) << download.err();
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_TRUE(SawCall(*server_, testserver::kFileDownloadMethod, earlier, true));
  }
  slow.download_chunk_delay = std::chrono::milliseconds(0);
  server_->files().SetScenario(slow);
  // The old content is intact although part of the new one had arrived, so a download must not
  // write into its target before it is complete.
  EXPECT_EQ(ReadFile(work / "target.bin"), "as it was");
  std::set<std::string> expected = before;
  expected.insert("target.bin");
  // Both sets lose the name of the file that RunningCli itself creates; the one difference left
  // between the listing at the start and the later ones is the target written by the test.
  for (std::set<std::string>* listing : {&expected, &with_target}) {
    listing->erase("signal.err");
  }
  // Nothing from the upload, the query or the download.
  EXPECT_EQ(with_target, expected);
  std::set<std::string> after = Listing(work);
  after.erase("signal.err");
  EXPECT_EQ(after, expected);
}

}  // namespace
}  // namespace tarnwick::testing
