// What the process-wide arena keeps per executed transaction. Every wire
// message the library creates (requests, responses, the entities a caller
// builds, the copies GetValue returns) lives on the arena until reset_arena;
// nothing is freed per transaction.
//
//   arena/retrieve_one          retrieving one small entity by id
//   arena/insert_100x10         inserting 100 records with 10 properties
//                               each (the entities built through the
//                               entity model, as a caller would)
//   arena/select_1000x4         a 1,000-row, 4-column SELECT
//   arena/select_1000x4_read    the same with every cell read once with
//                               GetValue (each call copies the cell onto
//                               the arena)
//
// Counters: arena_bytes_per_transaction, the growth of the arena's used
// space (Arena::SpaceUsed) per transaction, and
// arena_allocated_bytes_per_transaction, the growth of the memory the arena
// took from the system (Arena::SpaceAllocated). Each case starts from a
// reset arena, so the figures do not depend on the order of the cases.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "tarnwick/arena.h"
#include "tarnwick/entity.h"
#include "tarnwick/property.h"
#include "tarnwick/result_table.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction.h"

namespace {

using tarnwick::bench::Environment;
using tarnwick::utility::get_arena;
namespace v1 = voskel::entity::v1;

class ArenaGrowth {
 public:
  ArenaGrowth() {
    tarnwick::utility::reset_arena();
    used = get_arena()->SpaceUsed();
    allocated = get_arena()->SpaceAllocated();
    heap = mallinfo2().uordblks;
  }
  void Report(benchmark::State& state) const {
    const double transactions = static_cast<double>(state.iterations());
    state.counters["arena_bytes_per_transaction"] =
        static_cast<double>(get_arena()->SpaceUsed() - used) / transactions;
    state.counters["arena_allocated_bytes_per_transaction"] =
        static_cast<double>(get_arena()->SpaceAllocated() - allocated) / transactions;
    state.counters["heap_bytes_per_transaction"] =
        (static_cast<double>(mallinfo2().uordblks) - static_cast<double>(heap)) / transactions;
  }

 private:
  std::uint64_t used;
  std::uint64_t allocated;
  std::size_t heap;
};

void RetrieveOne(benchmark::State& state) {
  static const std::string id = tarnwick::bench::InsertRecordRaw("ArenaRecord");
  const ArenaGrowth growth;
  for (auto _ : state) {
    auto transaction = Environment().connection->CreateTransaction();
    transaction->RetrieveById(id);
    transaction->Execute();
    benchmark::DoNotOptimize(transaction->GetResultSet().at(0).GetName().size());
  }
  growth.Report(state);
}

void InsertHundred(benchmark::State& state) {
  Environment();
  const ArenaGrowth growth;
  for (auto _ : state) {
    auto transaction = Environment().connection->CreateTransaction();
    for (int e = 0; e < 100; ++e) {
      tarnwick::entity::Entity entity;
      entity.SetRole(tarnwick::entity::Role::RECORD);
      entity.SetName("arena_record_" + std::to_string(e));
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
  }
  growth.Report(state);
}

void SelectRead(benchmark::State& state, bool read_cells) {
  static const bool inserted = [] {
    v1::MultiTransactionRequest request;
    for (int i = 0; i < 1000; ++i) {
      v1::Entity* entity = request.add_requests()
                               ->mutable_insert_request()
                               ->mutable_entity_request()
                               ->mutable_entity();
      entity->set_role(v1::ENTITY_ROLE_RECORD);
      entity->set_name("ArenaSelectRow");
      entity->set_description("row " + std::to_string(i));
      v1::Property* property = entity->add_properties();
      property->set_name("p");
      property->mutable_value()->mutable_scalar_value()->set_integer_value(i);
    }
    v1::MultiTransactionResponse response;
    tarnwick::bench::RawMultiTransaction(request, &response);
    return true;
  }();
  benchmark::DoNotOptimize(inserted);
  const std::vector<std::string> columns = {"name", "id", "description", "p"};
  const ArenaGrowth growth;
  for (auto _ : state) {
    auto transaction = Environment().connection->CreateTransaction();
    transaction->Query("SELECT name, id, description, p FROM ArenaSelectRow");
    transaction->Execute();
    if (!read_cells) {
      continue;
    }
    for (const tarnwick::transaction::ResultTableRow& row :
         transaction->GetResultTable().GetRows()) {
      for (const std::string& column : columns) {
        benchmark::DoNotOptimize(row.GetValue(column).IsNull());
      }
    }
  }
  growth.Report(state);
}

BENCHMARK(RetrieveOne)->Name("arena/retrieve_one")->Iterations(2000)->UseRealTime();
BENCHMARK(InsertHundred)->Name("arena/insert_100x10")->Iterations(50)->UseRealTime();
BENCHMARK_CAPTURE(SelectRead, unread, false)
    ->Name("arena/select_1000x4")
    ->Iterations(50)
    ->UseRealTime();
BENCHMARK_CAPTURE(SelectRead, read, true)
    ->Name("arena/select_1000x4_read")
    ->Iterations(50)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
