// One upload case, compiled twice from this file: against this library
// (bench_upload_vs_former, case "<case>/library") and against the library as
// it was before uploads were coalesced and sized by the server (built by
// bench/former/ as bench_upload_former, case "<case>/baseline"), so that
// both run the same code against the same in-process server (async_server.h)
// with the same file. scripts/bench.sh runs the two programs by turns and
// takes the medians over all their repetitions.
//
//   upload_vs_former_advertised_4096/...  a 64 MiB file upload (registration,
//                                         stream, insertion) with the server
//                                         advertising 4096-byte chunks
//
// Only the public C++ interface that both generations share is used here.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "async_server.h"
#include "tarnwick/connection.h"
#include "tarnwick/connection_configuration.h"
#include "tarnwick/entity.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction.h"

#ifndef TARNWICK_BENCH_SIDE
#define TARNWICK_BENCH_SIDE "library"
#endif

namespace {

constexpr std::uint64_t kFileSize = 64u << 20;

// The file to upload, in a directory of its own that is removed at exit.
class UploadFile {
 public:
  UploadFile() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tarnwick-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot create a scratch directory");
    }
    directory = pattern;
    path = directory / "upload.bin";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> block(1 << 20);
    for (std::uint64_t written = 0, index = 0; written < kFileSize; ++index) {
      for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>((i * 131 + index * 7) & 0xff);
      }
      const auto length = std::min<std::uint64_t>(block.size(), kFileSize - written);
      out.write(block.data(), static_cast<std::streamsize>(length));
      written += length;
    }
    if (!out) {
      throw std::runtime_error("cannot write " + path.string());
    }
  }
  ~UploadFile() {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }
  UploadFile(const UploadFile&) = delete;
  UploadFile& operator=(const UploadFile&) = delete;

  std::filesystem::path directory;
  std::filesystem::path path;
};

void Upload(benchmark::State& state, std::int64_t advertised) {
  tarnwick::bench::AsyncServerSettings settings;
  settings.max_chunk_size = advertised;
  tarnwick::bench::AsyncServer server(settings);
  const std::string address = server.address();
  const auto colon = address.rfind(':');
  tarnwick::connection::Connection connection(
      tarnwick::configuration::InsecureConnectionConfiguration(
          address.substr(0, colon), std::stoi(address.substr(colon + 1))));
  static UploadFile file;
  for (auto _ : state) {
    tarnwick::entity::Entity entity;
    entity.SetRole(tarnwick::entity::Role::FILE);
    entity.SetName("upload");
    entity.SetFilePath("/bench/upload.bin");
    entity.SetLocalPath(file.path);
    auto transaction = connection.CreateTransaction();
    transaction->InsertEntity(&entity);
    const auto status = transaction->Execute();
    if (status.GetCode() != tarnwick::StatusCode::SUCCESS) {
      state.SkipWithError(status.GetDescription().c_str());
      break;
    }
  }
  if (server.files.uploaded_bytes.load() != state.iterations() * kFileSize) {
    state.SkipWithError("the server did not receive every byte");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFileSize));
}

}  // namespace

BENCHMARK_CAPTURE(Upload, advertised_4096, 4096)
    ->Name("upload_vs_former_advertised_4096/" TARNWICK_BENCH_SIDE)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
