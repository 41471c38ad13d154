#include "test_server.h"

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/server_interceptor.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "entity_service.h"
#include "file_service.h"
#include "info_service.h"

namespace tarnwick::testserver {

namespace {

std::string ReadPemFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("tarnwick-testserver: cannot read " + path.string());
  }
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Records method and request headers of every call before any service sees
// it, so that rejected calls and unknown methods are recorded as well, and
// whether the client cancelled it.
class RecordingInterceptor : public grpc::experimental::Interceptor {
 public:
  RecordingInterceptor(grpc::experimental::ServerRpcInfo* info, ServerState* state)
      : method_(info->method() != nullptr ? info->method() : ""), info_(info), state_(state) {}

  void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override {
    if (methods->QueryInterceptionHookPoint(
            grpc::experimental::InterceptionHookPoints::POST_RECV_INITIAL_METADATA)) {
      ReceivedCall call;
      call.method = method_;
      if (info_->server_context() != nullptr) {
        call.peer = info_->server_context()->peer();
      }
      if (auto* metadata = methods->GetRecvInitialMetadata()) {
        for (const auto& [key, value] : *metadata) {
          call.headers.emplace(std::string(key.data(), key.size()),
                               std::string(value.data(), value.size()));
        }
      }
      serial_ = state_->RecordCall(std::move(call));
    }
    // The services answer CANCELLED exactly when they found the client gone
    // (a server context must not be asked from within an interceptor).
    if (methods->QueryInterceptionHookPoint(
            grpc::experimental::InterceptionHookPoints::PRE_SEND_STATUS) &&
        methods->GetSendStatus().error_code() == grpc::StatusCode::CANCELLED) {
      state_->RecordCancelled(serial_);
    }
    methods->Proceed();
  }

 private:
  std::string method_;
  grpc::experimental::ServerRpcInfo* info_;
  ServerState* state_;
  std::uint64_t serial_ = 0;
};

class RecordingInterceptorFactory : public grpc::experimental::ServerInterceptorFactoryInterface {
 public:
  explicit RecordingInterceptorFactory(ServerState* state) : state_(state) {}

  grpc::experimental::Interceptor* CreateServerInterceptor(
      grpc::experimental::ServerRpcInfo* info) override {
    // One object per call; gRPC takes ownership and deletes it.
    return new RecordingInterceptor(info, state_);
  }

 private:
  ServerState* state_;
};

}  // namespace

TestServer::TestServer(Options options)
    : state_(std::make_unique<ServerState>(std::move(options))),
      files_(std::make_unique<FileStore>()) {}

TestServer::~TestServer() { Stop(); }

void TestServer::Start() {
  if (server_) {
    return;
  }
  const Options& options = state_->options();

  std::shared_ptr<grpc::ServerCredentials> credentials;
  // Done before any member changes, so an unreadable PEM file throws and leaves the server
  // stopped.
  if (state_->tls()) {
    grpc::SslServerCredentialsOptions ssl;
    // The pair takes the private key first, then the certificate chain.
    ssl.pem_key_cert_pairs.push_back(
        {ReadPemFile(options.tls_key), ReadPemFile(options.tls_certificate)});
    credentials = grpc::SslServerCredentials(ssl);
  } else {
    credentials = grpc::InsecureServerCredentials();
  }

  // The builder and the server keep plain pointers to the services, so services_ must hold them
  // until the server is gone.
  services_.clear();
  services_.push_back(std::make_unique<InfoService>(*state_));
  services_.push_back(std::make_unique<EntityService>(*state_, files_.get()));
  services_.push_back(std::make_unique<FileService>(*state_, *files_));

  grpc::ServerBuilder builder;
  // A port given explicitly must really be ours, not shared with another
  // server through SO_REUSEPORT.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  // Messages of any size are read: the upload chunk limit is the advertised
  // one, which FileUpload checks itself.
  builder.SetMaxReceiveMessageSize(-1);
  int bound_port = 0;
  // With options.port 0, port_ is 0 on the first start and the system chooses, say, 50123; a
  // restart then asks for 50123 again.
  const int port = options.port != 0 ? options.port : port_;
  builder.AddListeningPort("127.0.0.1:" + std::to_string(port), credentials, &bound_port);
  for (auto& service : services_) {
    builder.RegisterService(service.get());
  }
  std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> interceptors;
  interceptors.push_back(std::make_unique<RecordingInterceptorFactory>(state_.get()));
  builder.experimental().SetInterceptorCreators(std::move(interceptors));

  server_ = builder.BuildAndStart();
  // BuildAndStart fills in bound_port, which stays 0 when binding fails. port_ is left alone, so a
  // retry asks for the same port.
  if (!server_ || bound_port == 0) {
    server_.reset();
    services_.clear();
    throw std::runtime_error("tarnwick-testserver: cannot listen on 127.0.0.1:" +
                             std::to_string(port));
  }
  port_ = bound_port;
}

void TestServer::Stop() {
  if (!server_) {
    return;
  }
  // Calls still running after the grace period are cancelled.
  server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
  // Waits for running handlers, which still use the services. A call paused in Admit notices the
  // cancellation at its next check, about 5 ms later at most.
  server_->Wait();
  server_.reset();
  services_.clear();
}

bool TestServer::running() const { return server_ != nullptr; }

int TestServer::port() const { return port_; }

std::string TestServer::address() const { return "127.0.0.1:" + std::to_string(port_); }

}  // namespace tarnwick::testserver
