// A minimal server on gRPC's callback (asynchronous) API for the speed
// comparisons: it answers from memory with as little work of its own as
// possible, so that the client's cost is what the benchmarks see, not the
// server's (tarnwick-testserver keeps a store, spools files to disk and
// records every call).
//
//  - MultiTransaction: a retrieval answers an entity with the requested id
//    and a fixed name; one with a download registration also gets a
//    download id whose file id is the number of bytes to send. An insertion
//    answers id "1".
//  - RegisterFileUpload accepts and advertises the configured upload
//    settings.
//  - FileUpload reads the stream to its end and counts the data bytes,
//    taken from each message's field headers without parsing the message.
//  - FileDownload streams the number of bytes named by the file id in
//    messages of the configured chunk size, from one buffer.

#ifndef TARNWICK_BENCH_ASYNC_SERVER_H_
#define TARNWICK_BENCH_ASYNC_SERVER_H_

#include <grpcpp/grpcpp.h>
#include <grpcpp/security/server_credentials.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "voskel/entity/v1/main.grpc.pb.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::bench {

struct AsyncServerSettings {
  // Advertised upload settings; 0 leaves a field unset.
  std::int64_t max_chunk_size = 4096;
  std::int64_t max_file_size = 0;
  // Bytes per FileDownload message.
  std::size_t download_chunk_size = 65536;
};

class AsyncEntityService final
    : public voskel::entity::v1::EntityTransactionService::CallbackService {
 public:
  grpc::ServerUnaryReactor* MultiTransaction(
      grpc::CallbackServerContext* context,
      const voskel::entity::v1::MultiTransactionRequest* request,
      voskel::entity::v1::MultiTransactionResponse* response) override {
    for (const auto& sub_request : request->requests()) {
      auto* sub_response = response->add_responses();
      if (sub_request.has_retrieve_request()) {
        const auto& retrieve = sub_request.retrieve_request();
        auto* entity_response =
            sub_response->mutable_retrieve_response()->mutable_entity_response();
        auto* entity = entity_response->mutable_entity();
        entity->set_id(retrieve.id());
        entity->set_name("BenchRecord");
        entity->set_role(voskel::entity::v1::ENTITY_ROLE_RECORD);
        if (retrieve.register_file_download()) {
          entity_response->mutable_download_id()->set_registration_id("download");
          entity_response->mutable_download_id()->set_file_id(retrieve.id());
        }
      } else if (sub_request.has_insert_request()) {
        sub_response->mutable_insert_response()->mutable_id_response()->set_id("1");
      }
    }
    auto* reactor = context->DefaultReactor();
    reactor->Finish(grpc::Status::OK);
    return reactor;
  }
};

// The length of FileUploadRequest.chunk.data in a serialized
// FileUploadRequest; nothing when the bytes are not one.
inline std::optional<std::uint64_t> DataLength(const grpc::ByteBuffer& message) {
  std::vector<grpc::Slice> slices;
  if (!message.Dump(&slices).ok()) {
    return std::nullopt;
  }
  // A reader of the message's bytes front to back across its slices.
  std::size_t slice = 0;
  std::size_t offset = 0;
  std::uint64_t position = 0;
  const auto skip = [&](std::uint64_t count) {
    while (count > 0 && slice < slices.size()) {
      const std::uint64_t step = std::min<std::uint64_t>(count, slices[slice].size() - offset);
      offset += step;
      position += step;
      count -= step;
      if (offset == slices[slice].size()) {
        ++slice;
        offset = 0;
      }
    }
    return count == 0;
  };
  const auto varint = [&]() -> std::optional<std::uint64_t> {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      while (slice < slices.size() && offset == slices[slice].size()) {
        ++slice;
        offset = 0;
      }
      if (slice == slices.size()) {
        return std::nullopt;
      }
      const std::uint8_t byte = slices[slice].begin()[offset];
      skip(1);
      value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) {
        return value;
      }
    }
    return std::nullopt;
  };
  // FileUploadRequest has `chunk` (field 1); FileChunk the identifier
  // (field 1) and `data` (field 2); all three are length-delimited.
  constexpr std::uint64_t kChunkKey = (1 << 3) | 2;
  const std::optional<std::uint64_t> key = varint();
  const std::optional<std::uint64_t> chunk_length = varint();
  if (key != kChunkKey || !chunk_length) {
    return std::nullopt;
  }
  const std::uint64_t end = position + *chunk_length;
  std::uint64_t data = 0;
  while (position < end) {
    const std::optional<std::uint64_t> field = varint();
    const std::optional<std::uint64_t> length = varint();
    if (!field || !length || (*field & 7) != 2 || !skip(*length)) {
      return std::nullopt;
    }
    if ((*field >> 3) == 2) {
      data += *length;
    }
  }
  if (position != end || !skip(0) || slice != slices.size()) {
    return std::nullopt;
  }
  return data;
}

class AsyncFileService final
    : public voskel::entity::v1::FileTransmissionService::WithRawCallbackMethod_FileUpload<
          voskel::entity::v1::FileTransmissionService::CallbackService> {
 public:
  explicit AsyncFileService(const AsyncServerSettings& settings) : settings(settings) {
    chunk.mutable_chunk()->set_data(std::string(settings.download_chunk_size, 'd'));
  }

  grpc::ServerUnaryReactor* RegisterFileUpload(
      grpc::CallbackServerContext* context,
      const voskel::entity::v1::RegisterFileUploadRequest* /*request*/,
      voskel::entity::v1::RegisterFileUploadResponse* response) override {
    response->set_status(voskel::entity::v1::REGISTRATION_STATUS_ACCEPTED);
    response->set_registration_id("registration");
    if (settings.max_chunk_size > 0) {
      response->mutable_upload_settings()->set_max_chunk_size(settings.max_chunk_size);
    }
    if (settings.max_file_size > 0) {
      response->mutable_upload_settings()->set_max_file_size(settings.max_file_size);
    }
    auto* reactor = context->DefaultReactor();
    reactor->Finish(grpc::Status::OK);
    return reactor;
  }

  // The stream's messages as they arrive, not parsed into messages: the
  // data bytes are counted from each message's field headers.
  grpc::ServerReadReactor<grpc::ByteBuffer>* FileUpload(grpc::CallbackServerContext* /*context*/,
                                                        grpc::ByteBuffer* response) override {
    class Reader : public grpc::ServerReadReactor<grpc::ByteBuffer> {
     public:
      Reader(grpc::ByteBuffer* response, std::atomic<std::uint64_t>* total)
          : response(response), total(total) {
        StartRead(&message);
      }
      void OnReadDone(bool ok) override {
        if (ok) {
          const std::optional<std::uint64_t> data = DataLength(message);
          if (!data) {
            Finish(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "not a FileUploadRequest"));
            return;
          }
          bytes += *data;
          StartRead(&message);
          return;
        }
        *total += bytes;
        voskel::entity::v1::FileUploadResponse answer;
        answer.set_status(voskel::entity::v1::TRANSMISSION_STATUS_SUCCESS);
        const grpc::Slice serialized(answer.SerializeAsString());
        *response = grpc::ByteBuffer(&serialized, 1);
        Finish(grpc::Status::OK);
      }
      void OnDone() override { delete this; }

     private:
      grpc::ByteBuffer* response;
      std::atomic<std::uint64_t>* total;
      grpc::ByteBuffer message;
      std::uint64_t bytes = 0;
    };
    return new Reader(response, &uploaded_bytes);
  }

  grpc::ServerWriteReactor<voskel::entity::v1::FileDownloadResponse>* FileDownload(
      grpc::CallbackServerContext* /*context*/,
      const voskel::entity::v1::FileDownloadRequest* request) override {
    class Writer : public grpc::ServerWriteReactor<voskel::entity::v1::FileDownloadResponse> {
     public:
      Writer(const voskel::entity::v1::FileDownloadResponse& chunk, std::uint64_t size)
          : chunk(chunk), remaining(size) {
        last.mutable_chunk();
        Next();
      }
      void OnWriteDone(bool ok) override {
        if (!ok) {
          Finish(grpc::Status::CANCELLED);
          return;
        }
        Next();
      }
      void OnDone() override { delete this; }

     private:
      void Next() {
        if (remaining == 0) {
          Finish(grpc::Status::OK);
          return;
        }
        const std::uint64_t full = chunk.chunk().data().size();
        if (remaining >= full) {
          remaining -= full;
          StartWrite(&chunk);
        } else {
          last.mutable_chunk()->set_data(std::string(static_cast<std::size_t>(remaining), 'd'));
          remaining = 0;
          StartWrite(&last);
        }
      }

      const voskel::entity::v1::FileDownloadResponse& chunk;
      voskel::entity::v1::FileDownloadResponse last;
      std::uint64_t remaining;
    };
    return new Writer(chunk, std::stoull(request->file_transmission_id().file_id()));
  }

  std::atomic<std::uint64_t> uploaded_bytes{0};

 private:
  AsyncServerSettings settings;
  voskel::entity::v1::FileDownloadResponse chunk;
};

// The services on 127.0.0.1, an ephemeral port, plain text.
class AsyncServer {
 public:
  explicit AsyncServer(const AsyncServerSettings& settings = {}) : files(settings) {
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.SetMaxReceiveMessageSize(-1);
    builder.RegisterService(&entities);
    builder.RegisterService(&files);
    server = builder.BuildAndStart();
    if (!server || port == 0) {
      throw std::runtime_error("the asynchronous benchmark server cannot listen");
    }
  }
  ~AsyncServer() { server->Shutdown(); }
  AsyncServer(const AsyncServer&) = delete;
  AsyncServer& operator=(const AsyncServer&) = delete;

  std::string address() const { return "127.0.0.1:" + std::to_string(port); }

  AsyncEntityService entities;
  AsyncFileService files;

 private:
  int port = 0;
  std::unique_ptr<grpc::Server> server;
};

}  // namespace tarnwick::bench

#endif  // TARNWICK_BENCH_ASYNC_SERVER_H_
