// One upload case, compiled twice from this file: against this library
// (bench_upload_vs_former, case "<case>/library") and against the library as
// it was before uploads were coalesced and sized by the server (built by
// bench/former/ as bench_upload_former, case "<case>/baseline"), so that
// both run the same code against the same server (async_server.h) with the
// same file. scripts/bench.sh runs the two programs by turns and takes the
// medians over all their repetitions.
//
// The server runs in this process, as in the other comparisons, and again
// in a child process forked before gRPC starts here: in one process gRPC's
// pollers serve the server's sockets and the client's alike, so that the
// executing thread of the client also hands the server's completions to the
// server's threads, a cost that a real server's client does not have.
//
//   upload_vs_former_advertised_4096/...  a 64 MiB file upload (registration,
//                                         stream, insertion) with the server
//                                         advertising 4096-byte chunks
//   upload_vs_former_advertised_4096_server_process/...
//                                         the same with the server in the
//                                         child process
//
// The server keeps the memory that it frees (KeepFreedMemory): otherwise
// glibc hands the top of the server's heap back to the kernel whenever gRPC
// frees a socket read buffer and the next read faults it in again, page by
// page, which made the server, not the client, the limit of the faster
// client on three cores. In the process the setting holds for the client as
// well; the client's own allocations do not reach the trimming thresholds.
//
// Only the public C++ interface that both generations share is used here.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "async_server.h"
#include "tarnwick/connection.h"
#include "tarnwick/connection_configuration.h"
#include "tarnwick/entity.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction.h"

#ifndef TARNWICK_BENCH_SIDE
#define TARNWICK_BENCH_SIDE "library"
#endif

namespace {

constexpr std::uint64_t kFileSize = 64u << 20;

// The file to upload, in a directory of its own that is removed at exit.
class UploadFile {
 public:
  UploadFile() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tarnwick-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot create a scratch directory");
    }
    directory = pattern;
    path = directory / "upload.bin";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> block(1 << 20);
    for (std::uint64_t written = 0, index = 0; written < kFileSize; ++index) {
      for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>((i * 131 + index * 7) & 0xff);
      }
      const auto length = std::min<std::uint64_t>(block.size(), kFileSize - written);
      out.write(block.data(), static_cast<std::streamsize>(length));
      written += length;
    }
    if (!out) {
      throw std::runtime_error("cannot write " + path.string());
    }
  }
  ~UploadFile() {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }
  UploadFile(const UploadFile&) = delete;
  UploadFile& operator=(const UploadFile&) = delete;

  std::filesystem::path directory;
  std::filesystem::path path;
};

// Before the server starts: freed memory stays with the allocator (no
// trimming of the heap, large blocks from the heap instead of their own
// mappings).
void KeepFreedMemory() {
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
}

constexpr std::int64_t kAdvertised = 4096;
int server_port = 0;

// Starts the server advertising kAdvertised in a child process that ends
// with this one; returns its pid and sets server_port.
pid_t StartServer() {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t child = fork();
  if (child < 0) {
    throw std::runtime_error("fork failed");
  }
  if (child == 0) {
    close(pipe_ends[0]);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    KeepFreedMemory();
    tarnwick::bench::AsyncServerSettings settings;
    settings.max_chunk_size = kAdvertised;
    tarnwick::bench::AsyncServer server(settings);
    const std::string address = server.address();
    const int port = std::stoi(address.substr(address.rfind(':') + 1));
    if (write(pipe_ends[1], &port, sizeof port) != static_cast<ssize_t>(sizeof port)) {
      _exit(1);
    }
    close(pipe_ends[1]);
    for (;;) {
      pause();
    }
  }
  close(pipe_ends[1]);
  if (read(pipe_ends[0], &server_port, sizeof server_port) !=
      static_cast<ssize_t>(sizeof server_port)) {
    throw std::runtime_error("the benchmark server did not start");
  }
  close(pipe_ends[0]);
  return child;
}

int InProcessServerPort() {
  static tarnwick::bench::AsyncServer* const server = [] {
    KeepFreedMemory();
    tarnwick::bench::AsyncServerSettings settings;
    settings.max_chunk_size = kAdvertised;
    return new tarnwick::bench::AsyncServer(settings);
  }();
  const std::string address = server->address();
  return std::stoi(address.substr(address.rfind(':') + 1));
}

void Upload(benchmark::State& state, bool server_in_child) {
  tarnwick::connection::Connection connection(
      tarnwick::configuration::InsecureConnectionConfiguration(
          "127.0.0.1", server_in_child ? server_port : InProcessServerPort()));
  static UploadFile file;
  for (auto _ : state) {
    tarnwick::entity::Entity entity;
    entity.SetRole(tarnwick::entity::Role::FILE);
    entity.SetName("upload");
    entity.SetFilePath("/bench/upload.bin");
    entity.SetLocalPath(file.path);
    auto transaction = connection.CreateTransaction();
    transaction->InsertEntity(&entity);
    const auto status = transaction->Execute();
    if (status.GetCode() != tarnwick::StatusCode::SUCCESS) {
      state.SkipWithError(status.GetDescription().c_str());
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFileSize));
}

}  // namespace

BENCHMARK_CAPTURE(Upload, in_process, false)
    ->Name("upload_vs_former_advertised_4096/" TARNWICK_BENCH_SIDE)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Upload, server_process, true)
    ->Name("upload_vs_former_advertised_4096_server_process/" TARNWICK_BENCH_SIDE)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  const pid_t server = StartServer();
  benchmark::Initialize(&argc, argv);
  int result = 0;
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    result = 1;
  } else {
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  return result;
}
