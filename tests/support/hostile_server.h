#ifndef TARNWICK_TESTS_SUPPORT_HOSTILE_SERVER_H_
#define TARNWICK_TESTS_SUPPORT_HOSTILE_SERVER_H_

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/server.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarnwick::testing {

// An in-process gRPC server on loopback that answers with raw bytes chosen
// by the test: MultiTransaction with `multi_transaction_answer`, FileDownload
// with the messages of `download_messages` (each written as it is, parsable
// or not) and then status OK, MultiRetrieveEntityACL with
// `acl_retrieval_answer`; every other method with UNIMPLEMENTED.
// Thread-safe; the answers may be changed between calls.
class HostileServer {
 public:
  HostileServer();
  ~HostileServer();
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  int port() const { return port_; }
  // A channel to the server within the process, without the network.
  std::shared_ptr<grpc::Channel> InProcessChannel() const;

  void SetMultiTransactionAnswer(std::string bytes);
  void SetDownloadMessages(std::vector<std::string> messages);
  void SetAclRetrievalAnswer(std::string bytes);

  std::string MultiTransactionAnswer() const;
  std::vector<std::string> DownloadMessages() const;
  std::string AclRetrievalAnswer() const;

 private:
  class Service;

  mutable std::mutex mutex_;
  std::string multi_transaction_answer_;
  std::vector<std::string> download_messages_;
  std::string acl_retrieval_answer_;
  std::unique_ptr<Service> service_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
};

}  // namespace tarnwick::testing

#endif  // TARNWICK_TESTS_SUPPORT_HOSTILE_SERVER_H_
