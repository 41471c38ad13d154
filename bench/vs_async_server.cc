// The library next to hand-written gRPC against an in-process server on
// gRPC's callback API (async_server.h), which answers from memory: the
// server's own cost is small, so a ratio shows the client's overhead instead
// of hiding it behind a slow server.
//
//   async_retrieve_one/...                 one retrieval by id: a transaction
//                                          (Execute) vs one raw synchronous
//                                          MultiTransaction on a reused channel
//   async_retrieve_shared_connection/...   the same from 8 and 64 threads
//                                          sharing one connection (raw: one
//                                          channel)
//   async_upload_advertised_4096/...       a file upload with the server
//                                          advertising 4096-byte chunks vs a
//                                          raw stream of 4096-byte messages,
//                                          each written and flushed alone, as
//                                          the library wrote them before
//   async_upload_advertised_65536/...      the server advertising 64 KiB
//                                          chunks vs a raw 64 KiB client stream
//   async_download/...                     a file download vs a raw
//                                          FileDownload stream into a file
//                                          written as the library writes it
//                                          (a temporary file, fsync, rename),
//                                          with the server sending messages
//                                          of 4 KiB and of 64 KiB ("chunk")
//   AsyncUpload1GiB, AsyncDownload1GiB     the library alone, with the peak
//                                          resident memory (client and this
//                                          light server together)
//
// The process keeps the memory it frees (KeepFreedMemory in
// bench_support.h), so that neither side pays for the allocator giving heap
// back and faulting it in again; the peak resident figures of the 1 GiB
// cases include what the allocator keeps.
//
// Uploads and downloads include their registration respectively retrieval
// and the entity insertion, on both sides. Their files (the uploaded ones
// and the downloaded copies) live on a tmpfs (TmpfsDirectory()), so that the
// disk's write-back does not hide the client.

#include <benchmark/benchmark.h>
#include <grpcpp/create_channel.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "async_server.h"
#include "bench_support.h"
#include "tarnwick/connection.h"
#include "tarnwick/connection_configuration.h"
#include "tarnwick/entity.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction.h"

namespace {

namespace v1 = voskel::entity::v1;
using tarnwick::bench::AsyncServer;
using tarnwick::bench::AsyncServerSettings;
using tarnwick::bench::MemoryCounters;
using tarnwick::bench::OrSkip;
using tarnwick::bench::ProcessCpu;
using tarnwick::bench::ScratchDirectory;
using tarnwick::bench::TmpfsDirectory;

// Set at start-up, before any server or channel exists (see the function).
[[maybe_unused]] const bool kFreedMemoryKept = (tarnwick::bench::KeepFreedMemory(), true);

// One server advertising `max_chunk_size` for uploads and sending downloads
// in messages of `download_chunk_size` bytes, with a library connection and
// a raw channel to it.
struct Target {
  Target(std::int64_t max_chunk_size, std::size_t download_chunk_size)
      : server(AsyncServerSettings{max_chunk_size, 0, download_chunk_size}) {
    const std::string address = server.address();
    const auto colon = address.rfind(':');
    connection = std::make_unique<tarnwick::connection::Connection>(
        tarnwick::configuration::InsecureConnectionConfiguration(
            address.substr(0, colon), std::stoi(address.substr(colon + 1))));
    channel = grpc::CreateChannel(address, grpc::InsecureChannelCredentials());
    entity_stub = v1::EntityTransactionService::NewStub(channel);
    file_stub = v1::FileTransmissionService::NewStub(channel);
  }

  // Declared first so that it is constructed first and destroyed last: members go in reverse
  // order, so the stubs, the channel and the connection are gone before the server they talk to.
  AsyncServer server;
  std::unique_ptr<tarnwick::connection::Connection> connection;
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<v1::EntityTransactionService::Stub> entity_stub;
  std::unique_ptr<v1::FileTransmissionService::Stub> file_stub;
};

Target& TargetAdvertising(std::int64_t max_chunk_size, std::size_t download_chunk_size = 65536) {
  static std::mutex mutex;
  static std::map<std::pair<std::int64_t, std::size_t>, std::unique_ptr<Target>> targets;
  std::lock_guard<std::mutex> lock(mutex);
  auto& target = targets[{max_chunk_size, download_chunk_size}];
  if (!target) {
    target = std::make_unique<Target>(max_chunk_size, download_chunk_size);
  }
  return *target;
}

ScratchDirectory& Scratch() {
  static ScratchDirectory directory(TmpfsDirectory());
  return directory;
}

// The file of `size` bytes to upload, made once per size.
std::filesystem::path UploadFile(std::uint64_t size) {
  // Covers both the existence test and the writing. Without it a second thread could find a file
  // that is still being filled and upload it half finished.
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  const auto path = Scratch().path / ("upload-" + std::to_string(size));
  if (!std::filesystem::exists(path)) {
    tarnwick::bench::MakeFile(path, size);
  }
  return path;
}

// Turns a gRPC failure into an exception, which leaves the lambda given to OrSkip at once, so the
// later steps of that iteration do not run on missing data.
void Check(const grpc::Status& status, const char* what) {
  if (!status.ok()) {
    throw std::runtime_error(std::string(what) + " failed: " + status.error_message());
  }
}

// Every code other than SUCCESS counts as a failure here, so an iteration that ends in any other
// state is not measured as a good one.
void CheckSuccess(const tarnwick::transaction::TransactionStatus& status) {
  if (status.GetCode() != tarnwick::StatusCode::SUCCESS) {
    throw std::runtime_error(status.GetDescription());
  }
}

// Retrieval by id -----------------------------------------------------------

void RetrieveLibrary(benchmark::State& state) {
  Target& target = TargetAdvertising(65536);
  std::size_t name_bytes = 0;
  const ProcessCpu cpu;
  for (auto _ : state) {
    if (!OrSkip(state, [&] {
          auto transaction = target.connection->CreateTransaction();
          transaction->RetrieveById("42");
          CheckSuccess(transaction->Execute());
          name_bytes += transaction->GetResultSet().at(0).GetName().size();
        })) {
      break;
    }
  }
  benchmark::DoNotOptimize(name_bytes);
  cpu.Report(state);
  state.SetItemsProcessed(state.iterations());
}

void RetrieveBaseline(benchmark::State& state) {
  Target& target = TargetAdvertising(65536);
  std::size_t name_bytes = 0;
  const ProcessCpu cpu;
  for (auto _ : state) {
    if (!OrSkip(state, [&] {
          v1::MultiTransactionRequest request;
          request.add_requests()->mutable_retrieve_request()->set_id("42");
          v1::MultiTransactionResponse response;
          grpc::ClientContext context;
          Check(target.entity_stub->MultiTransaction(&context, request, &response),
                "MultiTransaction");
          name_bytes +=
              response.responses(0).retrieve_response().entity_response().entity().name().size();
        })) {
      break;
    }
  }
  benchmark::DoNotOptimize(name_bytes);
  cpu.Report(state);
  state.SetItemsProcessed(state.iterations());
}

// Upload --------------------------------------------------------------------

// Bytes processed, and with `with_memory` the peak resident memory.
void Report(benchmark::State& state, const MemoryCounters& memory, const ProcessCpu& cpu,
            std::uint64_t size, bool with_memory) {
  cpu.Report(state);
  if (with_memory) {
    memory.Report(state, static_cast<std::int64_t>(size));
  } else {
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
  }
}

void UploadLibrary(benchmark::State& state, std::int64_t advertised, bool with_memory = false) {
  Target& target = TargetAdvertising(advertised);
  const auto size = static_cast<std::uint64_t>(state.range(0));
  const auto local = UploadFile(size);
  MemoryCounters memory;
  const ProcessCpu cpu;
  for (auto _ : state) {
    if (!OrSkip(state, [&] {
          tarnwick::entity::Entity file;
          file.SetRole(tarnwick::entity::Role::FILE);
          file.SetName("upload");
          file.SetFilePath("/bench/upload.bin");
          file.SetLocalPath(local);
          auto transaction = target.connection->CreateTransaction();
          transaction->InsertEntity(&file);
          CheckSuccess(transaction->Execute());
        })) {
      break;
    }
  }
  Report(state, memory, cpu, size, with_memory);
}

// RegisterFileUpload, a FileUpload stream of `chunk`-byte messages read
// from the file, each written alone, then the insertion.
void UploadBaseline(benchmark::State& state, std::int64_t advertised, std::size_t chunk) {
  const bool with_memory = false;
  Target& target = TargetAdvertising(advertised);
  const auto size = static_cast<std::uint64_t>(state.range(0));
  const auto local = UploadFile(size);
  MemoryCounters memory;
  const ProcessCpu cpu;
  for (auto _ : state) {
    if (!OrSkip(state, [&] {
          v1::RegisterFileUploadResponse registration;
          {
            grpc::ClientContext context;
            Check(target.file_stub->RegisterFileUpload(&context, v1::RegisterFileUploadRequest(),
                                                       &registration),
                  "RegisterFileUpload");
          }
          v1::FileTransmissionId id;
          id.set_registration_id(registration.registration_id());
          id.set_file_id("raw");
          {
            grpc::ClientContext context;
            v1::FileUploadResponse response;
            auto writer = target.file_stub->FileUpload(&context, &response);
            v1::FileUploadRequest message;
            *message.mutable_chunk()->mutable_file_transmission_id() = id;
            writer->Write(message);
            message.mutable_chunk()->clear_file_transmission_id();
            std::ifstream in(local, std::ios::binary);
            std::string* data = message.mutable_chunk()->mutable_data();
            for (std::uint64_t left = size; left > 0;) {
              const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk));
              data->resize(length);
              in.read(data->data(), static_cast<std::streamsize>(length));
              left -= length;
              if (left == 0) {
                writer->WriteLast(message, grpc::WriteOptions());
              } else {
                writer->Write(message);
              }
            }
            Check(writer->Finish(), "FileUpload");
          }
          v1::MultiTransactionRequest request;
          auto* entity_request =
              request.add_requests()->mutable_insert_request()->mutable_entity_request();
          entity_request->mutable_entity()->set_name("upload");
          entity_request->mutable_entity()->set_role(v1::ENTITY_ROLE_FILE);
          entity_request->mutable_entity()->mutable_file_descriptor()->set_path(
              "/bench/upload.bin");
          *entity_request->mutable_upload_id() = id;
          v1::MultiTransactionResponse response;
          grpc::ClientContext context;
          Check(target.entity_stub->MultiTransaction(&context, request, &response),
                "MultiTransaction");
        })) {
      break;
    }
  }
  Report(state, memory, cpu, size, with_memory);
}

// Download ------------------------------------------------------------------

// state.range(1), when given, is the server's download message size.
std::size_t DownloadChunk(const benchmark::State& state) {
  return state.range(1) > 0 ? static_cast<std::size_t>(state.range(1)) : 65536;
}

void DownloadLibrary(benchmark::State& state, bool with_memory) {
  Target& target = TargetAdvertising(65536, DownloadChunk(state));
  const auto size = static_cast<std::uint64_t>(state.range(0));
  const auto local = Scratch().path / ("download-library-" + std::to_string(size) + "-" +
                                       std::to_string(DownloadChunk(state)));
  MemoryCounters memory;
  const ProcessCpu cpu;
  for (auto _ : state) {
    if (!OrSkip(state, [&] {
          auto transaction = target.connection->CreateTransaction();
          transaction->RetrieveAndDownloadFileById(std::to_string(size), local.string());
          CheckSuccess(transaction->Execute());
        })) {
      break;
    }
  }
  Report(state, memory, cpu, size, with_memory);
}

void DownloadBaseline(benchmark::State& state) {
  const bool with_memory = false;
  Target& target = TargetAdvertising(65536, DownloadChunk(state));
  const auto size = static_cast<std::uint64_t>(state.range(0));
  const auto local = Scratch().path / ("download-baseline-" + std::to_string(size) + "-" +
                                       std::to_string(DownloadChunk(state)));
  MemoryCounters memory;
  const ProcessCpu cpu;
  for (auto _ : state) {
    if (!OrSkip(state, [&] {
          v1::MultiTransactionRequest request;
          auto* retrieve = request.add_requests()->mutable_retrieve_request();
          retrieve->set_id(std::to_string(size));
          retrieve->set_register_file_download(true);
          v1::MultiTransactionResponse response;
          {
            grpc::ClientContext context;
            Check(target.entity_stub->MultiTransaction(&context, request, &response),
                  "MultiTransaction");
          }
          v1::FileDownloadRequest download;
          *download.mutable_file_transmission_id() =
              response.responses(0).retrieve_response().entity_response().download_id();
          grpc::ClientContext context;
          auto reader = target.file_stub->FileDownload(&context, download);
          tarnwick::bench::AtomicFileOut out(local);
          v1::FileDownloadResponse message;
          std::uint64_t received = 0;
          while (reader->Read(&message)) {
            out.write(message.chunk().data());
            received += message.chunk().data().size();
          }
          Check(reader->Finish(), "FileDownload");
          if (received != size) {
            throw std::runtime_error("download incomplete");
          }
          out.commit();
        })) {
      break;
    }
  }
  Report(state, memory, cpu, size, with_memory);
}

// A 64-bit constant, so that products such as 1024 * kMiB (1073741824) are computed in the type
// that Arg takes.
constexpr std::int64_t kMiB = 1 << 20;

}  // namespace

// Wall-clock time is used because much of the work happens outside the calling thread, which
// mostly waits for the reply; its CPU time alone would understate the cost.
BENCHMARK(RetrieveLibrary)->Name("async_retrieve_one/library")->UseRealTime();
BENCHMARK(RetrieveBaseline)->Name("async_retrieve_one/baseline")->UseRealTime();
BENCHMARK(RetrieveLibrary)
    ->Name("async_retrieve_shared_connection/library")
    ->Threads(8)
    ->Threads(64)
    ->UseRealTime();
BENCHMARK(RetrieveBaseline)
    ->Name("async_retrieve_shared_connection/baseline")
    ->Threads(8)
    ->Threads(64)
    ->UseRealTime();

BENCHMARK_CAPTURE(UploadLibrary, advertised_4096, 4096)
    ->Name("async_upload_advertised_4096/library")
    ->ArgName("bytes")
    ->Arg(64 * kMiB)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// The first number is what the server advertises and selects the Target, the second is the size of
// the raw messages.
BENCHMARK_CAPTURE(UploadBaseline, raw_4096, 4096, 4096)
    ->Name("async_upload_advertised_4096/baseline")
    ->ArgName("bytes")
    ->Arg(64 * kMiB)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(UploadLibrary, advertised_65536, 65536)
    ->Name("async_upload_advertised_65536/library")
    ->ArgName("bytes")
    ->Arg(64 * kMiB)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(UploadBaseline, raw_65536, 65536, 65536)
    ->Name("async_upload_advertised_65536/baseline")
    ->ArgName("bytes")
    ->Arg(64 * kMiB)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(DownloadLibrary, paired, false)
    ->Name("async_download/library")
    ->ArgNames({"bytes", "chunk"})
    ->ArgsProduct({{16 * kMiB, 256 * kMiB}, {4096, 65536}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(DownloadBaseline)
    ->Name("async_download/baseline")
    ->ArgNames({"bytes", "chunk"})
    ->ArgsProduct({{16 * kMiB, 256 * kMiB}, {4096, 65536}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The final argument turns on the memory report. Iterations(1) fixes a single pass instead of
// letting the framework choose a count.
BENCHMARK_CAPTURE(UploadLibrary, large, 65536, true)
    ->Name("AsyncUpload1GiB")
    ->ArgName("bytes")
    ->Arg(1024 * kMiB)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DownloadLibrary, large, true)
    ->Name("AsyncDownload1GiB")
    ->ArgName("bytes")
    ->Arg(1024 * kMiB)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
