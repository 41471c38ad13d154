// Shared pieces of the side-by-side benchmarks: the server they talk to, the
// raw gRPC stubs of the baselines and the memory figures.
//
// Every case runs twice in one process, once through the library
// ("<case>/library") and once written directly against the generated stubs
// and messages ("<case>/baseline"), against the same server with the same
// messages. scripts/bench.sh pairs the two by name and reports the ratio.
//
// The server: TARNWICK_BENCH_SERVER=<host>:<port> names a running
// tarnwick-testserver (scripts/bench.sh starts one per benchmark program, so
// that the memory figures are the client's alone); without it the program
// starts an in-process test server on an ephemeral loopback port, and the
// memory figures then include the server's.

#ifndef TARNWICK_BENCH_BENCH_SUPPORT_H_
#define TARNWICK_BENCH_BENCH_SUPPORT_H_

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <linux/magic.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "tarnwick/connection.h"
#include "tarnwick/connection_configuration.h"
#include "test_server.h"
#include "voskel/entity/v1/main.grpc.pb.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::bench {

namespace v1 = voskel::entity::v1;

// The server of one benchmark program, reached by the library through a
// Connection and by the baselines through stubs on a channel of their own.
// Created once per program (see Environment()) and shared by all threads.
class BenchEnvironment {
 public:
  BenchEnvironment() {
    const char* external = std::getenv("TARNWICK_BENCH_SERVER");
    if (external != nullptr && *external != '\0') {
      address = external;
    } else {
      server = std::make_unique<testserver::TestServer>();
      server->Start();
      address = server->address();
    }
    const auto colon = address.rfind(':');
    if (colon == std::string::npos) {
      throw std::runtime_error("TARNWICK_BENCH_SERVER must be <host>:<port>: " + address);
    }
    connection =
        std::make_unique<connection::Connection>(configuration::InsecureConnectionConfiguration(
            address.substr(0, colon), std::stoi(address.substr(colon + 1))));
    channel = grpc::CreateChannel(address, grpc::InsecureChannelCredentials());
    entity_stub = v1::EntityTransactionService::NewStub(channel);
    file_stub = v1::FileTransmissionService::NewStub(channel);
  }

  std::string address;
  std::unique_ptr<testserver::TestServer> server;
  std::unique_ptr<connection::Connection> connection;
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<v1::EntityTransactionService::Stub> entity_stub;
  std::unique_ptr<v1::FileTransmissionService::Stub> file_stub;
};

inline BenchEnvironment& Environment() {
  static BenchEnvironment environment;
  return environment;
}

// One raw MultiTransaction call; throws when it fails, so that a broken
// baseline never passes for a fast one.
inline void RawMultiTransaction(const v1::MultiTransactionRequest& request,
                                v1::MultiTransactionResponse* response) {
  grpc::ClientContext context;
  const grpc::Status status =
      Environment().entity_stub->MultiTransaction(&context, request, response);
  if (!status.ok()) {
    throw std::runtime_error("MultiTransaction failed: " + status.error_message());
  }
}

// Runs `work` inside a case: false, with the case skipped for the reason,
// when it throws, so that a failure ends the case instead of the program.
template <class Work>
bool OrSkip(benchmark::State& state, Work&& work) {
  try {
    work();
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return false;
  }
  return true;
}

// RawMultiTransaction inside a case's loop (see OrSkip).
inline bool RawMultiTransactionOrSkip(benchmark::State& state,
                                      const v1::MultiTransactionRequest& request,
                                      v1::MultiTransactionResponse* response) {
  return OrSkip(state, [&] { RawMultiTransaction(request, response); });
}

// Inserts one record named `name` with a text property "p" directly through
// the stub; returns its id.
inline std::string InsertRecordRaw(const std::string& name) {
  v1::MultiTransactionRequest request;
  v1::Entity* entity =
      request.add_requests()->mutable_insert_request()->mutable_entity_request()->mutable_entity();
  entity->set_name(name);
  entity->set_role(v1::ENTITY_ROLE_RECORD);
  v1::Property* property = entity->add_properties();
  property->set_name("p");
  property->mutable_value()->mutable_scalar_value()->set_string_value("value");
  v1::MultiTransactionResponse response;
  RawMultiTransaction(request, &response);
  return response.responses(0).insert_response().id_response().id();
}

// A kilobyte figure of /proc/self/status ("VmRSS:", "VmHWM:") in MiB.
inline double StatusMiB(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) {
      return std::stod(line.substr(key.size())) / 1024.0;
    }
  }
  return -1;
}

// Lowers the peak resident set to the current one (Linux, clear_refs 5), so
// that VmHWM afterwards is the peak of what follows.
inline void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The client's memory figures of one case: the high-water mark is reset and
// the resident set read on construction, just before the timed loop;
// Report() sets peak_rss_MiB, rss_before_MiB and the bytes processed.
class MemoryCounters {
 public:
  MemoryCounters() {
    ResetPeakRss();
    rss_before = StatusMiB("VmRSS:");
  }
  void Report(benchmark::State& state, std::int64_t size) const {
    state.counters["peak_rss_MiB"] = StatusMiB("VmHWM:");
    state.counters["rss_before_MiB"] = rss_before;
    state.SetBytesProcessed(state.iterations() * size);
  }

 private:
  double rss_before;
};

// Lets the allocator keep the memory that is freed, for the whole process
// (client and server alike): no trimming of heap tops, large blocks from the
// heap instead of mappings of their own. Without it, on this kind of virtual
// machine, where a page fault is slow, the server's threads give back the
// top of their heaps after each large request and fault it in again on the
// next one: a 10,000-record insertion then took 850 to 910 ms of the
// process's CPU per transaction on either side (sysmalloc and the kernel's
// page-fault path first in the profile), 120 to 145 ms with this setting,
// and the server's allocator, not the client, set the figure. Programs that
// measure resident memory must not call it. Call before the server starts.
inline void KeepFreedMemory() {
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
}

// The CPU time the whole process (the client, gRPC's threads and an
// in-process server) has used so far, in microseconds.
inline double ProcessCpuMicroseconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto micros = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) * 1e6 + static_cast<double>(time.tv_usec);
  };
  return micros(usage.ru_utime) + micros(usage.ru_stime);
}

// process_cpu_us of one case: the process's CPU time per iteration, taken
// from construction (just before the timed loop) to Report(). Where the
// machine's other work stretches the wall time, this shows what a side
// costs; both sides of a pair talk to the same server, so the difference is
// the client's. With several threads, thread 0 reports the process's time
// per iteration of all threads (each runs as many iterations).
class ProcessCpu {
 public:
  ProcessCpu() : started(ProcessCpuMicroseconds()) {}
  void Report(benchmark::State& state) const {
    if (state.thread_index() == 0 && state.iterations() > 0) {
      state.counters["process_cpu_us"] = (ProcessCpuMicroseconds() - started) /
                                         static_cast<double>(state.iterations() * state.threads());
    }
  }

 private:
  double started;
};

// Writes a file of `size` bytes in a pattern that changes from MiB block to
// block; throws std::runtime_error when it cannot be written.
inline void MakeFile(const std::filesystem::path& path, std::uint64_t size) {
  constexpr std::size_t kBlock = 1 << 20;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> block(kBlock);
  for (std::uint64_t written = 0, index = 0; written < size; ++index) {
    for (std::size_t i = 0; i < block.size(); ++i) {
      block[i] = static_cast<char>((i * 131 + index * 7) & 0xff);
    }
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size - written));
    out.write(block.data(), static_cast<std::streamsize>(length));
    written += length;
  }
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

// A downloaded file written as the library writes it, so that a download
// baseline does the same work on the disk: the bytes go into a temporary
// file next to the target, which commit() fsyncs and renames over the
// target (the fsync of a 16 MiB file takes about as long as its transfer
// over loopback). The bytes are written with plain write(2) calls, no
// buffering. Throws std::runtime_error when a step fails.
class AtomicFileOut {
 public:
  explicit AtomicFileOut(std::filesystem::path target)
      : target(std::move(target)), temporary(this->target.string() + ".part") {
    descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0) {
      throw std::runtime_error("cannot open " + temporary.string());
    }
  }
  ~AtomicFileOut() {
    if (descriptor >= 0) {
      ::close(descriptor);
      ::unlink(temporary.c_str());
    }
  }
  AtomicFileOut(const AtomicFileOut&) = delete;
  AtomicFileOut& operator=(const AtomicFileOut&) = delete;

  void write(const std::string& data) {
    for (std::size_t done = 0; done < data.size();) {
      const ssize_t count = ::write(descriptor, data.data() + done, data.size() - done);
      if (count <= 0) {
        throw std::runtime_error("cannot write " + temporary.string());
      }
      done += static_cast<std::size_t>(count);
    }
  }

  void commit() {
    const bool synced = ::fsync(descriptor) == 0;
    const bool closed = ::close(descriptor) == 0;
    descriptor = -1;
    if (!synced || !closed || ::rename(temporary.c_str(), target.c_str()) != 0) {
      ::unlink(temporary.c_str());
      throw std::runtime_error("cannot write " + target.string());
    }
  }

 private:
  std::filesystem::path target;
  std::filesystem::path temporary;
  int descriptor = -1;
};

// Whether `path` lies on a tmpfs (memory, no disk behind it).
inline bool OnTmpfs(const std::filesystem::path& path) {
  struct statfs info {};
  return ::statfs(path.c_str(), &info) == 0 && info.f_type == TMPFS_MAGIC;
}

// The directory for the files of the transfer cases: a tmpfs, so that the
// disk's write-back and flushes do not hide the client's cost.
// TARNWICK_BENCH_TMPFS names one; otherwise /dev/shm. When the chosen
// directory is no tmpfs, the system's temporary directory is used and a
// warning printed, since the figures then include the disk.
inline std::filesystem::path TmpfsDirectory() {
  const char* chosen = std::getenv("TARNWICK_BENCH_TMPFS");
  const std::filesystem::path path =
      chosen != nullptr && *chosen != '\0' ? std::filesystem::path(chosen) : "/dev/shm";
  if (OnTmpfs(path)) {
    return path;
  }
  std::cerr << "warning: " << path << " is not a tmpfs; the transfer cases write to "
            << std::filesystem::temp_directory_path() << " and include the disk\n";
  return std::filesystem::temp_directory_path();
}

// A directory under `base` (by default the system's temporary directory),
// removed with everything in it on destruction.
class ScratchDirectory {
 public:
  explicit ScratchDirectory(
      const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
    std::string pattern = (base / "tarnwick-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot create a scratch directory");
    }
    path = pattern;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  std::filesystem::path path;
};

}  // namespace tarnwick::bench

#endif  // TARNWICK_BENCH_BENCH_SUPPORT_H_
