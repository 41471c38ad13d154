// One transaction retrieving one entity by id, from CreateTransaction to
// reading the entity, next to one raw unary MultiTransaction call with the
// same request; alone and from 8 and 64 caller threads sharing one
// connection (respectively one channel for the raw calls).
//
//   retrieve_one/library, retrieve_one/baseline      time per transaction
//   .../threads:8, .../threads:64                    items_per_second is
//                                                    the total throughput
//   retrieve_one_vs_async_thread/...                 ExecuteAsynchronously
//                                                    (a pooled worker) vs
//                                                    the raw call made on a
//                                                    new thread (std::async),
//                                                    as the library ran
//                                                    every execution before
//   retrieve_shared_connection_vs_async_thread/...   the same from 8 and 64
//                                                    caller threads
//
// max_ms is the slowest single transaction (respectively call) of a run;
// with several threads, the mean over the threads of each one's slowest. The
// execution polls its completion queue with a one-second deadline, and an
// event must end that wait at once, never after the deadline.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <string>

#include "bench_support.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction.h"

namespace {

using tarnwick::bench::Environment;
namespace v1 = voskel::entity::v1;
using Clock = std::chrono::steady_clock;

void ReportMax(benchmark::State& state, Clock::duration slowest) {
  state.counters["max_ms"] = benchmark::Counter(
      std::chrono::duration<double, std::milli>(slowest).count(), benchmark::Counter::kAvgThreads);
}

const std::string& EntityId() {
  static const std::string id = tarnwick::bench::InsertRecordRaw("LatencyRecord");
  return id;
}

// Execute runs the execution on the calling thread; with `asynchronous`,
// ExecuteAsynchronously runs it on a worker of the library's pool and
// WaitForIt waits for it.
template <bool asynchronous>
void RetrieveOneLibrary(benchmark::State& state) {
  auto& environment = Environment();
  const std::string& id = EntityId();
  std::size_t name_bytes = 0;
  Clock::duration slowest{};
  for (auto _ : state) {
    const auto start = Clock::now();
    auto transaction = environment.connection->CreateTransaction();
    transaction->RetrieveById(id);
    tarnwick::transaction::TransactionStatus status =
        tarnwick::transaction::TransactionStatus::INITIAL();
    if (asynchronous) {
      transaction->ExecuteAsynchronously();
      status = transaction->WaitForIt();
    } else {
      try {
        status = transaction->Execute();
      } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        break;
      }
    }
    if (status.GetCode() != tarnwick::StatusCode::SUCCESS) {
      state.SkipWithError(status.GetDescription().c_str());
      break;
    }
    name_bytes += transaction->GetResultSet().at(0).GetName().size();
    transaction.reset();
    slowest = std::max(slowest, Clock::now() - start);
  }
  benchmark::DoNotOptimize(name_bytes);
  ReportMax(state, slowest);
  state.SetItemsProcessed(state.iterations());
}

void RetrieveOneBaseline(benchmark::State& state) {
  Environment();
  const std::string& id = EntityId();
  std::size_t name_bytes = 0;
  Clock::duration slowest{};
  for (auto _ : state) {
    const auto start = Clock::now();
    v1::MultiTransactionRequest request;
    request.add_requests()->mutable_retrieve_request()->set_id(id);
    v1::MultiTransactionResponse response;
    if (!tarnwick::bench::RawMultiTransactionOrSkip(state, request, &response)) {
      break;
    }
    name_bytes +=
        response.responses(0).retrieve_response().entity_response().entity().name().size();
    slowest = std::max(slowest, Clock::now() - start);
  }
  benchmark::DoNotOptimize(name_bytes);
  ReportMax(state, slowest);
  state.SetItemsProcessed(state.iterations());
}

void RetrieveOneInAsyncThread(benchmark::State& state) {
  Environment();
  const std::string& id = EntityId();
  std::size_t name_bytes = 0;
  for (auto _ : state) {
    auto task = std::async(std::launch::async, [&id] {
      v1::MultiTransactionRequest request;
      request.add_requests()->mutable_retrieve_request()->set_id(id);
      v1::MultiTransactionResponse response;
      tarnwick::bench::RawMultiTransaction(request, &response);
      return response.responses(0).retrieve_response().entity_response().entity().name().size();
    });
    if (!tarnwick::bench::OrSkip(state, [&] { name_bytes += task.get(); })) {
      break;
    }
  }
  benchmark::DoNotOptimize(name_bytes);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_TEMPLATE(RetrieveOneLibrary, false)
    ->Name("retrieve_one/library")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(RetrieveOneBaseline)
    ->Name("retrieve_one/baseline")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(RetrieveOneLibrary, true)
    ->Name("retrieve_one_vs_async_thread/library")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(RetrieveOneInAsyncThread)
    ->Name("retrieve_one_vs_async_thread/baseline")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(RetrieveOneLibrary, false)
    ->Name("retrieve_shared_connection/library")
    ->Threads(8)
    ->Threads(64)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(RetrieveOneBaseline)
    ->Name("retrieve_shared_connection/baseline")
    ->Threads(8)
    ->Threads(64)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(RetrieveOneLibrary, true)
    ->Name("retrieve_shared_connection_vs_async_thread/library")
    ->Threads(8)
    ->Threads(64)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(RetrieveOneInAsyncThread)
    ->Name("retrieve_shared_connection_vs_async_thread/baseline")
    ->Threads(8)
    ->Threads(64)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
