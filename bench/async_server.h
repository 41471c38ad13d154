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
//  - FileUpload reads the stream to its end and counts the data bytes.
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
#include <stdexcept>
#include <string>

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

class AsyncFileService final : public voskel::entity::v1::FileTransmissionService::CallbackService {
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

  grpc::ServerReadReactor<voskel::entity::v1::FileUploadRequest>* FileUpload(
      grpc::CallbackServerContext* /*context*/,
      voskel::entity::v1::FileUploadResponse* response) override {
    class Reader : public grpc::ServerReadReactor<voskel::entity::v1::FileUploadRequest> {
     public:
      Reader(voskel::entity::v1::FileUploadResponse* response, std::atomic<std::uint64_t>* total)
          : response(response), total(total) {
        StartRead(&message);
      }
      void OnReadDone(bool ok) override {
        if (ok) {
          bytes += message.chunk().data().size();
          StartRead(&message);
          return;
        }
        *total += bytes;
        response->set_status(voskel::entity::v1::TRANSMISSION_STATUS_SUCCESS);
        Finish(grpc::Status::OK);
      }
      void OnDone() override { delete this; }

     private:
      voskel::entity::v1::FileUploadResponse* response;
      std::atomic<std::uint64_t>* total;
      voskel::entity::v1::FileUploadRequest message;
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
