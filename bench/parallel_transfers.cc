// Many files in one transaction, one after another and several at once, and
// the cost of a progress callback, against the in-process test server over
// loopback gRPC.
//
//   bench_parallel_transfers
//   bench_parallel_transfers --benchmark_filter=Download
//
// BM_Download/parallel:N: one transaction downloading kFiles files of
// kFileSize bytes with N transfers at once. BM_Upload/parallel:N: the same
// files uploaded as new file entities in one transaction.
// BM_DownloadWatched/callback:C/parallel:N: the download with N transfers
// at once, without (C = 0) and with (C = 1) a progress callback that does
// nothing.
// bytes_per_second is the throughput of the whole transaction.
// BM_WatchedPairs: each iteration downloads the files twice, one at a time,
// once with a progress callback that does nothing and once without, in
// alternating order, so that both see the same machine; with_vs_without_cpu
// and with_vs_without_time are the ratios (with / without) of the executing
// thread's CPU time and of the wall time, summed over the iterations.
// Every file (the sources, the downloaded copies and the server's stored
// contents) lives on a tmpfs (TmpfsDirectory() of bench_support.h), so that
// the disk's flushes and write-back do not set the limit, and the process
// keeps the memory it frees (KeepFreedMemory in bench_support.h).
// BM_ProgressPath/callback:C: what watching costs per file, without the
// transfer: the meter of one 4 MiB file counting its 64 KiB messages, taking
// its due reports and (C = 1) handing each to a callback that does nothing,
// as a download's handler and its transaction do; C = 0 is the meter of a
// transfer nobody watches.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "bench_support.h"
#include "tarnwick/connection.h"
#include "tarnwick/connection_configuration.h"
#include "tarnwick/entity.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction.h"
#include "tarnwick/transaction/progress_meter.h"
#include "tarnwick/transfer_observer.h"
#include "test_server.h"

namespace {

using tarnwick::StatusCode;
using tarnwick::transaction::FileProgress;
using tarnwick::transaction::ProgressAction;
using tarnwick::transaction::Transaction;

constexpr int kFiles = 64;
constexpr std::size_t kFileSize = 4 * 1024 * 1024;

// The server, the local files and their entities, made once.
class Fixture {
 public:
  Fixture() : directory(MakeDirectory()) {
    tarnwick::testserver::FileScenario scenario;
    scenario.download_chunk_size = 64 * 1024;
    server.files().SetScenario(scenario);
    server.Start();
    connection = std::make_unique<tarnwick::connection::Connection>(
        tarnwick::configuration::InsecureConnectionConfiguration("127.0.0.1", server.port()));
    std::mt19937 generator(7);
    std::string content(kFileSize, '\0');
    for (int i = 0; i < kFiles; ++i) {
      for (char& byte : content) {
        byte = static_cast<char>(generator());
      }
      const auto path = directory / ("source-" + std::to_string(i));
      std::ofstream(path, std::ios::binary)
          .write(content.data(), static_cast<std::streamsize>(content.size()));
      sources.push_back(path);
    }
    auto insertion = NewUpload(4);
    if (insertion->Execute().GetCode() != StatusCode::SUCCESS) {
      throw std::runtime_error("the files could not be uploaded");
    }
    for (int i = 0; i < kFiles; ++i) {
      ids.push_back(insertion->GetResultSet().at(i).GetId());
    }
  }

  ~Fixture() {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }

  // A transaction inserting every file as a new file entity.
  std::unique_ptr<Transaction> NewUpload(int parallel) {
    auto transaction = connection->CreateTransaction();
    transaction->SetMaxParallelTransfers(parallel);
    for (int i = 0; i < kFiles; ++i) {
      tarnwick::entity::Entity file;
      file.SetRole(tarnwick::entity::Role::FILE);
      file.SetName("file-" + std::to_string(i));
      file.SetFilePath("/bench/file-" + std::to_string(i));
      file.SetLocalPath(sources[static_cast<std::size_t>(i)]);
      transaction->InsertEntity(&file);
    }
    return transaction;
  }

  // A transaction downloading every file.
  std::unique_ptr<Transaction> NewDownload(int parallel) {
    auto transaction = connection->CreateTransaction();
    transaction->SetMaxParallelTransfers(parallel);
    for (int i = 0; i < kFiles; ++i) {
      transaction->RetrieveAndDownloadFileById(
          ids[static_cast<std::size_t>(i)], (directory / ("copy-" + std::to_string(i))).string());
    }
    return transaction;
  }

  tarnwick::testserver::TestServer server;

 private:
  static std::filesystem::path MakeDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-bench-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("no temporary directory");
    }
    return pattern;
  }

  std::filesystem::path directory;
  std::unique_ptr<tarnwick::connection::Connection> connection;
  std::vector<std::filesystem::path> sources;
  std::vector<std::string> ids;
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

// The resources of the whole process (library, its threads and the
// server) used so far.
struct ProcessUsage {
  double cpu_seconds = 0;
  double preemptions = 0;

  static ProcessUsage Now() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) {
      return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime),
            static_cast<double>(usage.ru_nivcsw)};
  }
};

// Per transaction: process_cpu_ms, the CPU time of the whole process, to be
// set against the wall time (how many cores the transfers kept busy), and
// preemptions, its threads' involuntary context switches (how often other
// work on the machine took their cores away).
void Finish(benchmark::State& state, const ProcessUsage& before) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFiles *
                          static_cast<std::int64_t>(kFileSize));
  const ProcessUsage after = ProcessUsage::Now();
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["process_cpu_ms"] = (after.cpu_seconds - before.cpu_seconds) * 1000.0 / iterations;
  state.counters["preemptions"] = (after.preemptions - before.preemptions) / iterations;
}

// Times the execution of one transaction from `make` per iteration; making
// and destroying it are not timed.
template <typename Make>
void RunTransactions(benchmark::State& state, Make make, const char* failure) {
  const ProcessUsage before = ProcessUsage::Now();
  for (auto _ : state) {
    state.PauseTiming();
    auto transaction = make();
    state.ResumeTiming();
    if (transaction->Execute().GetCode() != StatusCode::SUCCESS) {
      state.SkipWithError(failure);
      return;
    }
    state.PauseTiming();
    transaction.reset();
    state.ResumeTiming();
  }
  Finish(state, before);
}

void BM_Download(benchmark::State& state) {
  Fixture& fixture = Shared();
  const int parallel = static_cast<int>(state.range(0));
  RunTransactions(
      state, [&] { return fixture.NewDownload(parallel); }, "download failed");
}

void BM_Upload(benchmark::State& state) {
  Fixture& fixture = Shared();
  const int parallel = static_cast<int>(state.range(0));
  RunTransactions(
      state, [&] { return fixture.NewUpload(parallel); }, "upload failed");
}

void BM_DownloadWatched(benchmark::State& state) {
  Fixture& fixture = Shared();
  const bool watched = state.range(0) != 0;
  const int parallel = static_cast<int>(state.range(1));
  std::uint64_t reports = 0;
  RunTransactions(
      state,
      [&] {
        auto transaction = fixture.NewDownload(parallel);
        if (watched) {
          transaction->SetProgressCallback([&reports](const FileProgress&) {
            ++reports;
            return ProgressAction::CONTINUE;
          });
        }
        return transaction;
      },
      "download failed");
  state.counters["reports_per_file"] =
      static_cast<double>(reports) / static_cast<double>(state.iterations() * kFiles);
}

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void BM_WatchedPairs(benchmark::State& state) {
  Fixture& fixture = Shared();
  // [0]: without, [1]: with the callback.
  double cpu[2] = {0, 0};
  double wall[2] = {0, 0};
  std::uint64_t reports = 0;
  std::int64_t pair = 0;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const int watched = (turn + pair) % 2;
      auto transaction = fixture.NewDownload(1);
      if (watched != 0) {
        transaction->SetProgressCallback([&reports](const FileProgress&) {
          ++reports;
          return ProgressAction::CONTINUE;
        });
      }
      const auto started = std::chrono::steady_clock::now();
      const double cpu_started = ThreadCpuSeconds();
      if (transaction->Execute().GetCode() != StatusCode::SUCCESS) {
        state.SkipWithError("download failed");
        return;
      }
      cpu[watched] += ThreadCpuSeconds() - cpu_started;
      wall[watched] +=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    ++pair;
  }
  state.counters["with_vs_without_cpu"] = cpu[1] / cpu[0];
  state.counters["with_vs_without_time"] = wall[1] / wall[0];
  state.counters["reports_per_file"] =
      static_cast<double>(reports) / static_cast<double>(state.iterations() * kFiles);
}

void BM_ProgressPath(benchmark::State& state) {
  constexpr std::uint64_t kMessage = 64 * 1024;
  const bool watched = state.range(0) != 0;
  tarnwick::transaction::ProgressCallback callback = [](const FileProgress&) {
    return ProgressAction::CONTINUE;
  };
  const std::filesystem::path path = "/data/bench/copy-0";
  std::uint64_t reports = 0;
  for (auto _ : state) {
    tarnwick::transaction::ProgressMeter meter;
    if (watched) {
      meter.Enable("1234", path, tarnwick::transaction::TransferDirection::DOWNLOAD);
      meter.SetTotal(kFileSize);
    }
    for (std::uint64_t done = 0; done < kFileSize; done += kMessage) {
      meter.Add(kMessage);
      if (std::optional<FileProgress> report = meter.TakeReport()) {
        reports += callback(*report) == ProgressAction::CONTINUE ? 1 : 0;
      }
    }
    meter.Complete();
    if (std::optional<FileProgress> report = meter.TakeReport()) {
      reports += callback(*report) == ProgressAction::CONTINUE ? 1 : 0;
    }
  }
  benchmark::DoNotOptimize(reports);
  state.counters["reports_per_file"] =
      static_cast<double>(reports) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_Download)
    ->ArgName("parallel")
    ->Arg(1)
    ->Arg(4)
    ->Iterations(3)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// The server keeps every uploaded file: few runs.
BENCHMARK(BM_Upload)
    ->ArgName("parallel")
    ->Arg(1)
    ->Arg(4)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadWatched)
    ->ArgNames({"callback", "parallel"})
    ->ArgsProduct({{0, 1}, {1, 4}})
    ->Iterations(3)
    ->Repetitions(11)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_WatchedPairs)
    ->Iterations(6)
    ->Repetitions(9)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgressPath)
    ->ArgName("callback")
    ->Arg(0)
    ->Arg(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts: the fixture's directory and the in-process
  // server's stored files are made under the temporary directory.
  const std::string tmpfs = tarnwick::bench::TmpfsDirectory().string();
  ::setenv("TMPDIR", tmpfs.c_str(), 1);
  tarnwick::bench::KeepFreedMemory();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
