// Memory left behind by transactions whose results are dropped: resident
// memory and heap in use after a warm-up and at the end of a long run, for
//
//   memory/retrieve_1000000      1,000,000 sequential retrievals of one
//                                entity with ten properties by id
//   memory/insert_100000x10x10   100,000 transactions inserting 10 records
//                                of 10 properties each, built with
//                                Entity and Property
//   memory/select_10000x1000     10,000 SELECTs of 1,000 rows × 4 columns,
//                                every cell read once with GetValue
//   memory/shared_64_threads     64 threads sharing one connection, each
//                                retrieving one entity after the other, for
//                                60 s
//
// The growth is measured from the end of the warm-up (the first 10,000
// iterations, or the first tenth of a case with fewer; the first tenth of
// the time with threads) to the end. Counters: warm_* and end_* resident
// memory (VmRSS, after malloc_trim) and heap in use (mallinfo2, all malloc
// arenas), their growth in MiB, the heap bytes retained per transaction
// after the warm-up (target 0), and flat (1 when both growths are at most
// 1 MiB).
//
// The program answers with a server of its own, in the same process, that
// replies from fixed messages and stores nothing, so that the figures are
// the client's: the memory of the test server would grow with every insert.
//
// TARNWICK_BENCH_MEMORY_SCALE (default 1) multiplies the iteration counts
// and the duration, e.g. 0.01 for a quick look, or for a library that keeps
// everything (its per-transaction figure does not depend on the count).

#include <benchmark/benchmark.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "tarnwick/connection.h"
#include "tarnwick/connection_configuration.h"
#include "tarnwick/entity.h"
#include "tarnwick/property.h"
#include "tarnwick/result_table.h"
#include "tarnwick/transaction.h"
#include "voskel/entity/v1/main.grpc.pb.h"
#include "voskel/entity/v1/main.pb.h"

namespace {

namespace v1 = voskel::entity::v1;
using tarnwick::bench::StatusMiB;

constexpr int kRows = 1000;
const std::vector<std::string> kColumns = {"name", "id", "description", "p"};

double Scale() {
  const char* text = std::getenv("TARNWICK_BENCH_MEMORY_SCALE");
  const double scale = text == nullptr ? 1.0 : std::atof(text);
  return scale > 0 ? scale : 1.0;
}

std::int64_t Scaled(std::int64_t count) {
  return std::max<std::int64_t>(10,
                                static_cast<std::int64_t>(static_cast<double>(count) * Scale()));
}

// Answers retrievals with one fixed entity (ten properties), SELECTs with a
// fixed 1,000-row table and insertions with a new id; keeps nothing.
class FixedAnswerService final : public v1::EntityTransactionService::Service {
 public:
  FixedAnswerService() {
    entity.set_name("MemoryRecord");
    entity.set_description("a record of the memory benchmark");
    entity.set_role(v1::ENTITY_ROLE_RECORD);
    entity.mutable_version()->set_id("version-1");
    for (int p = 0; p < 10; ++p) {
      v1::Property* property = entity.add_properties();
      property->set_name("property_" + std::to_string(p));
      property->mutable_data_type()->set_atomic_data_type(v1::ATOMIC_DATA_TYPE_TEXT);
      property->mutable_value()->mutable_scalar_value()->set_string_value(
          "a text value long enough to need the heap " + std::to_string(p));
    }
    for (const std::string& column : kColumns) {
      table.mutable_header()->add_columns()->set_name(column);
    }
    for (int r = 0; r < kRows; ++r) {
      v1::SelectQueryRow* row = table.add_data_rows();
      row->add_cells()->mutable_scalar_value()->set_string_value("MemorySelectRow");
      row->add_cells()->mutable_scalar_value()->set_string_value(std::to_string(1000 + r));
      row->add_cells()->mutable_scalar_value()->set_string_value("row number " + std::to_string(r));
      row->add_cells()->mutable_scalar_value()->set_double_value(r * 0.25);
    }
  }

  grpc::Status MultiTransaction(grpc::ServerContext* /*context*/,
                                const v1::MultiTransactionRequest* request,
                                v1::MultiTransactionResponse* response) override {
    for (const v1::TransactionRequest& sub_request : request->requests()) {
      v1::TransactionResponse* sub_response = response->add_responses();
      if (sub_request.has_retrieve_request()) {
        const v1::RetrieveRequest& retrieve = sub_request.retrieve_request();
        v1::RetrieveResponse* answer = sub_response->mutable_retrieve_response();
        if (retrieve.has_query()) {
          *answer->mutable_select_result() = table;
        } else {
          v1::Entity* answered = answer->mutable_entity_response()->mutable_entity();
          *answered = entity;
          answered->set_id(retrieve.id());
        }
      } else if (sub_request.has_insert_request()) {
        v1::IdResponse* answer = sub_response->mutable_insert_response()->mutable_id_response();
        answer->set_id(std::to_string(next_id.fetch_add(1)));
        answer->mutable_version()->set_id("version-1");
      }
    }
    return grpc::Status::OK;
  }

 private:
  v1::Entity entity;
  v1::SelectQueryResult table;
  std::atomic<std::int64_t> next_id{100};
};

// The server and one connection to it, for the whole program.
struct Fixture {
  Fixture() {
    grpc::ServerBuilder builder;
    int port = 0;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(&service);
    server = builder.BuildAndStart();
    connection = std::make_unique<tarnwick::connection::Connection>(
        tarnwick::configuration::InsecureConnectionConfiguration("127.0.0.1", port));
  }
  ~Fixture() { server->Shutdown(); }

  FixedAnswerService service;
  std::unique_ptr<grpc::Server> server;
  std::unique_ptr<tarnwick::connection::Connection> connection;
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

struct Sample {
  double rss_mib;
  double heap_mib;
};

Sample Measure() {
  malloc_trim(0);
  const struct mallinfo2 info = mallinfo2();
  return {StatusMiB("VmRSS:"),
          static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0)};
}

void Report(benchmark::State& state, const Sample& warm, const Sample& end,
            std::int64_t transactions_after_warm_up) {
  const double rss_growth = end.rss_mib - warm.rss_mib;
  const double heap_growth = end.heap_mib - warm.heap_mib;
  state.counters["warm_rss_MiB"] = warm.rss_mib;
  state.counters["end_rss_MiB"] = end.rss_mib;
  state.counters["rss_growth_MiB"] = rss_growth;
  state.counters["warm_heap_MiB"] = warm.heap_mib;
  state.counters["end_heap_MiB"] = end.heap_mib;
  state.counters["heap_growth_MiB"] = heap_growth;
  state.counters["transactions"] = static_cast<double>(transactions_after_warm_up);
  state.counters["heap_bytes_per_transaction"] =
      transactions_after_warm_up > 0
          ? heap_growth * 1024.0 * 1024.0 / static_cast<double>(transactions_after_warm_up)
          : 0.0;
  state.counters["flat"] = rss_growth <= 1.0 && heap_growth <= 1.0 ? 1 : 0;
}

// Runs `transaction()` `count` times inside the case, sampling after the
// warm-up and at the end.
template <typename Work>
void RunSequential(benchmark::State& state, std::int64_t count, Work work) {
  TheFixture();
  const std::int64_t warm_up = std::min<std::int64_t>(10000, count / 10);
  Sample warm{};
  for (auto _ : state) {
    for (std::int64_t i = 0; i < count; ++i) {
      if (i == warm_up) {
        warm = Measure();
      }
      work(i);
    }
  }
  Report(state, warm, Measure(), count - warm_up);
}

std::unique_ptr<tarnwick::transaction::Transaction> NewTransaction() {
  return TheFixture().connection->CreateTransaction();
}

void RetrieveOne(std::int64_t i) {
  auto transaction = NewTransaction();
  transaction->RetrieveById(std::to_string(i));
  transaction->Execute();
  benchmark::DoNotOptimize(transaction->GetResultSet().at(0).GetName().size());
}

void Retrieve(benchmark::State& state) { RunSequential(state, Scaled(1000000), RetrieveOne); }

void Insert(benchmark::State& state) {
  RunSequential(state, Scaled(100000), [](std::int64_t i) {
    auto transaction = NewTransaction();
    for (int e = 0; e < 10; ++e) {
      tarnwick::entity::Entity entity;
      entity.SetRole(tarnwick::entity::Role::RECORD);
      entity.SetName("memory_record_" + std::to_string(i) + "_" + std::to_string(e));
      for (int p = 0; p < 10; ++p) {
        tarnwick::entity::Property property;
        property.SetName("property_" + std::to_string(p));
        property.SetDataType(tarnwick::entity::AtomicDataType::DOUBLE, false);
        property.SetValue(static_cast<double>(p) + 0.5);
        entity.AppendProperty(property);
      }
      transaction->InsertEntity(&entity);
    }
    transaction->Execute();
    benchmark::DoNotOptimize(transaction->GetResultSet().size());
  });
}

void Select(benchmark::State& state) {
  RunSequential(state, Scaled(10000), [](std::int64_t) {
    auto transaction = NewTransaction();
    transaction->Query("SELECT name, id, description, p FROM MemorySelectRow");
    transaction->Execute();
    std::size_t bytes = 0;
    for (const tarnwick::transaction::ResultTableRow& row :
         transaction->GetResultTable().GetRows()) {
      for (const std::string& column : kColumns) {
        const tarnwick::entity::Value value = row.GetValue(column);
        bytes += value.IsString() ? value.GetAsString().size() : 8;
      }
    }
    benchmark::DoNotOptimize(bytes);
  });
}

void SharedThreads(benchmark::State& state) {
  TheFixture();
  constexpr int kThreads = 64;
  const auto duration = std::chrono::milliseconds(static_cast<std::int64_t>(60000 * Scale()));
  Sample warm{};
  std::int64_t after_warm_up = 0;
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::atomic<bool> warmed{false};
    std::atomic<std::int64_t> done_after_warm_up{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (std::int64_t i = 0; !stop.load(); ++i) {
          RetrieveOne(t * 1000000 + i);
          if (warmed.load()) {
            ++done_after_warm_up;
          }
        }
      });
    }
    std::this_thread::sleep_for(duration / 10);
    warm = Measure();
    warmed = true;
    std::this_thread::sleep_for(duration - duration / 10);
    stop = true;
    for (std::thread& thread : threads) {
      thread.join();
    }
    after_warm_up = done_after_warm_up.load();
  }
  Report(state, warm, Measure(), after_warm_up);
}

BENCHMARK(Retrieve)
    ->Name("memory/retrieve_1000000")
    ->Iterations(1)
    ->Repetitions(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(Insert)
    ->Name("memory/insert_100000x10x10")
    ->Iterations(1)
    ->Repetitions(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(Select)
    ->Name("memory/select_10000x1000")
    ->Iterations(1)
    ->Repetitions(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(SharedThreads)
    ->Name("memory/shared_64_threads")
    ->Iterations(1)
    ->Repetitions(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
