// What a hostile answer costs the client in resident memory: a server (in
// this process, answering with fixed bytes) sends a find result of two-byte
// empty entity responses, each of which would become a message object and
// an Entity once read.
//
//   answer_memory/refused/<MiB>    the answer, <MiB> on the wire, against the
//                                  default max_answer_memory (1 GiB): it is
//                                  refused with 8 before anything is built
//   answer_memory/accepted/<MiB>   the same answer with a budget that lets it
//                                  through (for comparison: what the budget
//                                  prevents)
//
// Counters: rss_before_MiB (after the server holds its answer),
// peak_rss_MiB (the high-water mark during the case), growth_MiB (their
// difference) and ratio (growth per MiB on the wire). One iteration per
// case.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench_support.h"
#include "support/amplified_answer.h"
#include "support/hostile_server.h"
#include "tarnwick/connection.h"
#include "tarnwick/connection_configuration.h"
#include "tarnwick/transaction.h"

namespace {

using tarnwick::testing::EmptyEntityResponses;

using tarnwick::bench::ResetPeakRss;
using tarnwick::bench::StatusMiB;

void Run(benchmark::State& state, bool refused) {
  const auto wire_bytes = static_cast<std::size_t>(state.range(0)) << 20;
  tarnwick::testing::HostileServer server;
  server.SetMultiTransactionAnswer(EmptyEntityResponses(wire_bytes / 2));
  tarnwick::configuration::InsecureConnectionConfiguration configuration("127.0.0.1",
                                                                         server.port());
  if (!refused) {
    configuration.SetMaxAnswerMemory(std::uint64_t{1} << 40);
  }
  const tarnwick::connection::Connection connection(configuration);
  ResetPeakRss();
  const double before = StatusMiB("VmRSS:");
  int code = 0;
  for (auto _ : state) {
    auto find = connection.CreateTransaction();
    find->Query("FIND entity");
    find->ExecuteAsynchronously();
    code = static_cast<int>(find->WaitForIt().GetCode());
  }
  const double peak = StatusMiB("VmHWM:");
  if (code != (refused ? 8 : 0)) {
    state.SkipWithError(("unexpected status " + std::to_string(code)).c_str());
  }
  state.counters["rss_before_MiB"] = before;
  state.counters["peak_rss_MiB"] = peak;
  state.counters["growth_MiB"] = peak - before;
  state.counters["ratio"] = (peak - before) / static_cast<double>(state.range(0));
}

void Refused(benchmark::State& state) { Run(state, true); }
void Accepted(benchmark::State& state) { Run(state, false); }

BENCHMARK(Refused)
    ->Name("answer_memory/refused")
    ->Arg(4)
    ->Arg(64)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Accepted)
    ->Name("answer_memory/accepted")
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
