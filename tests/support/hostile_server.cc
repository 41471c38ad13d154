/*
 * Runs a gRPC server that answers calls with preset raw bytes and never parses a request. The
 * setters store the answers under a mutex. For each call the generic service creates a reactor,
 * which waits for one request, picks the answer by method path, copies it and writes its messages
 * one after another. An answer must therefore be set before the call that should receive it.
 */
#include "support/hostile_server.h"

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/byte_buffer.h>

#include <stdexcept>
#include <utility>

namespace tarnwick::testing {

namespace {

constexpr char kMultiTransaction[] = "/voskel.entity.v1.EntityTransactionService/MultiTransaction";
constexpr char kFileDownload[] = "/voskel.entity.v1.FileTransmissionService/FileDownload";
constexpr char kMultiRetrieveEntityAcl[] =
    "/voskel.entity.v1.EntityTransactionService/MultiRetrieveEntityACL";

// The slice copies the bytes, so the buffer does not depend on the string's lifetime.
grpc::ByteBuffer Buffer(const std::string& bytes) {
  grpc::Slice slice(bytes.data(), bytes.size());
  return grpc::ByteBuffer(&slice, 1);
}

// One call: reads the request, then writes the chosen answer.
class Reactor : public grpc::ServerGenericBidiReactor {
 public:
  Reactor(const std::string& method, const HostileServer& server)
      : method_(method), server_(server) {
    // gRPC holds back operations started here until the reactor is bound to its call.
    StartRead(&request_);
  }

  void OnReadDone(bool ok) override {
    if (!ok) {
      Finish(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "no request"));
      return;
    }
    if (method_ == kMultiTransaction) {
      // Always one message, even for an empty answer; an empty download list instead ends the call
      // with OK and no message.
      messages_ = {server_.MultiTransactionAnswer()};
    } else if (method_ == kFileDownload) {
      messages_ = server_.DownloadMessages();
    } else if (method_ == kMultiRetrieveEntityAcl) {
      messages_ = {server_.AclRetrievalAnswer()};
    } else {
      Finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, method_));
      return;
    }
    WriteNext();
  }

  void OnWriteDone(bool ok) override {
    if (!ok) {
      Finish(grpc::Status(grpc::StatusCode::CANCELLED, "client gone"));
      return;
    }
    WriteNext();
  }

  // The last callback of a call, so nothing uses the reactor after it frees itself.
  void OnDone() override { delete this; }

 private:
  void WriteNext() {
    if (next_ == messages_.size()) {
      Finish(grpc::Status::OK);
      return;
    }
    // The buffer is a member because it must outlive the write, and only one write may be pending.
    // With two messages, next_ goes 0, 1, 2, and the third call finishes.
    response_ = Buffer(messages_[next_++]);
    StartWrite(&response_);
  }

  const std::string method_;
  const HostileServer& server_;
  grpc::ByteBuffer request_;
  grpc::ByteBuffer response_;
  std::vector<std::string> messages_;
  std::size_t next_ = 0;
};

}  // namespace

class HostileServer::Service : public grpc::CallbackGenericService {
 public:
  explicit Service(const HostileServer& server) : server_(server) {}

  grpc::ServerGenericBidiReactor* CreateReactor(
      grpc::GenericCallbackServerContext* context) override {
    return new Reactor(context->method(), server_);
  }

 private:
  const HostileServer& server_;
};

HostileServer::HostileServer() : service_(std::make_unique<Service>(*this)) {
  grpc::ServerBuilder builder;
  // Port 0 lets the system choose a free port, which BuildAndStart stores in port_.
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
  builder.RegisterCallbackGenericService(service_.get());
  server_ = builder.BuildAndStart();
  if (!server_ || port_ == 0) {
    throw std::runtime_error("the hostile test server could not start");
  }
}

HostileServer::~HostileServer() {
  // Calls still running after one second are cancelled. Wait then blocks until they end, since
  // reactors refer to this object.
  server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
  server_->Wait();
}

std::shared_ptr<grpc::Channel> HostileServer::InProcessChannel() const {
  return server_->InProcessChannel(grpc::ChannelArguments());
}

void HostileServer::SetMultiTransactionAnswer(std::string bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  multi_transaction_answer_ = std::move(bytes);
}

void HostileServer::SetDownloadMessages(std::vector<std::string> messages) {
  std::lock_guard<std::mutex> lock(mutex_);
  download_messages_ = std::move(messages);
}

void HostileServer::SetAclRetrievalAnswer(std::string bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  acl_retrieval_answer_ = std::move(bytes);
}

std::string HostileServer::AclRetrievalAnswer() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return acl_retrieval_answer_;
}

std::string HostileServer::MultiTransactionAnswer() const {
  // Returns a copy made under the lock, because gRPC's threads read while another thread may set a
  // new answer.
  std::lock_guard<std::mutex> lock(mutex_);
  return multi_transaction_answer_;
}

std::vector<std::string> HostileServer::DownloadMessages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return download_messages_;
}

}  // namespace tarnwick::testing
