// Throughput and peak resident memory of file uploads and downloads through
// whole transactions against the test server over loopback gRPC.
//
//   bench_file_transfer                                  every case
//   bench_file_transfer --benchmark_filter=Upload/1073741824
//
// The test server runs in a child process (this program started again with
// --serve-files CHUNK_SIZE), so the memory figures are those of the client
// side alone: the library, gRPC's client and the benchmark itself.
//
// Counters: bytes_per_second (throughput of the transfer), peak_rss_MiB (the
// client process's peak resident set during the timed transfer, measured
// from a reset of the high-water mark just before it), rss_before_MiB (its
// resident set at that moment) and server_peak_rss_MiB (the server
// process's peak over its whole life), and what the peak consists of (see
// MemorySampler). The files live in a temporary
// directory; the server keeps its copy in a spool directory of its own.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <linux/tcp.h>
#include <malloc.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "tarnwick/connection.h"
#include "tarnwick/connection_configuration.h"
#include "tarnwick/entity.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction.h"
#include "test_server.h"

namespace {

using tarnwick::StatusCode;
using tarnwick::bench::MakeFile;
using tarnwick::bench::MemoryCounters;
using tarnwick::bench::ScratchDirectory;
using tarnwick::bench::StatusMiB;

constexpr std::size_t kBlock = 1 << 20;
constexpr char kServeFlag[] = "--serve-files";

// The server side: serves until standard input ends, then prints its peak
// resident set and leaves (removing its spool directory).
int ServeFiles(std::size_t chunk_size) {
  tarnwick::testserver::TestServer server;
  tarnwick::testserver::FileScenario scenario;
  // The same size for both directions: downloads send it, upload
  // registrations advertise it.
  scenario.download_chunk_size = chunk_size;
  scenario.max_chunk_size = static_cast<std::int64_t>(chunk_size);
  server.files().SetScenario(scenario);
  server.Start();
  std::cout << server.port() << std::endl;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  server.Stop();
  std::cout << StatusMiB("VmHWM:") << std::endl;
  return 0;
}

// The test server as a child process; stopped by the destructor.
class ServerProcess {
 public:
  explicit ServerProcess(std::size_t chunk_size) {
    int to_child[2];
    int from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) {
      throw std::runtime_error("pipe failed");
    }
    pid = fork();
    if (pid < 0) {
      throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
      dup2(to_child[0], STDIN_FILENO);
      dup2(from_child[1], STDOUT_FILENO);
      close(to_child[0]);
      close(to_child[1]);
      close(from_child[0]);
      close(from_child[1]);
      const std::string chunk = std::to_string(chunk_size);
      execl("/proc/self/exe", "bench_file_transfer", kServeFlag, chunk.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    input = to_child[1];
    output = fdopen(from_child[0], "r");
    port = std::stoi(ReadLine());
  }

  // The server's peak resident set; ends the server.
  double Finish() {
    if (input >= 0) {
      close(input);
      input = -1;
      server_peak = std::stod(ReadLine());
      waitpid(pid, nullptr, 0);
      fclose(output);
    }
    return server_peak;
  }

  ~ServerProcess() { Finish(); }

  int port = 0;

 private:
  std::string ReadLine() {
    char line[64] = {};
    if (fgets(line, sizeof line, output) == nullptr) {
      throw std::runtime_error("the server process did not answer");
    }
    return line;
  }

  pid_t pid = -1;
  int input = -1;
  FILE* output = nullptr;
  double server_peak = -1;
};

// What the client's resident set consists of while a transfer runs: a
// thread samples the resident set (/proc/self/statm) and the allocator's
// figures (mallinfo2, all arenas) every 2 ms and keeps the sample with the
// largest resident set, and the largest heap in use. Counters:
// heap_in_use_MiB (bytes handed out by malloc, arenas and mmapped blocks,
// at the peak), heap_free_MiB (free bytes the arenas kept, at the peak),
// heap_mmapped_MiB (the mmapped blocks among those in use, at the peak),
// max_heap_in_use_MiB (the largest heap in use of any sample) and
// max_unwritten_MiB (the most bytes that had arrived on the process's TCP
// sockets and were not yet written to a file: tcpi_bytes_received of every
// socket minus the bytes handed to write(2), both counted from the start;
// what gRPC holds plus the socket's kernel queue). With
// TARNWICK_BENCH_MEMORY_TRACE=<file> every sample is written there too
// (milliseconds, resident, in use, free, mmapped, unwritten; MiB).
class MemorySampler {
 public:
  MemorySampler() : sampler([this] { Run(); }) {}
  ~MemorySampler() { Stop(); }

  void Report(benchmark::State& state) {
    Stop();
    state.counters["heap_in_use_MiB"] = at_peak.in_use;
    state.counters["heap_free_MiB"] = at_peak.free;
    state.counters["heap_mmapped_MiB"] = at_peak.mmapped;
    state.counters["max_heap_in_use_MiB"] = max_in_use;
    state.counters["max_unwritten_MiB"] = max_unwritten;
  }

 private:
  struct Sample {
    double resident = 0;
    double in_use = 0;
    double free = 0;
    double mmapped = 0;
  };

  static Sample Take() {
    Sample sample;
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
        resident = 0;
      }
      std::fclose(statm);
    }
    constexpr double kMiB = 1 << 20;
    sample.resident =
        static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / kMiB;
    const struct mallinfo2 info = mallinfo2();
    sample.in_use = static_cast<double>(info.uordblks + info.hblkhd) / kMiB;
    sample.free = static_cast<double>(info.fordblks) / kMiB;
    sample.mmapped = static_cast<double>(info.hblkhd) / kMiB;
    return sample;
  }

  // The bytes received on all of the process's TCP sockets so far.
  static double Received() {
    double total = 0;
    DIR* directory = opendir("/proc/self/fd");
    if (directory == nullptr) {
      return 0;
    }
    while (const dirent* entry = readdir(directory)) {
      const int descriptor = std::atoi(entry->d_name);
      tcp_info info{};
      socklen_t length = sizeof info;
      if (descriptor > 2 && getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &length) == 0) {
        total += static_cast<double>(info.tcpi_bytes_received);
      }
    }
    closedir(directory);
    return total;
  }

  // The bytes the process has handed to write(2) so far (wchar).
  static double Written() {
    std::ifstream io("/proc/self/io");
    std::string key;
    double value = 0;
    while (io >> key >> value) {
      if (key == "wchar:") {
        return value;
      }
    }
    return 0;
  }

  void Run() {
    std::FILE* trace = nullptr;
    if (const char* file = std::getenv("TARNWICK_BENCH_MEMORY_TRACE")) {
      trace = std::fopen(file, "a");
    }
    const auto start = std::chrono::steady_clock::now();
    const double received0 = Received(), written0 = Written();
    while (!stop.load()) {
      const Sample sample = Take();
      const double unwritten = ((Received() - received0) - (Written() - written0)) / (1 << 20);
      max_unwritten = std::max(max_unwritten, unwritten);
      if (sample.resident > at_peak.resident) {
        at_peak = sample;
      }
      max_in_use = std::max(max_in_use, sample.in_use);
      if (trace != nullptr) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        std::fprintf(trace, "%lld %.1f %.1f %.1f %.1f %.1f\n", static_cast<long long>(ms),
                     sample.resident, sample.in_use, sample.free, sample.mmapped, unwritten);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (trace != nullptr) {
      std::fclose(trace);
    }
  }

  void Stop() {
    stop.store(true);
    if (sampler.joinable()) {
      sampler.join();
    }
  }

  Sample at_peak;
  double max_in_use = 0;
  double max_unwritten = 0;
  std::atomic<bool> stop{false};
  std::thread sampler;
};

bool SameContent(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::ifstream first(a, std::ios::binary);
  std::ifstream second(b, std::ios::binary);
  std::vector<char> block_a(kBlock), block_b(kBlock);
  while (first && second) {
    first.read(block_a.data(), static_cast<std::streamsize>(block_a.size()));
    second.read(block_b.data(), static_cast<std::streamsize>(block_b.size()));
    if (first.gcount() != second.gcount() ||
        std::memcmp(block_a.data(), block_b.data(), static_cast<std::size_t>(first.gcount())) !=
            0) {
      return false;
    }
  }
  return first.eof() && second.eof();
}

struct Client {
  explicit Client(int port)
      : connection(std::make_unique<tarnwick::connection::Connection>(
            tarnwick::configuration::InsecureConnectionConfiguration("127.0.0.1", port))) {}

  // Inserts a file entity with the content of `local`; its id, or empty
  // with the reason in `error`.
  std::string Upload(const std::filesystem::path& local, std::string* error) {
    tarnwick::entity::Entity file;
    file.SetRole(tarnwick::entity::Role::FILE);
    file.SetName("bench");
    file.SetFilePath("/bench/data.bin");
    file.SetLocalPath(local);
    auto transaction = connection->CreateTransaction();
    transaction->InsertEntity(&file);
    transaction->ExecuteAsynchronously();
    const auto status = transaction->WaitForIt();
    if (status.GetCode() != StatusCode::SUCCESS) {
      *error = status.GetDescription();
      return "";
    }
    return transaction->GetResultSet().at(0).GetId();
  }

  bool Download(const std::string& id, const std::filesystem::path& local, std::string* error) {
    auto transaction = connection->CreateTransaction();
    transaction->RetrieveAndDownloadFileById(id, local.string());
    transaction->ExecuteAsynchronously();
    const auto status = transaction->WaitForIt();
    if (status.GetCode() != StatusCode::SUCCESS) {
      *error = status.GetDescription();
      return false;
    }
    return true;
  }

  std::unique_ptr<tarnwick::connection::Connection> connection;
};

void BM_Upload(benchmark::State& state) {
  const auto size = static_cast<std::uint64_t>(state.range(0));
  ScratchDirectory scratch;
  const auto source = scratch.path / "source";
  MakeFile(source, size);
  ServerProcess server(static_cast<std::size_t>(state.range(1)));
  Client client(server.port);

  const MemoryCounters memory;
  MemorySampler sampler;
  for (auto _ : state) {
    std::string error;
    if (client.Upload(source, &error).empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  memory.Report(state, static_cast<int64_t>(size));
  sampler.Report(state);
  state.counters["server_peak_rss_MiB"] = server.Finish();
}

void BM_Download(benchmark::State& state) {
  const auto size = static_cast<std::uint64_t>(state.range(0));
  ScratchDirectory scratch;
  const auto source = scratch.path / "source";
  const auto target = scratch.path / "target";
  MakeFile(source, size);
  ServerProcess server(static_cast<std::size_t>(state.range(1)));
  Client client(server.port);
  std::string error;
  const std::string id = client.Upload(source, &error);
  if (id.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }

  const MemoryCounters memory;
  MemorySampler sampler;
  for (auto _ : state) {
    if (!client.Download(id, target, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  memory.Report(state, static_cast<int64_t>(size));
  sampler.Report(state);
  state.counters["server_peak_rss_MiB"] = server.Finish();
  if (!SameContent(source, target)) {
    state.SkipWithError("the downloaded file differs from the uploaded one");
  }
}

constexpr int64_t kMiB = 1 << 20;

// Advertised upload chunk sizes: 4096 (the test server's default) and
// 64 KiB.
BENCHMARK(BM_Upload)
    ->ArgNames({"bytes", "chunk"})
    ->Args({64 * kMiB, 4096})
    ->Args({1024 * kMiB, 4096})
    ->Args({64 * kMiB, 64 * 1024})
    ->Args({1024 * kMiB, 64 * 1024})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Download chunk sizes: 4096 as the uploads use, and 64 KiB.
BENCHMARK(BM_Download)
    ->ArgNames({"bytes", "chunk"})
    ->Args({64 * kMiB, 4096})
    ->Args({1024 * kMiB, 4096})
    ->Args({64 * kMiB, 64 * 1024})
    ->Args({1024 * kMiB, 64 * 1024})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == kServeFlag) {
    return ServeFiles(static_cast<std::size_t>(std::stoul(argv[2])));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
