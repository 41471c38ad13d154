// Upload and download of 16 MiB and 256 MiB files: a transaction inserting a
// file entity (respectively retrieving it with its file) next to the same
// calls made directly on the generated stubs, with the same 4096-byte upload
// chunks and the server's own download chunks:
//
//   upload/library     RegisterFileUpload, FileUpload, MultiTransaction
//                      (insert) through one Transaction
//   upload/baseline    the same three calls on the stubs, the file read in
//                      4096-byte chunks into one reused request message
//   download/library   MultiTransaction (retrieve with download
//                      registration) and FileDownload through one Transaction
//   download/baseline  the same two calls on the stubs, every chunk written
//                      to the local file as the library writes it (a
//                      temporary file, fsync, rename)
//   download_vs_async_api/baseline
//                      the same with the asynchronous stub and a completion
//                      queue polled with AsyncNext, the API the library's
//                      handlers use (download_vs_async_api/library is the
//                      library's download again)
//
// Counters: bytes_per_second; peak_rss_MiB, the process's peak resident set
// during the case (the high-water mark is reset just before it), and
// rss_before_MiB, the resident set at that reset. With an in-process server
// (no TARNWICK_BENCH_SERVER) both include the server's memory.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "tarnwick/entity.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction.h"

namespace {

using tarnwick::bench::Environment;
namespace v1 = voskel::entity::v1;

constexpr std::int64_t kMiB = 1 << 20;
constexpr std::size_t kChunk = 4096;

tarnwick::bench::ScratchDirectory& Scratch() {
  static tarnwick::bench::ScratchDirectory scratch;
  return scratch;
}

// A file of `size` bytes, made once per size.
std::filesystem::path SourceFile(std::int64_t size) {
  const auto path = Scratch().path / ("source-" + std::to_string(size));
  if (!std::filesystem::exists(path)) {
    tarnwick::bench::MakeFile(path, static_cast<std::uint64_t>(size));
  }
  return path;
}

std::string UploadLibrary(const std::filesystem::path& source) {
  tarnwick::entity::Entity file;
  file.SetRole(tarnwick::entity::Role::FILE);
  file.SetName("bench-file");
  file.SetFilePath("/bench/" + source.filename().string());
  if (file.SetLocalPath(source) != tarnwick::StatusCode::SUCCESS) {
    throw std::runtime_error("SetLocalPath failed");
  }
  auto transaction = Environment().connection->CreateTransaction();
  transaction->InsertEntity(&file);
  transaction->Execute();
  return transaction->GetResultSet().at(0).GetId();
}

std::string UploadBaseline(const std::filesystem::path& source) {
  auto& environment = Environment();
  v1::RegisterFileUploadResponse registration;
  {
    grpc::ClientContext context;
    const auto status = environment.file_stub->RegisterFileUpload(
        &context, v1::RegisterFileUploadRequest(), &registration);
    if (!status.ok() || registration.status() != v1::REGISTRATION_STATUS_ACCEPTED) {
      throw std::runtime_error("RegisterFileUpload failed: " + status.error_message());
    }
  }
  v1::FileTransmissionId upload_id;
  upload_id.set_registration_id(registration.registration_id());
  upload_id.set_file_id("bench00001");
  {
    std::ifstream in(source, std::ios::binary | std::ios::ate);
    std::uint64_t remaining = static_cast<std::uint64_t>(in.tellg());
    in.seekg(0);
    grpc::ClientContext context;
    v1::FileUploadResponse response;
    auto writer = environment.file_stub->FileUpload(&context, &response);
    v1::FileUploadRequest request;
    *request.mutable_chunk()->mutable_file_transmission_id() = upload_id;
    bool ok = writer->Write(request);
    request.mutable_chunk()->clear_file_transmission_id();
    std::string* data = request.mutable_chunk()->mutable_data();
    while (ok && remaining > 0) {
      const std::size_t length =
          static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kChunk));
      data->resize(length);
      in.read(data->data(), static_cast<std::streamsize>(length));
      remaining -= length;
      grpc::WriteOptions options;
      if (remaining == 0) {
        options.set_last_message();
      }
      ok = writer->Write(request, options);
    }
    if (!in) {
      throw std::runtime_error("cannot read " + source.string());
    }
    const auto status = writer->Finish();
    if (!status.ok()) {
      throw std::runtime_error("FileUpload failed: " + status.error_message());
    }
  }
  v1::MultiTransactionRequest request;
  v1::EntityRequest* entity_request =
      request.add_requests()->mutable_insert_request()->mutable_entity_request();
  v1::Entity* entity = entity_request->mutable_entity();
  entity->set_role(v1::ENTITY_ROLE_FILE);
  entity->set_name("bench-file");
  entity->mutable_file_descriptor()->set_path("/bench/" + source.filename().string());
  *entity_request->mutable_upload_id() = upload_id;
  v1::MultiTransactionResponse response;
  tarnwick::bench::RawMultiTransaction(request, &response);
  const v1::IdResponse& id_response = response.responses(0).insert_response().id_response();
  if (id_response.errors_size() > 0) {
    throw std::runtime_error("insert failed: " + id_response.errors(0).description());
  }
  return id_response.id();
}

void DownloadLibrary(const std::string& id, const std::filesystem::path& target) {
  auto transaction = Environment().connection->CreateTransaction();
  transaction->RetrieveAndDownloadFileById(id, target.string());
  transaction->Execute();
}

void DownloadBaseline(const std::string& id, const std::filesystem::path& target) {
  auto& environment = Environment();
  v1::MultiTransactionRequest request;
  v1::RetrieveRequest* retrieve = request.add_requests()->mutable_retrieve_request();
  retrieve->set_id(id);
  retrieve->set_register_file_download(true);
  v1::MultiTransactionResponse response;
  tarnwick::bench::RawMultiTransaction(request, &response);
  const v1::EntityResponse& entity_response =
      response.responses(0).retrieve_response().entity_response();
  if (!entity_response.has_download_id()) {
    throw std::runtime_error("no download id");
  }
  v1::FileDownloadRequest download_request;
  *download_request.mutable_file_transmission_id() = entity_response.download_id();
  grpc::ClientContext context;
  auto reader = environment.file_stub->FileDownload(&context, download_request);
  tarnwick::bench::AtomicFileOut out(target);
  v1::FileDownloadResponse chunk;
  while (reader->Read(&chunk)) {
    out.write(chunk.chunk().data());
  }
  const auto status = reader->Finish();
  if (!status.ok()) {
    throw std::runtime_error("FileDownload failed: " + status.error_message());
  }
  out.commit();
}

void DownloadAsyncBaseline(const std::string& id, const std::filesystem::path& target) {
  auto& environment = Environment();
  v1::MultiTransactionRequest request;
  v1::RetrieveRequest* retrieve = request.add_requests()->mutable_retrieve_request();
  retrieve->set_id(id);
  retrieve->set_register_file_download(true);
  v1::MultiTransactionResponse response;
  tarnwick::bench::RawMultiTransaction(request, &response);
  v1::FileDownloadRequest download_request;
  *download_request.mutable_file_transmission_id() =
      response.responses(0).retrieve_response().entity_response().download_id();

  grpc::CompletionQueue queue;
  grpc::ClientContext context;
  auto reader = environment.file_stub->PrepareAsyncFileDownload(&context, download_request, &queue);
  tarnwick::bench::AtomicFileOut out(target);
  v1::FileDownloadResponse chunk;
  grpc::Status status;
  void* tag = nullptr;
  bool ok = false;
  const auto next = [&] {
    return queue.AsyncNext(&tag, &ok, gpr_time_from_seconds(1, GPR_TIMESPAN)) ==
           grpc::CompletionQueue::GOT_EVENT;
  };
  reader->StartCall(&queue);
  bool started = next() && ok;
  if (started) {
    reader->Read(&chunk, &queue);
    while (next() && ok) {
      out.write(chunk.chunk().data());
      reader->Read(&chunk, &queue);
    }
  }
  reader->Finish(&status, &queue);
  next();
  queue.Shutdown();
  while (queue.Next(&tag, &ok)) {
  }
  if (!started || !status.ok()) {
    throw std::runtime_error("FileDownload failed: " + status.error_message());
  }
  out.commit();
}

// The id of a stored file of `size` bytes, uploaded once per size: every
// download case and repetition reads the same file.
std::string StoredFileId(std::int64_t size) {
  static std::map<std::int64_t, std::string> ids;
  auto found = ids.find(size);
  if (found == ids.end()) {
    found = ids.emplace(size, UploadBaseline(SourceFile(size))).first;
  }
  return found->second;
}

template <std::string (*Upload)(const std::filesystem::path&)>
void UploadCase(benchmark::State& state) {
  const std::int64_t size = state.range(0);
  const auto source = SourceFile(size);
  Environment();
  const tarnwick::bench::MemoryCounters memory;
  for (auto _ : state) {
    if (!tarnwick::bench::OrSkip(state, [&] { benchmark::DoNotOptimize(Upload(source)); })) {
      break;
    }
  }
  memory.Report(state, size);
}

template <void (*Download)(const std::string&, const std::filesystem::path&)>
void DownloadCase(benchmark::State& state) {
  const std::int64_t size = state.range(0);
  const auto source = SourceFile(size);
  const auto target = Scratch().path / ("target-" + std::to_string(size));
  std::string id;
  if (!tarnwick::bench::OrSkip(state, [&] { id = StoredFileId(size); })) {
    return;
  }
  const tarnwick::bench::MemoryCounters memory;
  for (auto _ : state) {
    if (!tarnwick::bench::OrSkip(state, [&] { Download(id, target); })) {
      break;
    }
  }
  memory.Report(state, size);
  if (std::filesystem::file_size(target) != static_cast<std::uintmax_t>(size)) {
    state.SkipWithError("the downloaded file has the wrong size");
  }
  std::filesystem::remove(target);
}

void Sizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgName("bytes")
      ->Arg(16 * kMiB)
      ->Arg(256 * kMiB)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond)
      ->MinTime(2.0);
}

BENCHMARK(UploadCase<UploadLibrary>)->Name("upload/library")->Apply(Sizes);
BENCHMARK(UploadCase<UploadBaseline>)->Name("upload/baseline")->Apply(Sizes);
BENCHMARK(DownloadCase<DownloadLibrary>)->Name("download/library")->Apply(Sizes);
BENCHMARK(DownloadCase<DownloadBaseline>)->Name("download/baseline")->Apply(Sizes);
BENCHMARK(DownloadCase<DownloadLibrary>)->Name("download_vs_async_api/library")->Apply(Sizes);
BENCHMARK(DownloadCase<DownloadAsyncBaseline>)
    ->Name("download_vs_async_api/baseline")
    ->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
