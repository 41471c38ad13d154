// A 10,000-row SELECT result with 4 columns.
//
//   select_read/library    reading every cell through ResultTable and
//                          ResultTableRow::GetValue by column name (values to
//                          keep; the benchmark's cells, a double and texts
//                          of up to 9 bytes, are copied into the values)
//   select_read/baseline   the same cells straight from the wire message,
//                          the column also looked up by name for every cell
//   select_read_borrowed/library
//                          the same with ResultTableRow::BorrowValue (values
//                          borrowed from the table); the same baseline
//   select_query/...       the whole query: the transaction (with building
//                          the ResultTable) next to one raw MultiTransaction
//
// The cost per cell is the time divided by the "cells" counter. Both read one response again
// and again: GetValue and BorrowValue hand out copies or views of the cells, which leave nothing
// behind. The whole query includes destroying the transaction with its storage, as the baseline
// destroys its response.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "tarnwick/result_table.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction.h"

namespace {

using tarnwick::bench::Environment;
namespace v1 = voskel::entity::v1;

constexpr int kRows = 10000;
const std::vector<std::string> kColumns = {"name", "id", "description", "p"};
const std::string kQuery = "SELECT name, id, description, p FROM SelectRow";

// Inserts the rows once per program, in batches.
void EnsureRows() {
  static const bool inserted = [] {
    for (int batch = 0; batch < kRows / 1000; ++batch) {
      v1::MultiTransactionRequest request;
      for (int i = 0; i < 1000; ++i) {
        v1::Entity* entity = request.add_requests()
                                 ->mutable_insert_request()
                                 ->mutable_entity_request()
                                 ->mutable_entity();
        entity->set_role(v1::ENTITY_ROLE_RECORD);
        entity->set_name("SelectRow");
        entity->set_description("row " + std::to_string(batch * 1000 + i));
        v1::Property* property = entity->add_properties();
        property->set_name("p");
        property->mutable_value()->mutable_scalar_value()->set_double_value(batch + i * 0.25);
      }
      v1::MultiTransactionResponse response;
      tarnwick::bench::RawMultiTransaction(request, &response);
    }
    return true;
  }();
  benchmark::DoNotOptimize(inserted);
}

std::unique_ptr<tarnwick::transaction::Transaction> RunQuery() {
  auto transaction = Environment().connection->CreateTransaction();
  transaction->Query(kQuery);
  transaction->Execute();
  return transaction;
}

void RawQuery(v1::MultiTransactionResponse* response) {
  v1::MultiTransactionRequest request;
  request.add_requests()->mutable_retrieve_request()->mutable_query()->set_query(kQuery);
  tarnwick::bench::RawMultiTransaction(request, response);
}

// "cells" per iteration; scripts/bench.sh divides the time by it.
void CountCells(benchmark::State& state, std::size_t cells) {
  state.counters["cells"] = static_cast<double>(cells);
}

// `borrowed`: the cells are read with BorrowValue instead of GetValue.
void SelectReadLibrary(benchmark::State& state, bool borrowed) {
  EnsureRows();
  auto transaction = RunQuery();
  std::size_t cells = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const tarnwick::transaction::ResultTable& table = transaction->GetResultTable();
    cells = 0;
    for (const tarnwick::transaction::ResultTableRow& row : table.GetRows()) {
      for (const std::string& column : kColumns) {
        const tarnwick::entity::Value value =
            borrowed ? row.BorrowValue(column) : row.GetValue(column);
        bytes += value.IsString() ? value.GetAsString().size() : 8;
        ++cells;
      }
    }
  }
  benchmark::DoNotOptimize(bytes);
  if (cells != kRows * kColumns.size()) {
    state.SkipWithError("unexpected table size");
  }
  CountCells(state, cells);
}

void SelectReadBaseline(benchmark::State& state) {
  EnsureRows();
  v1::MultiTransactionResponse response;
  RawQuery(&response);
  const v1::SelectQueryResult& result = response.responses(0).retrieve_response().select_result();
  std::size_t cells = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    cells = 0;
    for (const v1::SelectQueryRow& row : result.data_rows()) {
      for (const std::string& column : kColumns) {
        int index = -1;
        for (int i = 0; i < result.header().columns_size(); ++i) {
          if (result.header().columns(i).name() == column) {
            index = i;
            break;
          }
        }
        const v1::ScalarValue& value = row.cells(index).scalar_value();
        bytes += value.has_string_value() ? value.string_value().size() : 8;
        ++cells;
      }
    }
  }
  benchmark::DoNotOptimize(bytes);
  if (cells != kRows * kColumns.size()) {
    state.SkipWithError("unexpected table size");
  }
  CountCells(state, cells);
}

void SelectQueryLibrary(benchmark::State& state) {
  EnsureRows();
  int rows = 0;
  for (auto _ : state) {
    auto transaction = RunQuery();
    rows = transaction->GetResultTable().size();
  }
  if (rows != kRows) {
    state.SkipWithError("unexpected table size");
  }
}

void SelectQueryBaseline(benchmark::State& state) {
  EnsureRows();
  int rows = 0;
  for (auto _ : state) {
    v1::MultiTransactionResponse response;
    RawQuery(&response);
    rows = response.responses(0).retrieve_response().select_result().data_rows_size();
  }
  if (rows != kRows) {
    state.SkipWithError("unexpected table size");
  }
}

BENCHMARK_CAPTURE(SelectReadLibrary, kept, false)
    ->Name("select_read/library")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(SelectReadBaseline)
    ->Name("select_read/baseline")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SelectReadLibrary, borrowed, true)
    ->Name("select_read_borrowed/library")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(SelectReadBaseline)
    ->Name("select_read_borrowed/baseline")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(SelectQueryLibrary)
    ->Name("select_query/library")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(SelectQueryBaseline)
    ->Name("select_query/baseline")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
