// One transaction inserting 10,000 records with 10 properties each, the
// building of the entities included, next to building the same
// MultiTransactionRequest directly in protobuf and sending it with one raw
// MultiTransaction call.
//
// Both destroy what they built inside the timed part: the library's
// transaction frees its storage with it, as the baseline frees its request.
// The "_moved" case hands the entities over with InsertEntity(Entity&&).
//
// The insert_* cases run against tarnwick-testserver, which stores every
// record and takes most of the time; the async_insert_* cases run the same
// against the in-process server of async_server.h, which answers from
// memory, so that the ratio shows the client's cost. The process keeps the
// memory it frees (KeepFreedMemory in bench_support.h): without it the
// in-process server's allocator set the async_* figures.

#include <benchmark/benchmark.h>

#include <grpcpp/create_channel.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "async_server.h"
#include "bench_support.h"
#include "tarnwick/connection.h"
#include "tarnwick/connection_configuration.h"
#include "tarnwick/entity.h"
#include "tarnwick/property.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction.h"

namespace {

using tarnwick::bench::Environment;
namespace v1 = voskel::entity::v1;

constexpr int kEntities = 10000;
constexpr int kProperties = 10;

// Property i of every record: a text, a double or an integer value, with a
// unit and a data type, so that the messages are not trivially small.
const std::vector<std::string>& PropertyNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> result;
    for (int i = 0; i < kProperties; ++i) {
      result.push_back("property_" + std::to_string(i));
    }
    return result;
  }();
  return names;
}

// Set at start-up, before any server or channel exists (see the function).
[[maybe_unused]] const bool kFreedMemoryKept = (tarnwick::bench::KeepFreedMemory(), true);

// The in-process asynchronous server with a library connection and a raw
// stub, created on first use.
struct AsyncTarget {
  AsyncTarget() {
    const std::string address = server.address();
    const auto colon = address.rfind(':');
    connection = std::make_unique<tarnwick::connection::Connection>(
        tarnwick::configuration::InsecureConnectionConfiguration(
            address.substr(0, colon), std::stoi(address.substr(colon + 1))));
    stub = v1::EntityTransactionService::NewStub(
        grpc::CreateChannel(address, grpc::InsecureChannelCredentials()));
  }

  tarnwick::bench::AsyncServer server;
  std::unique_ptr<tarnwick::connection::Connection> connection;
  std::unique_ptr<v1::EntityTransactionService::Stub> stub;
};

AsyncTarget& Async() {
  static AsyncTarget target;
  return target;
}

// `moved`: the entities are handed over with InsertEntity(Entity&&), which
// does not copy them. `async`: against the in-process asynchronous server.
void InsertManyLibrary(benchmark::State& state, bool moved, bool async) {
  tarnwick::connection::Connection& connection =
      async ? *Async().connection : *Environment().connection;
  const auto& names = PropertyNames();
  std::size_t inserted = 0;
  const tarnwick::bench::ProcessCpu cpu;
  for (auto _ : state) {
    auto transaction = connection.CreateTransaction();
    for (int e = 0; e < kEntities; ++e) {
      tarnwick::entity::Entity entity;
      entity.SetRole(tarnwick::entity::Role::RECORD);
      entity.SetName("record_" + std::to_string(e));
      entity.SetDescription("benchmark record");
      for (int p = 0; p < kProperties; ++p) {
        tarnwick::entity::Property property;
        property.SetName(names[p]);
        property.SetUnit("m");
        switch (p % 3) {
          case 0:
            property.SetDataType(tarnwick::entity::AtomicDataType::TEXT, false);
            property.SetValue("text value " + std::to_string(p));
            break;
          case 1:
            property.SetDataType(tarnwick::entity::AtomicDataType::DOUBLE, false);
            property.SetValue(static_cast<double>(e) + 0.5);
            break;
          default:
            property.SetDataType(tarnwick::entity::AtomicDataType::INTEGER, false);
            property.SetValue(static_cast<int64_t>(e * p));
            break;
        }
        entity.AppendProperty(property);
      }
      if (moved) {
        transaction->InsertEntity(std::move(entity));
      } else {
        transaction->InsertEntity(&entity);
      }
    }
    // Execute throws on a failure: the case is skipped with its reason.
    const bool executed = tarnwick::bench::OrSkip(state, [&] { transaction->Execute(); });
    if (executed) {
      inserted += transaction->GetResultSet().size();
    }
    transaction.reset();
    if (!executed) {
      break;
    }
  }
  if (inserted != static_cast<std::size_t>(kEntities) * state.iterations()) {
    state.SkipWithError("not every entity was inserted");
  }
  cpu.Report(state);
  state.SetItemsProcessed(state.iterations() * kEntities);
}

void InsertManyBaseline(benchmark::State& state, bool async) {
  v1::EntityTransactionService::Stub& stub = async ? *Async().stub : *Environment().entity_stub;
  const auto& names = PropertyNames();
  std::size_t inserted = 0;
  const tarnwick::bench::ProcessCpu cpu;
  for (auto _ : state) {
    v1::MultiTransactionRequest request;
    for (int e = 0; e < kEntities; ++e) {
      v1::Entity* entity = request.add_requests()
                               ->mutable_insert_request()
                               ->mutable_entity_request()
                               ->mutable_entity();
      entity->set_role(v1::ENTITY_ROLE_RECORD);
      entity->set_name("record_" + std::to_string(e));
      entity->set_description("benchmark record");
      for (int p = 0; p < kProperties; ++p) {
        v1::Property* property = entity->add_properties();
        property->set_name(names[p]);
        property->set_unit("m");
        v1::ScalarValue* value = property->mutable_value()->mutable_scalar_value();
        switch (p % 3) {
          case 0:
            property->mutable_data_type()->set_atomic_data_type(v1::ATOMIC_DATA_TYPE_TEXT);
            value->set_string_value("text value " + std::to_string(p));
            break;
          case 1:
            property->mutable_data_type()->set_atomic_data_type(v1::ATOMIC_DATA_TYPE_DOUBLE);
            value->set_double_value(static_cast<double>(e) + 0.5);
            break;
          default:
            property->mutable_data_type()->set_atomic_data_type(v1::ATOMIC_DATA_TYPE_INTEGER);
            value->set_integer_value(static_cast<int64_t>(e * p));
            break;
        }
      }
    }
    v1::MultiTransactionResponse response;
    const bool sent = tarnwick::bench::OrSkip(state, [&] {
      grpc::ClientContext context;
      const grpc::Status status = stub.MultiTransaction(&context, request, &response);
      if (!status.ok()) {
        throw std::runtime_error("MultiTransaction failed: " + status.error_message());
      }
    });
    if (!sent) {
      break;
    }
    inserted += static_cast<std::size_t>(response.responses_size());
  }
  if (inserted != static_cast<std::size_t>(kEntities) * state.iterations()) {
    state.SkipWithError("not every entity was inserted");
  }
  cpu.Report(state);
  state.SetItemsProcessed(state.iterations() * kEntities);
}

BENCHMARK_CAPTURE(InsertManyLibrary, copied, false, false)
    ->Name("insert_10000x10/library")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(InsertManyBaseline, plain, false)
    ->Name("insert_10000x10/baseline")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(InsertManyLibrary, moved, true, false)
    ->Name("insert_10000x10_moved/library")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(InsertManyBaseline, plain, false)
    ->Name("insert_10000x10_moved/baseline")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(InsertManyLibrary, async_copied, false, true)
    ->Name("async_insert_10000x10/library")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(InsertManyBaseline, async, true)
    ->Name("async_insert_10000x10/baseline")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(InsertManyLibrary, async_moved, true, true)
    ->Name("async_insert_10000x10_moved/library")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(InsertManyBaseline, async, true)
    ->Name("async_insert_10000x10_moved/baseline")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
