// The start-up cost of linking the library: repeated starts (posix_spawn and
// waitpid) of three probe programs that only return from main (see
// probes/CMakeLists.txt), in a hermetic environment: an empty home and
// working directory, no TARNWICK_CLIENT_CONFIGURATION unless a case sets it.
//
//   startup/library, startup/baseline
//       linked to libtarnwick (its load-time configuration search and
//       logging set-up run, and its dependencies are loaded) next to a plain
//       C++ program
//   startup_over_dependencies/library, .../baseline
//       the same library probe next to a program linked to libtarnwick's
//       dependencies only: the difference is libtarnwick's own loading and
//       load-time work
//   startup_with_configuration/library, .../baseline
//       the library probe finding a client configuration file (one
//       connection, a console sink) next to the plain program
//
// The figure that counts is the difference of the two times of a case.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"

extern char** environ;

namespace {

std::filesystem::path ProbeDirectory() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "probes";
}

tarnwick::bench::ScratchDirectory& Home() {
  static tarnwick::bench::ScratchDirectory home;
  return home;
}

std::filesystem::path ConfigurationFile() {
  const auto path = Home().path / "configuration" / "client.json";
  if (!std::filesystem::exists(path)) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << R"({
  "connections": {
    "default": "local",
    "local": { "host": "127.0.0.1", "port": 8080, "tls": false }
  },
  "logging": {
    "level": "warn",
    "sinks": { "stderr": { "destination": "console", "level": "error" } }
  }
})";
  }
  return path;
}

// The probe's environment: this process's, without the variables that the
// configuration search reads, plus an empty home (and the configuration
// variable when `configuration` is set).
std::vector<std::string> ProbeEnvironment(bool configuration) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.rfind("HOME=", 0) == 0 || text.rfind("USERPROFILE=", 0) == 0 ||
        text.rfind("TARNWICK_CLIENT_CONFIGURATION=", 0) == 0) {
      continue;
    }
    result.push_back(text);
  }
  result.push_back("HOME=" + Home().path.string());
  if (configuration) {
    result.push_back("TARNWICK_CLIENT_CONFIGURATION=" + ConfigurationFile().string());
  }
  return result;
}

void Start(benchmark::State& state, const std::string& probe, bool configuration) {
  const std::string program = (ProbeDirectory() / probe).string();
  if (!std::filesystem::exists(program)) {
    state.SkipWithError(("missing probe " + program).c_str());
    return;
  }
  std::vector<std::string> environment_texts = ProbeEnvironment(configuration);
  std::vector<char*> environment;
  for (std::string& text : environment_texts) {
    environment.push_back(text.data());
  }
  environment.push_back(nullptr);
  std::string program_text = program;
  char* arguments[] = {program_text.data(), nullptr};

  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(Home().path);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, arguments, environment.data()) != 0) {
      state.SkipWithError("posix_spawn failed");
      break;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError(("probe failed: " + program).c_str());
      break;
    }
  }
  std::filesystem::current_path(previous);
}

void StartupLibrary(benchmark::State& state) { Start(state, "bench_probe_library", false); }
void StartupPlain(benchmark::State& state) { Start(state, "bench_probe_plain", false); }
void StartupDependencies(benchmark::State& state) {
  Start(state, "bench_probe_dependencies", false);
}
void StartupLibraryConfigured(benchmark::State& state) {
  Start(state, "bench_probe_library", true);
}

void Options(benchmark::internal::Benchmark* benchmark) {
  benchmark->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
}

BENCHMARK(StartupLibrary)->Name("startup/library")->Apply(Options);
BENCHMARK(StartupPlain)->Name("startup/baseline")->Apply(Options);
BENCHMARK(StartupLibrary)->Name("startup_over_dependencies/library")->Apply(Options);
BENCHMARK(StartupDependencies)->Name("startup_over_dependencies/baseline")->Apply(Options);
BENCHMARK(StartupLibraryConfigured)->Name("startup_with_configuration/library")->Apply(Options);
BENCHMARK(StartupPlain)->Name("startup_with_configuration/baseline")->Apply(Options);

}  // namespace

BENCHMARK_MAIN();
