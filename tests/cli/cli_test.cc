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
#include <string>
#include <vector>

#include "support/certificates.h"
#include "support/temp_dir.h"
#include "tarnwick/status_code.h"
#include "test_server.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using testserver::TestServer;

// The test server demands these two and the client configuration supplies them. The version test
// compares the resulting header with a literal, so changing either one also changes what that test
// has to expect.
constexpr char kUser[] = "cli-user";
constexpr char kPassword[] = "cli-secret";

// What one run of the program left behind. The exit code stays -1 when Run gives up before
// starting the program, so a test expecting any real code fails then as well.
struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// What the program wrote, as lines.
std::vector<std::string> Lines(const std::string& text) {
  // A final newline does not add an empty line: "a\nb\n" gives two lines, while "a\n\n" gives "a"
  // and "". Text after the last newline still counts as a line, so callers that care about the
  // newline must check it themselves.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  return lines;
}

// Parsing is strict, so a field the message does not know fails the test. The failure is not
// fatal: the caller continues with whatever was parsed, and the message shows the JSON in
// question.
voskel::entity::v1::Entity ParseEntity(const std::string& json) {
  voskel::entity::v1::Entity entity;
  EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(json, &entity).ok()) << json;
  return entity;
}

// The --json output: one document on one line.
boost::json::value Json(const std::string& out) {
  // Counts the newlines in the whole output, so an indented document fails here even though it
  // would parse.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  boost::system::error_code error;
  // With an error code instead of an exception, malformed output becomes an ordinary test failure
  // that shows the text; the document is then null.
  boost::json::value document = boost::json::parse(out, error);
  EXPECT_FALSE(error) << out;
  return document;
}

// Strings come back without quotes and other kinds in their JSON form, so 7 and "7" both give 7.
// Tests that must tell the kinds apart compare the values directly.
std::string Text(const boost::json::value& value) {
  return value.is_string() ? std::string(value.as_string()) : boost::json::serialize(value);
}

// The servers, certificates and directory are made once and shared by all tests of a suite, so
// entities inserted by one test are still there for the next. Tests that count entities therefore
// use names of their own, such as Gadget, Doomed or Batched.
class CliTest : public ::testing::Test {
 protected:
  // The order matters: the configuration file is written last because it contains the path of the
  // CA certificate and the ports of both servers, which are read after they have started.
  static void SetUpTestSuite() {
    certificates_ = new TestCertificates();
    directory_ = new TempDir();
    fs::create_directory(*directory_ / "home");

    TestServer::Options options;
    options.tls_certificate = certificates_->server().certificate;
    options.tls_key = certificates_->server().key;
    options.credentials = testserver::Credentials{kUser, kPassword};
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
    // Builds one TLS connection entry as plain text. Nothing is escaped, so the certificate path
    // and the password must not contain quotes or backslashes.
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
  }

  // Runs in the reverse order of set-up, so that the servers go before the certificates their
  // options refer to. The pointers are not cleared; a later suite's set-up assigns them anew.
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
  static Outcome Run(const std::vector<std::string>& arguments,
                     const std::string& configuration = Configuration().string(),
                     const std::string& input = "", bool terminal = false) {
    // The first element serves both as argv[0] and as the path given to execve, which does not
    // search PATH. A relative path would be resolved against the temporary directory, because the
    // child changes there first.
    std::vector<std::string> argv_storage{TARNWICK_CLI_PROGRAM};
    argv_storage.insert(argv_storage.end(), arguments.begin(), arguments.end());
    // The environment is built from nothing rather than inherited, so that settings of the person
    // or machine running the tests cannot change the outcome.
    std::vector<std::string> env_storage{"HOME=" + (*directory_ / "home").string(),
                                         "USERPROFILE=" + (*directory_ / "home").string()};
    // The sanitizer options are handed on so that an instrumented program runs under the same
    // settings as the tests. Variables that are not set here stay unset in the child instead of
    // becoming empty.
    for (const char* name :
         {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) {
        env_storage.push_back(std::string(name) + "=" + value);
      }
    }
    if (!configuration.empty()) {
      env_storage.push_back("TARNWICK_CLIENT_CONFIGURATION=" + configuration);
    }
    // Makes the null-terminated pointer array execve expects. The pointers refer into the strings
    // of `storage`, which must not change afterwards. Both arrays are built before the fork, since
    // allocating memory in the child could deadlock on a lock held by another thread.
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
    // The file names are the same for every run, so each run overwrites the output of the one
    // before. Runs must follow one another, and a test keeps what it needs in its Outcome.
    const std::string out_path = Path("cli.out").string();
    const std::string err_path = Path("cli.err").string();
    const std::string in_path = Path("cli.in").string();
    // Standard input is a file rather than a pipe: the program meets the end of input right after
    // the text, and the test never has to write while the program runs.
    WriteFile(in_path, input);
    const std::string work_directory = directory_->path().string();
    // Output to files cannot fill up as a pipe can, so the parent may simply wait for the exit.
    // The descriptors close on exec, while the copies made by dup2 do not carry that flag and stay
    // open in the program.
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int in = open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (out < 0 || err < 0 || in < 0) {
      ADD_FAILURE() << "cannot create the output files";
      return {};
    }
    int master = -1;
    std::string terminal_name;
    if (terminal) {
      // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
      // process. The slave side can be opened only after grantpt and unlockpt.
      master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
          ptsname(master) == nullptr) {
        ADD_FAILURE() << "no pseudo-terminal";
        return {};
      }
      // Copied because ptsname returns a static buffer, and done before the fork because the child
      // may not call it.
      terminal_name = ptsname(master);
    }
    // Only async-signal-safe calls between fork and exec: the test process
    // runs the server's threads.
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      if (terminal) {
        // Opened in the child alone. If the parent held the slave side too, the terminal would
        // still count as in use after the program has ended.
        const int slave = open(terminal_name.c_str(), O_RDWR | O_NOCTTY);
        if (slave < 0) {
          _exit(126);
        }
        dup2(slave, STDERR_FILENO);
      }
      dup2(in, STDIN_FILENO);
      sigset_t none;
      sigemptyset(&none);
      // The signal mask survives exec. Clearing it lets the program start with no signal blocked,
      // whatever the calling thread had blocked.
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (chdir(work_directory.c_str()) == 0) {
        execve(argv[0], argv.data(), envp.data());
      }
      // Reached only when chdir or execve failed. _exit skips the exit handlers and stream
      // flushing of the copied test process; 127 is also what a shell reports for a command it
      // cannot find.
      _exit(127);
    }
    // The child has its own copies, so the parent gives up its descriptors; otherwise every run
    // would leave three open.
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
      // Each round reads what has arrived and then asks whether the program has ended. The program
      // is also reaped here, which is why the blocking wait further down is skipped for a
      // terminal.
      bool ended = false;
      while (!ended) {
        pollfd ready{master, POLLIN, 0};
        // Waits at most 50 ms, so the end of a program that prints nothing is still noticed
        // promptly.
        if (poll(&ready, 1, 50) > 0) {
          char buffer[4096];
          const ssize_t count = read(master, buffer, sizeof buffer);
          if (count > 0) {
            on_terminal.append(buffer, static_cast<std::size_t>(count));
          }
        }
        // With WNOHANG waitpid returns 0 while the program is running and its pid once it has
        // ended, which also fills in `status`.
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended && std::chrono::steady_clock::now() > give_up) {
          // The loop goes on after the kill until waitpid has collected the program; the outcome
          // then reports 128 + 9 = 137.
          kill(pid, SIGKILL);
        }
      }
      // The program may have written more between the last read and its end. This collects what is
      // still buffered without waiting: it stops when nothing is ready or when the read reports
      // the end or an error.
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
    // Repeats the wait only when a signal interrupted it. In terminal mode the program has already
    // been reaped, and there would be no child left to wait for.
    while (!terminal && pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Follows the shell convention for a program killed by a signal: an abort (signal 6) gives
    // 134. Such a value lies above the status codes and the usage code, so a crash cannot pass for
    // an expected failure.
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Read only now that the program has ended, so the files hold everything it wrote.
    outcome.out = ReadFile(out_path);
    outcome.err = terminal ? on_terminal : ReadFile(err_path);
    return outcome;
  }

  // Inserts the entity given as wire JSON with the program and returns its id.
  static std::string Insert(const std::string& json) {
    // The same file is reused for each insert; the program has finished reading it by the time Run
    // returns.
    WriteFile(Path("entity.json"), json);
    const Outcome outcome = Run({"insert", Path("entity.json").string()});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(Lines(outcome.out).size(), 1u) << outcome.out;
    // The expectations above do not stop the test, so output without any line must not be indexed.
    // The empty id returned instead makes the caller's own checks fail.
    return Lines(outcome.out).empty() ? "" : Lines(outcome.out)[0];
  }

  // A failure: the exit code, nothing on stdout, and exactly one line on
  // stderr that starts with the program's name and contains `text`.
  static void ExpectFailure(const Outcome& outcome, int exit_code, const std::string& text) {
    // The exit code comes first, with standard error as its message, because that text usually
    // explains an unexpected code.
    EXPECT_EQ(outcome.exit_code, exit_code) << outcome.err;
    EXPECT_EQ(outcome.out, "");
    const auto lines = Lines(outcome.err);
    // A fatal assertion, since the checks below index the first line and take the last character.
    // It returns from this helper only; the calling test continues.
    ASSERT_EQ(lines.size(), 1u) << outcome.err;
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // line begins with the prefix.
    EXPECT_EQ(lines[0].rfind("tarnwick-cli: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(text), std::string::npos) << lines[0];
    // Lines also accepts text without a final newline, so the newline needs a check of its own.
    EXPECT_EQ(outcome.err.back(), '\n');
  }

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
  // The tests of a suite run one after another, so the last call recorded is the one this run
  // made.
  const auto calls = server_->calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().method, "/voskel.info.v1.GeneralInfoService/GetVersionInfo");
  // The whole list of values is compared, so a header that is missing or sent twice fails as well
  // as a wrong one.
  EXPECT_EQ(calls.back().HeaderValues("authentication"),
            std::vector<std::string>{"Basic Y2xpLXVzZXI6Y2xpLXNlY3JldA=="});
}

// Covers both spellings of an option with a value, separate and joined by "=". The third run
// reaches the same server through an entry that differs only in its password, so its failure shows
// that the name really selects the entry.
TEST_F(CliTest, ConnectionOptionSelectsTheNamedConnection) {
  EXPECT_EQ(Run({"--connection", "main", "version"}).exit_code, 0);
  EXPECT_EQ(Run({"--connection=main", "version"}).exit_code, 0);
  ExpectFailure(Run({"--connection", "wrong-password", "version"}), 16,
                "version failed (status 16)");
}

// Takes an entity through insert and retrieve and compares the fields after parsing, so the layout
// of the printed JSON does not matter. A single id gives one object, not an array of one.
TEST_F(CliTest, InsertedEntityIsRetrievedAsWireJson) {
  const std::string id = Insert(
      R"({"name": "Lamp", "description": "a lamp", "role": "ENTITY_ROLE_RECORD_TYPE",
          "properties": [{"name": "watts", "importance": "IMPORTANCE_OBLIGATORY"}]})");
  ASSERT_FALSE(id.empty());

  const Outcome one = Run({"retrieve", id});
  EXPECT_EQ(one.exit_code, 0) << one.err;
  EXPECT_EQ(one.err, "");
  const auto entity = ParseEntity(one.out);
  EXPECT_EQ(entity.id(), id);
  EXPECT_EQ(entity.name(), "Lamp");
  EXPECT_EQ(entity.role(), voskel::entity::v1::ENTITY_ROLE_RECORD_TYPE);
  ASSERT_EQ(entity.properties_size(), 1);
  EXPECT_EQ(entity.properties(0).importance(), voskel::entity::v1::IMPORTANCE_OBLIGATORY);
  // The inserted JSON had no version, so a version id here must come from the server.
  EXPECT_FALSE(entity.version().id().empty());

  // Several ids give an array, in the order asked for.
  const std::string other = Insert(R"({"name": "Bulb", "role": "ENTITY_ROLE_RECORD"})");
  const Outcome two = Run({"retrieve", other, id});
  EXPECT_EQ(two.exit_code, 0) << two.err;
  ASSERT_EQ(two.out.rfind("[\n", 0), 0u) << two.out;
  // Bulb was inserted after Lamp but asked for first, so this tells the order of the request from
  // the order of insertion.
  EXPECT_LT(two.out.find("\"Bulb\""), two.out.find("\"Lamp\""));
}

// One small family, a type and two children with a size each, is queried in three ways. The sizes
// are an integer and a floating-point number, so the table has to print both kinds.
TEST_F(CliTest, QueriesPrintEntitiesTablesAndCounts) {
  const std::string type = Insert(R"({"name": "Gadget", "role": "ENTITY_ROLE_RECORD_TYPE",
                                      "description": "a gadget"})");
  const std::string first = Insert(R"({"name": "g1", "role": "ENTITY_ROLE_RECORD",
      "parents": [{"name": "Gadget"}],
      "properties": [{"name": "size", "value": {"scalarValue": {"integerValue": "7"}}}]})");
  const std::string second = Insert(R"({"name": "gadget-two", "role": "ENTITY_ROLE_RECORD",
      "parents": [{"name": "Gadget"}],
      "properties": [{"name": "size", "value": {"scalarValue": {"doubleValue": 12.5}}}]})");

  // The type counts as a match for its own name, so the result is 3 and not 2.
  const Outcome count = Run({"query", "COUNT Gadget"});
  EXPECT_EQ(count.exit_code, 0) << count.err;
  EXPECT_EQ(count.out, "3\n");

  const Outcome select = Run({"query", "SELECT name, size, id FROM Gadget"});
  EXPECT_EQ(select.exit_code, 0) << select.err;
  // Left-aligned columns two blanks apart, a rule under the header.
  const std::size_t id_width = std::max({type.size(), first.size(), second.size(), size_t{2}});
  // A column is as wide as its longest entry plus two blanks: "gadget-two" has 10 characters,
  // giving 12, and "12.5" has 4, giving 6. The last column is not padded. A longer name or size in
  // the test data needs larger numbers here, or the subtraction wraps around.
  auto line = [&](const std::string& name, const std::string& size, const std::string& id) {
    return name + std::string(12 - name.size(), ' ') + size + std::string(6 - size.size(), ' ') +
           id + "\n";
  };
  // The rows are expected in the order of insertion. The type has no value for size, which leaves
  // an empty cell: its row is "Gadget", twelve blanks and the id.
  EXPECT_EQ(select.out, line("name", "size", "id") +
                            line("----------", "----", std::string(id_width, '-')) +
                            line("Gadget", "", type) + line("g1", "7", first) +
                            line("gadget-two", "12.5", second));

  const Outcome find = Run({"query", "FIND Gadget"});
  EXPECT_EQ(find.exit_code, 0) << find.err;
  ASSERT_EQ(find.out.rfind("[\n", 0), 0u) << find.out;
  // Only the presence of the three ids is checked, not their order.
  for (const std::string& id : {type, first, second}) {
    EXPECT_NE(find.out.find("\"id\": \"" + id + "\""), std::string::npos) << find.out;
  }

  // A query without a match is a success and still prints a valid JSON document.
  const Outcome none = Run({"query", "FIND NoSuchThing"});
  EXPECT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(none.out, "[]\n");
}

TEST_F(CliTest, DeletePrintsTheIdsAndTheEntitiesAreGone) {
  // Both entities have the same name, so only deletion by id can account for the two lines printed
  // and for the count of zero.
  const std::string a = Insert(R"({"name": "Doomed", "role": "ENTITY_ROLE_RECORD"})");
  const std::string b = Insert(R"({"name": "Doomed", "role": "ENTITY_ROLE_RECORD"})");
  const Outcome removed = Run({"delete", a, b});
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(removed.out, a + "\n" + b + "\n");
  EXPECT_EQ(Run({"query", "COUNT Doomed"}).out, "0\n");
  // Deleting again shows that the server no longer knows the id, and that the message names the
  // entity concerned.
  ExpectFailure(Run({"delete", a}), 22, "delete failed (status 22): entity " + a + ": ");
}

TEST_F(CliTest, UploadedFileIsDownloadedByteForByte) {
  std::string content;
  for (int i = 0; i < 3000; ++i) {
    // 7 and 256 have no common factor, so the pattern runs through all 256 byte values before it
    // repeats. Zero bytes and line ends are among them, so any treatment as text would show in the
    // comparison.
    content += static_cast<char>(i * 7 % 256);
  }
  content += content + content;  // 9000 bytes: three chunks on the wire
  WriteFile(Path("upload.bin"), content);
  const Outcome upload = Run({"upload", Path("upload.bin").string(), "/cli/upload.bin"});
  EXPECT_EQ(upload.exit_code, 0) << upload.err;
  const auto lines = Lines(upload.out);
  ASSERT_EQ(lines.size(), 1u) << upload.out;
  const std::string id = lines[0];

  // The server's view of the upload: the printed id belongs to an entity with the file role that
  // carries the server path given on the command line.
  const auto entity = ParseEntity(Run({"retrieve", id}).out);
  EXPECT_EQ(entity.role(), voskel::entity::v1::ENTITY_ROLE_FILE);
  EXPECT_EQ(entity.name(), "upload.bin");
  EXPECT_EQ(entity.file_descriptor().path(), "/cli/upload.bin");

  // The target exists already. The download has to replace it, because old bytes left before or
  // after the new content would fail the comparison.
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
  // Five files with four at a time, so at least one has to wait until another has finished.
  std::vector<std::string> upload{"--parallel", "4", "upload"};
  for (int i = 0; i < 5; ++i) {
    // Each file has its own length, from 300000 to 611108 bytes, and its own letter, so files
    // swapped or mixed by the parallel transfers cannot compare equal. Together they have 2277770
    // bytes, enough for the progress bar to count in MiB.
    contents.push_back(std::string(static_cast<std::size_t>(300000 + i * 77777), 'a' + i));
    const auto local = Path("many-" + std::to_string(i));
    WriteFile(local, contents.back());
    upload.push_back(local.string());
    upload.push_back("/cli/many-" + std::to_string(i));
  }
  // Only standard error is a terminal in this run; standard output still goes to a file, so the
  // ids can be read without the bar among them.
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

  // Pairs each id with the copy of the same number. The comparison below therefore also shows that
  // the upload printed its ids in the order of the arguments, whichever transfer ended first.
  std::vector<std::string> download{"--parallel=4", "download"};
  for (int i = 0; i < 5; ++i) {
    download.push_back(ids[static_cast<std::size_t>(i)]);
    download.push_back(Path("many-copy-" + std::to_string(i)).string());
  }
  // The same kind of transfer without a terminal: standard error is a file here and must stay
  // empty.
  const Outcome piped = Run(download);
  ASSERT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(piped.out, "");
  for (int i = 0; i < 5; ++i) {
    // Compared inside EXPECT_TRUE so that a mismatch does not print hundreds of thousands of
    // characters; the message gives the number of the file instead.
    EXPECT_TRUE(ReadFile(Path("many-copy-" + std::to_string(i))) ==
                contents[static_cast<std::size_t>(i)])
        << "file " << i;
  }

  // --quiet keeps the terminal free of it.
  download.insert(download.begin(), "--quiet");
  // Repeats the download over the existing copies with a terminal attached, so the option alone
  // accounts for the missing bar.
  const Outcome quiet = Run(download, Configuration().string(), "", true);
  ASSERT_EQ(quiet.exit_code, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
}

// Every failure: its exit code (the library's status code) and one line on
// stderr naming the cause.
struct FailureCase {
  // Becomes part of the test's name, so it must be unique in the table and consist of letters and
  // digits.
  const char* name;
  std::vector<std::string> arguments;
  int exit_code;
  std::string text;
};

// A suite of its own for googletest, so the inherited set-up and tear-down run for it too and its
// tests get servers and a directory apart from those of CliTest.
class CliFailureTest : public CliTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CliFailureTest, ReportsOneLineAndTheStatusCode) {
  const FailureCase& failure = GetParam();
  // The file names are completed here and not in the table, because the table is built before the
  // temporary directory exists.
  std::vector<std::string> arguments;
  for (const std::string& argument : failure.arguments) {
    // "@name" stands for a file in the temporary directory.
    arguments.push_back(argument[0] == '@' ? Path(argument.substr(1)).string() : argument);
  }
  // The first document breaks off inside the object. The one after it is well-formed but has a
  // field that entities do not have. Both must end with the same exit code.
  WriteFile(Path("not-json.json"), "{\"name\": ");
  WriteFile(Path("unknown-field.json"), R"({"name": "x", "colour": "red"})");
  ExpectFailure(Run(arguments), failure.exit_code, failure.text);
}

// Many texts stop before the wording of the server or the operating system begins, so only the
// program's part of the line is fixed. The pairs with the same code, such as 14 for version and
// for retrieve, check that different commands report one cause alike.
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
  // The number of calls before and after the run is compared, because the shared server already
  // holds the calls of earlier tests.
  const std::size_t calls = server_->calls().size();
  const Outcome outcome = Run({"upload", Path("absent.bin").string(), "/cli/absent.bin"});
  ExpectFailure(outcome, 34, Path("absent.bin").string());
  EXPECT_EQ(server_->calls().size(), calls);
}

TEST_F(CliTest, WithoutConfigurationFileTheClientIsNotConfigured) {
  // The empty second argument leaves the configuration variable unset and the home directory is
  // empty. A client.json does lie in the working directory, so this also shows that the program
  // does not pick it up from there.
  ExpectFailure(Run({"version"}, ""), 23,
                "version failed (status 23): This Tarnwick client has not been configured.");
}

TEST_F(CliTest, LibraryLogLinesFollowTheConfigurationsLoggingSection) {
  // Without a "logging" section the library logs errors to the console as
  // well; the program's own line comes last.
  const fs::path configuration = Path("no-logging.json");
  // The variant with only a "down" entry also names no default connection, yet version is run
  // without naming one and must still try to reach it.
  WriteFile(configuration,
            "{\"connections\": {\"down\": {\"host\": \"127.0.0.1\", \"port\": 1, "
            "\"tls\": false}}}");
  // ExpectFailure cannot be used, as it demands exactly one line. The number of log lines is left
  // open and only the last line is examined.
  const Outcome outcome = Run({"version"}, configuration.string());
  EXPECT_EQ(outcome.exit_code, 14);
  const auto lines = Lines(outcome.err);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("tarnwick-cli: version failed (status 14): ", 0), 0u) << outcome.err;
}

// Unlike FailureCase this has no exit code, because wrong usage always ends with the same one.
struct UsageCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string text;
};

class CliUsageTest : public CliTest, public ::testing::WithParamInterface<UsageCase> {};

// 64, apart from every status code of the library.
TEST_P(CliUsageTest, ExitsWithSixtyFourAndAHint) {
  const Outcome outcome = Run(GetParam().arguments);
  // 64 is also the value sysexits.h calls EX_USAGE.
  ExpectFailure(outcome, 64, GetParam().text);
  EXPECT_NE(outcome.err.find("(see tarnwick-cli --help)"), std::string::npos);
}

// Each case is wrong on the command line itself. "--retries -2" shows that the argument after an
// option is taken as its value even if it begins with a dash, and 0 is the value just below the
// range of --parallel.
INSTANTIATE_TEST_SUITE_P(
    Cli, CliUsageTest,
    ::testing::Values(
        UsageCase{"NoCommand", {}, "no command given"},
        UsageCase{"UnknownCommand", {"frobnicate"}, "unknown command 'frobnicate'"},
        UsageCase{"UnknownOption", {"--verbose", "version"}, "unknown option '--verbose'"},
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
  // `step` is the part of the message that differs: version waits in a call of its own, the other
  // commands in the transaction call.
  struct Case {
    std::vector<std::string> arguments;
    const char* step;
  };
  // The options come in different orders and spellings on purpose. 0.2 seconds must appear as 200
  // ms in the message, so fractions of a second have to survive the conversion.
  for (const Case& c :
       {Case{{"--timeout", "0.2", "--connection", "silent", "version"}, "version call"},
        Case{{"--connection=silent", "--timeout=0.2", "query", "COUNT *"}, "transaction call"},
        Case{{"--timeout", "0.2", "--connection", "silent", "retrieve", "1"}, "transaction call"},
        Case{{"--timeout", "0.2", "--connection", "silent", "delete", "1"}, "transaction call"}}) {
    // Names the failing case by its last argument, which retrieve and delete share.
    SCOPED_TRACE(c.arguments.back());
    const auto start = std::chrono::steady_clock::now();
    ExpectFailure(Run(c.arguments), 4,
                  std::string("The ") + c.step + " did not complete within the timeout of 200 ms.");
    // Generous for a slow machine, yet below the minute after which the silent server would answer
    // the version call. A version command that ignored its timeout would therefore be caught here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  }
}

TEST_F(CliTest, RetriesRepeatOnlyReadingCommands) {
  // Two retries come on top of the first try, hence three attempts. Nothing listens on the port,
  // so each attempt fails at once.
  ExpectFailure(Run({"--retries", "2", "--connection", "down", "version"}), 14, "(attempts: 3)");
  ExpectFailure(Run({"--retries=2", "--connection", "down", "query", "COUNT *"}), 14,
                "(attempts: 3)");
  const Outcome write = Run({"--retries", "2", "--connection", "down", "delete", "1"});
  // An empty text occurs in every line, so this checks just the code and the single line. What
  // matters follows: the message of a writing command mentions no attempts.
  ExpectFailure(write, 14, "");
  EXPECT_EQ(write.err.find("attempts"), std::string::npos) << write.err;
}

TEST_F(CliTest, TimeoutAndRetriesLeaveAnAnsweringServerAlone) {
  // The limits are set but not needed. The output is compared as a whole, so a version printed
  // twice because of a retry would fail.
  const Outcome outcome = Run({"--timeout", "30", "--retries", "1", "version"});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "0.9.0+tarnwick-testserver\n");
}

TEST_F(CliTest, HelpGoesToStdoutAndNeedsNoConfiguration) {
  // The first list is spelled out so that the type of the braces can be deduced for the loop. The
  // last one puts an undefined connection before --help, which must win without the name being
  // looked up.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--help"}, {"-h"}, {"help"}, {"--connection", "x", "--help"}}) {
    const Outcome outcome = Run(arguments, "");
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.out.rfind("Usage: tarnwick-cli [OPTION...] COMMAND", 0), 0u);
    EXPECT_EQ(outcome.err, "");
  }
}

// The counterpart of ParseEntity for access-control lists, equally strict: an unknown field or
// enum name fails the test.
voskel::entity::v1::EntityACL ParseAcl(const std::string& json) {
  voskel::entity::v1::EntityACL acl;
  EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(json, &acl).ok()) << json;
  return acl;
}

// Follows one list through its whole life: empty, stored from a file, printed and stored again
// from standard input, and emptied. The second entity keeps an empty list throughout, so it would
// show if a list were stored with the wrong entity.
TEST_F(CliTest, AclGetPrintsTheListsAndAclSetStoresThemFromAFileOrStandardInput) {
  const std::string id = Insert(R"({"name": "Shared", "role": "ENTITY_ROLE_RECORD"})");
  const std::string other = Insert(R"({"name": "Private", "role": "ENTITY_ROLE_RECORD"})");
  Outcome fresh = Run({"acl", "get", id});
  EXPECT_EQ(fresh.exit_code, 0) << fresh.err;
  // Empty fields are left out of the JSON form of a message, so an entity without rules prints
  // only its id, indented by one blank.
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
  const auto acl = ParseAcl(granted.out);
  // Fatal, because the following lines access both rules by index.
  ASSERT_EQ(acl.rules_size(), 2);
  EXPECT_EQ(acl.rules(0).role(), "reader");
  EXPECT_EQ(acl.rules(0).permissions_size(), 2);
  // Checks the second permission of the second rule, so the order within a rule has to survive as
  // well.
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
  // The printed array is passed on unchanged, so the output of acl get must be valid input for acl
  // set, including the entry that has no rules.
  const Outcome again = Run({"acl", "set", "-"}, Configuration().string(), both.out);
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, other + "\n" + id + "\n");
  // Compares the complete text with the one printed before, which covers every field of both lists
  // at once.
  EXPECT_EQ(Run({"acl", "get", other, id}).out, both.out);

  // Revoke: the list without the reader's rule.
  const Outcome revoked =
      Run({"acl", "set", "-"}, Configuration().string(), R"({"id": ")" + id + R"(", "rules": []})");
  // The stored list is replaced, not merged. The input names neither the admin rule nor the list's
  // own permission, and the final output shows that both are gone together with the reader's rule.
  EXPECT_EQ(revoked.exit_code, 0) << revoked.err;
  EXPECT_EQ(Run({"acl", "get", id}).out, "{\n \"id\": \"" + id + "\"\n}\n");
}

TEST_F(CliTest, AclFailuresReportOneLineAndTheStatusCode) {
  // The middle part is taken from the library, so this test follows a change of its wording. A
  // missing entity gives 5 here, while retrieve and delete report 22 for it.
  ExpectFailure(Run({"acl", "get", "no-such-id"}), 5,
                "acl failed (status 5): " + get_status_description(5) +
                    " Original message: Entity does not exist: no-such-id");
  ExpectFailure(Run({"acl", "set", "-"}, Configuration().string(), R"({"id": "no-such-id"})"), 5,
                "Entity does not exist: no-such-id");
  // Well-formed JSON of the wrong shape: `rules` is an object where a list belongs. It has to be
  // refused with the same code as a file that cannot be read.
  ExpectFailure(Run({"acl", "set", "-"}, Configuration().string(), R"({"id": 1, "rules": {}})"), 21,
                "standard input does not hold an access-control list in JSON form");
  ExpectFailure(Run({"acl", "set", Path("missing.json").string()}), 21, "cannot read");
  ExpectFailure(Run({"--connection", "wrong-password", "acl", "get", "1"}), 16,
                "acl failed (status 16)");
  ExpectFailure(Run({"--connection", "down", "acl", "get", "1"}), 14, "acl failed (status 14)");
  // Covers no subcommand, a missing id, one argument too many and an unknown subcommand. Only the
  // code and the hint are checked, not the wording of each message.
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

// Changes one field of a retrieved entity and sends the whole entity back, first from a file and
// then from standard input. Each update is confirmed by a fresh retrieve, not just by the id that
// the command prints.
TEST_F(CliTest, UpdateChangesTheEntitiesOfAFileOrOfStandardInput) {
  const std::string id = Insert(R"({"name": "Lantern", "role": "RECORD_TYPE",
                                    "description": "before"})");
  auto entity = ParseEntity(Run({"retrieve", id}).out);
  entity.set_description("from a file");
  std::string json;
  ASSERT_TRUE(google::protobuf::util::MessageToJsonString(entity, &json).ok());
  WriteFile(Path("update.json"), json);
  const Outcome from_file = Run({"update", Path("update.json").string()});
  EXPECT_EQ(from_file.exit_code, 0) << from_file.err;
  EXPECT_EQ(from_file.out, id + "\n");
  EXPECT_EQ(ParseEntity(Run({"retrieve", id}).out).description(), "from a file");

  // This is still the entity retrieved at the start, so apart from the new description it is sent
  // as it was before the first update.
  entity.set_description("from standard input");
  // Emptied so that nothing of the first document can remain in front of the second.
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

// The entities of the valid batch spell their role in the short and in the wire form, so both are
// accepted side by side in one file.
TEST_F(CliTest, InsertTakesSeveralEntitiesPerFileInOneTransaction) {
  const Outcome batch = Run({"insert", "-"}, Configuration().string(),
                            R"([{"name": "Batched", "role": "RECORD"},
                                {"name": "Batched", "role": "ENTITY_ROLE_RECORD"},
                                {"name": "Batched", "role": "RECORD"}])");
  EXPECT_EQ(batch.exit_code, 0) << batch.err;
  EXPECT_EQ(Lines(batch.out).size(), 3u) << batch.out;
  EXPECT_EQ(Run({"query", "COUNT Batched"}).out, "3\n");

  // One bad entity refuses the whole file before anything is sent.
  ExpectFailure(Run({"insert", "-"}, Configuration().string(),
                    R"([{"name": "Batched"}, {"name": "Batched", "colour": "red"}])"),
                21, "standard input (entity 2) does not hold an entity in JSON form");
  // An empty array is valid JSON without an entity, whereas empty input is not JSON at all; the
  // two messages keep the cases apart.
  ExpectFailure(Run({"insert", "-"}, Configuration().string(), "[]"), 21,
                "standard input holds no entity");
  ExpectFailure(Run({"insert", "-"}, Configuration().string(), ""), 21,
                "standard input does not hold an entity in JSON form");
  // The count is still that of the first batch. In the refused batch the first entity was valid,
  // so this shows that it was not inserted either.
  EXPECT_EQ(Run({"query", "COUNT Batched"}).out, "3\n");
}

TEST_F(CliTest, ShortEnumNamesAreAcceptedBesideTheWireNames) {
  // Mixes short and wire names within one entity and writes the data type field both as `dataType`
  // and as `data_type`. The short names also occur below a nested list type, so they must be
  // recognised at every depth used here.
  const std::string id = Insert(R"({"name": "Shorthand", "role": "RECORD_TYPE",
      "properties": [{"name": "weight", "importance": "OBLIGATORY",
                      "dataType": {"atomicDataType": "DOUBLE"}},
                     {"name": "tags", "importance": "IMPORTANCE_SUGGESTED",
                      "data_type": {"listDataType": {"atomicDataType": "TEXT"}}}]})");
  const auto entity = ParseEntity(Run({"retrieve", id}).out);
  EXPECT_EQ(entity.role(), voskel::entity::v1::ENTITY_ROLE_RECORD_TYPE);
  // Fatal, since both properties are accessed by index below.
  ASSERT_EQ(entity.properties_size(), 2);
  EXPECT_EQ(entity.properties(0).importance(), voskel::entity::v1::IMPORTANCE_OBLIGATORY);
  EXPECT_EQ(entity.properties(0).data_type().atomic_data_type(),
            voskel::entity::v1::ATOMIC_DATA_TYPE_DOUBLE);
  EXPECT_EQ(entity.properties(1).importance(), voskel::entity::v1::IMPORTANCE_SUGGESTED);
  EXPECT_EQ(entity.properties(1).data_type().list_data_type().atomic_data_type(),
            voskel::entity::v1::ATOMIC_DATA_TYPE_TEXT);

  // Neither a short nor a wire name (names are exact, upper case).
  for (const char* role : {"RECORDING", "record"}) {
    // RECORDING begins with a valid short name and record differs from one only in case, so a
    // match by prefix or without regard to case would let them through.
    ExpectFailure(Run({"insert", "-"}, Configuration().string(),
                      std::string(R"({"name": "x", "role": ")") + role + "\"}"),
                  21, "does not hold an entity in JSON form");
  }
}

TEST_F(CliTest, RetrieveOfSeveralIdsReportsEachMissingOneAndPrintsTheOthers) {
  const std::string a = Insert(R"({"name": "Present", "role": "RECORD"})");
  const std::string b = Insert(R"({"name": "Present", "role": "RECORD"})");
  // The missing ids stand between and after the existing ones, so the program has to go on after
  // the first miss. The exit code reports the failure although part of the result is printed.
  const Outcome outcome = Run({"retrieve", a, "999991", b, "999992"});
  EXPECT_EQ(outcome.exit_code, 22);
  ASSERT_EQ(outcome.out.rfind("[\n", 0), 0u) << outcome.out;
  EXPECT_LT(outcome.out.find("\"id\": \"" + a + "\""), outcome.out.find("\"id\": \"" + b + "\""));
  EXPECT_EQ(outcome.out.find("999991"), std::string::npos);
  const auto lines = Lines(outcome.err);
  // One line for each missing id, in the order of the arguments. That is why ExpectFailure, which
  // allows a single line and no output, does not fit here.
  ASSERT_EQ(lines.size(), 2u) << outcome.err;
  EXPECT_EQ(lines[0].rfind("tarnwick-cli: retrieve failed (status 22): entity 999991: ", 0), 0u);
  EXPECT_EQ(lines[1].rfind("tarnwick-cli: retrieve failed (status 22): entity 999992: ", 0), 0u);

  // With --json the result is an array even when a single entity is found, so a script can treat
  // all cases alike.
  const Outcome json = Run({"--json", "retrieve", "999993", a});
  EXPECT_EQ(json.exit_code, 22);
  const auto found = Json(json.out);
  ASSERT_TRUE(found.is_array());
  ASSERT_EQ(found.as_array().size(), 1u);
  EXPECT_EQ(Text(found.as_array()[0].at("id")), a);
  EXPECT_EQ(Lines(json.err).size(), 1u);
}

TEST_F(CliTest, VersionOptionPrintsTheLibrarysAndTheServersVersion) {
  const Outcome text = Run({"--version"});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  // Both versions are literals, so a new version of the library or of the test server has to be
  // entered here and in the other checks of the same strings.
  EXPECT_EQ(text.out, "library 0.3.0\nserver 0.9.0+tarnwick-testserver\n");
  // The options come in the opposite order to the other --json runs, with --version in front.
  const auto json = Json(Run({"--version", "--json"}).out);
  EXPECT_EQ(Text(json.at("library").at("version")), "0.3.0");
  EXPECT_EQ(Text(json.at("server").at("version")), "0.9.0+tarnwick-testserver");
  // as_int64 throws for a string, so the minor version must be a JSON number.
  EXPECT_EQ(json.at("server").at("minor").as_int64(), 9);
  // Without a server the library's version is still shown.
  const Outcome down = Run({"--connection", "down", "--version"});
  EXPECT_EQ(down.exit_code, 14);
  // The library's line is printed although the command as a whole fails, so this case has output
  // and an error at the same time.
  EXPECT_EQ(down.out, "library 0.3.0\n");
  EXPECT_EQ(Lines(down.err).size(), 1u) << down.err;
}

// Runs the commands in turn on the same three objects: a type, a record and an uploaded file. Ids
// printed by one step are the arguments of the next, so an early failure carries over to the later
// ones.
TEST_F(CliTest, JsonOutputOfEveryCommand) {
  const auto version = Json(Run({"--json", "version"}).out);
  EXPECT_EQ(Text(version.at("version")), "0.9.0+tarnwick-testserver");
  EXPECT_EQ(Text(version.at("build")), "tarnwick-testserver");

  // The record refers by name to a parent that is inserted in the same batch, before the server
  // has given it an id.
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
  ASSERT_EQ(retrieved.as_array().size(), 1u);
  EXPECT_EQ(Text(retrieved.as_array()[0].at("name")), "j1");
  // The role was given in its short form and comes back as the wire name.
  EXPECT_EQ(Text(retrieved.as_array()[0].at("role")), "ENTITY_ROLE_RECORD");

  // The parsed values are compared, not the text, so blanks and the order of keys make no
  // difference.
  EXPECT_EQ(Json(Run({"--json", "query", "COUNT Jsonish"}).out),
            boost::json::parse(R"({"count": 2})"));
  // The missing size is null here, where the text table leaves the cell empty, and 7 is a number
  // although the inserted JSON had it as a string.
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
  // Upload answers with an array, one element per file; at() throws if it is empty instead of
  // reading past its end.
  const std::string file = Text(uploaded.as_array().at(0).at("id"));
  const auto downloaded =
      Json(Run({"--json", "download", file, Path("json-download.txt").string()}).out);
  // A download of one file answers with a single object instead of an array.
  EXPECT_EQ(Text(downloaded.at("id")), file);
  EXPECT_EQ(Text(downloaded.at("path")), Path("json-download.txt").string());
  // The content "twelve bytes" has 12 characters. to_number accepts any JSON number that is
  // exactly 12, whatever its internal type.
  EXPECT_EQ(downloaded.at("size").to_number<int>(), 12);

  const auto acls = Json(Run({"--json", "acl", "get", record}).out);
  ASSERT_TRUE(acls.is_array());
  ASSERT_EQ(acls.as_array().size(), 1u);
  EXPECT_EQ(Text(acls.as_array()[0].at("id")), record);
  const Outcome stored = Run({"--json", "acl", "set", "-"}, Configuration().string(),
                             "{\"id\": \"" + record + "\", \"rules\": []}");
  // The answer holds only the id, as the stored list has no rules.
  EXPECT_EQ(Json(stored.out), boost::json::parse("[{\"id\": \"" + record + "\"}]"));

  // The ids are given in an order different from that of their creation, and the answer must
  // repeat the order given.
  const auto deleted = Json(Run({"--json", "delete", record, type, file}).out);
  EXPECT_EQ(deleted, boost::json::parse("[{\"id\": \"" + record + "\"}, {\"id\": \"" + type +
                                        "\"}, {\"id\": \"" + file + "\"}]"));

  // Nothing found: an empty array, and the missing id on stderr.
  const Outcome missing = Run({"--json", "retrieve", "999994"});
  // The code and the error line are the same as without --json; only standard output differs.
  EXPECT_EQ(missing.exit_code, 22);
  EXPECT_EQ(Json(missing.out), boost::json::array());
  EXPECT_EQ(Lines(missing.err).size(), 1u) << missing.err;
  // Other failures print nothing on stdout and one line on stderr.
  ExpectFailure(Run({"--json", "query", "FROBNICATE"}), 3, "query failed (status 3)");
}

TEST_F(CliTest, HelpDocumentsEveryExitStatusWithoutOverlap) {
  // Run without a configuration, because the help text must not depend on one.
  const std::string help = Run({"--help"}, "").out;
  // The library's codes end at 38 and wrong usage has 64, so a script can tell the two apart. A
  // new status code above 38 requires a change to the help text and to this line.
  EXPECT_NE(help.find("1-38  the library's status code"), std::string::npos) << help;
  EXPECT_NE(help.find("64  wrong usage"), std::string::npos) << help;
  // Searches for the literal wording, so renaming an option or an argument in the help text fails
  // here.
  for (const char* option : {"--json", "--version", "update FILE.json|-", "insert FILE.json|-"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace tarnwick::testing
