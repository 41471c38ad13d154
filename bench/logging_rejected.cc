// The cost of a log record that no sink of the library takes, on a warm
// thread: the library's logging is installed as at load time without a
// configuration file (one console sink for errors), and every benchmark
// writes records below that threshold.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "tarnwick/logging.h"
#include "tarnwick/logging_configuration.h"

namespace {

using tarnwick::logging::LoggerOutputStream;
using tarnwick::logging::TARNWICK_LOG_CHANNEL_TRANSACTION;
using tarnwick::logging::TARNWICK_LOG_LEVEL_DEBUG;
using tarnwick::logging::TARNWICK_LOG_LEVEL_TRACE;

// Installed once per process: installation is not meant to race with
// logging threads.
void InstallDefaults() {
  static const int installed = tarnwick::logging::initialize_logging_defaults();
  benchmark::DoNotOptimize(installed);
}

// The most common shape in the library: a channel constant, a text and a
// number.
void BM_RejectedRecord(benchmark::State& state) {
  InstallDefaults();
  std::int64_t id = 42;
  // Warm the thread: its first record sets up what later records reuse.
  LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_DEBUG) << "warm " << id;
  for (auto _ : state) {
    LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_DEBUG)
        << "Retrieved entity " << id;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RejectedRecord);

// A channel given as a C string, as the C interface's log functions do.
void BM_RejectedRecordCFunction(benchmark::State& state) {
  InstallDefaults();
  tarnwick::logging::tarnwick_log_debug("ctarnwick", "warm");
  for (auto _ : state) {
    tarnwick::logging::tarnwick_log_trace("ctarnwick", "Enter int tarnwick_x(void)");
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RejectedRecordCFunction);

// Entry and exit of a traced function: two rejected records.
void BM_RejectedTraceEnterLeave(benchmark::State& state) {
  InstallDefaults();
  for (auto _ : state) {
    tarnwick::logging::TraceEnterLeaveLogger trace(TARNWICK_LOG_CHANNEL_TRANSACTION,
                                                   "Transaction::ProcessTerminated()");
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RejectedTraceEnterLeave);

// The same records with threads logging at the same time: rejection takes
// no shared lock.
BENCHMARK(BM_RejectedRecord)->Threads(8);

}  // namespace

BENCHMARK_MAIN();
