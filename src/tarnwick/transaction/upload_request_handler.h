#ifndef TARNWICK_TRANSACTION_UPLOAD_REQUEST_HANDLER_H_
#define TARNWICK_TRANSACTION_UPLOAD_REQUEST_HANDLER_H_

#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/support/async_stream.h>
#include <grpcpp/support/status.h>

#include <cstdint>
#include <filesystem>
#include <memory>

#include "tarnwick/file_descriptor.h"
#include "tarnwick/transaction/file_reader.h"
#include "tarnwick/transaction/handler_interface.h"
#include "voskel/entity/v1/main.grpc.pb.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::transaction {

// Drives one FileUpload call (client streaming): sends one local file as a
// header message carrying the file's transmission id and no data, followed
// by data messages of kChunkSize bytes (the last one shorter and marked as
// the last message, which closes the sending side). An empty file travels as
// the header alone, likewise marked as the last message.
//
// Ownership: stub, completion queue and the transmission id message belong
// to the transaction; the handler owns its call context, reader object and
// the local file it reads. Threading: as for every handler, the transaction
// serialises Start, OnNext and Cancel.
class UploadRequestHandler : public HandlerInterface {
 public:
  // Bytes of file content per data message.
  static constexpr std::uint64_t kChunkSize = 4096;

  // Nothing is opened or sent until Start.
  UploadRequestHandler(HandlerTag tag, voskel::entity::v1::FileTransmissionService::Stub* stub,
                       grpc::CompletionQueue* completion_queue,
                       entity::FileDescriptor file_descriptor);
  ~UploadRequestHandler() override;

  void Start() override;
  bool OnNext(bool ok) override;
  // Ends the call early; pending operations complete with their events and
  // the call's final status then becomes the handler's status.
  void Cancel() override;

 protected:
  enum class CallState { NewCall, SendingHeader, SendingFile, ExpectingResponse, CallComplete };

  void handleNewCallState();
  void handleSendingHeaderState();
  void handleSendingFileState();
  void handleExpectingResponseState();
  void handleCallCompleteState();

 private:
  // Moves to CallComplete and asks for the call's final status.
  void requestFinish();
  void fail(const std::string& details);

  HandlerTag tag;
  voskel::entity::v1::FileTransmissionService::Stub* stub;
  grpc::CompletionQueue* completion_queue;
  grpc::ClientContext call_context;
  std::unique_ptr<grpc::ClientAsyncWriter<voskel::entity::v1::FileUploadRequest>> rpc;
  // On the process-wide arena; one message reused for the whole stream.
  voskel::entity::v1::FileUploadRequest* request;
  voskel::entity::v1::FileUploadResponse* response;
  grpc::Status status;
  CallState state = CallState::NewCall;
  // Finish has been issued: the next event is the end of the call.
  bool finish_requested = false;
  std::unique_ptr<FileReader> file_reader;
  voskel::entity::v1::FileTransmissionId* file_transmission_id;
  voskel::entity::v1::FileDescriptor* wrapped;
  std::filesystem::path local_path;
  std::uint64_t bytes_to_send = 0;
};

}  // namespace tarnwick::transaction

#endif  // TARNWICK_TRANSACTION_UPLOAD_REQUEST_HANDLER_H_
