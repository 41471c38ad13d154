#ifndef TARNWICK_TRANSACTION_REGISTER_FILE_UPLOAD_HANDLER_H_
#define TARNWICK_TRANSACTION_REGISTER_FILE_UPLOAD_HANDLER_H_

#include <grpcpp/completion_queue.h>
#include <grpcpp/support/async_unary_call.h>

#include <memory>

#include "tarnwick/transaction/unary_rpc_handler.h"
#include "voskel/entity/v1/main.grpc.pb.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::transaction {

// Drives the RegisterFileUpload call that precedes the uploads of a
// transaction. Stub, queue, request and response belong to the transaction,
// which reads the registration id and the upload settings from the response.
// A registration that the server did not accept finishes with
// FILE_UPLOAD_ERROR, also in place of a failed call's own code.
class RegisterFileUploadHandler : public UnaryRpcHandler {
 public:
  // Nothing is sent until Start.
  RegisterFileUploadHandler(HandlerTag tag, voskel::entity::v1::FileTransmissionService::Stub* stub,
                            grpc::CompletionQueue* completion_queue,
                            voskel::entity::v1::RegisterFileUploadRequest* request,
                            voskel::entity::v1::RegisterFileUploadResponse* response);
  ~RegisterFileUploadHandler() override = default;

 protected:
  void handleNewCallState() override;
  TransactionStatus outcome(const TransactionStatus& call_status) const override;

 private:
  HandlerTag tag;
  voskel::entity::v1::FileTransmissionService::Stub* stub;
  std::unique_ptr<grpc::ClientAsyncResponseReader<voskel::entity::v1::RegisterFileUploadResponse>>
      rpc;
  voskel::entity::v1::RegisterFileUploadRequest* request;
  voskel::entity::v1::RegisterFileUploadResponse* response;
};

}  // namespace tarnwick::transaction

#endif  // TARNWICK_TRANSACTION_REGISTER_FILE_UPLOAD_HANDLER_H_
