#ifndef TARNWICK_TRANSACTION_UPLOAD_REQUEST_HANDLER_H_
#define TARNWICK_TRANSACTION_UPLOAD_REQUEST_HANDLER_H_

#include <grpcpp/completion_queue.h>
#include <grpcpp/support/async_stream.h>

#include <cstdint>
#include <memory>

#include "tarnwick/file_descriptor.h"
#include "tarnwick/transaction/file_reader.h"
#include "tarnwick/transaction/file_transmission_handler.h"
#include "tarnwick/transaction/handler_interface.h"
#include "voskel/entity/v1/main.grpc.pb.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::transaction {

enum class UploadCallState { NewCall, SendingHeader, SendingFile, ExpectingResponse, CallComplete };

// Drives one FileUpload call (client streaming): sends one local file as a
// header message carrying the file's transmission id and no data, followed
// by data messages of `chunk_size` bytes (the last one shorter and marked as
// the last message, which closes the sending side). An empty file travels as
// the header alone, likewise marked as the last message.
//
// Every message but the last goes with gRPC's buffer hint, so gRPC coalesces
// messages into larger writes instead of flushing each; the last message is
// flushed at once, so the end of the stream is not delayed.
//
// Ownership: stub, completion queue and the transmission id message belong
// to the transaction; the handler owns its call context, reader object and
// the local file it reads. Threading: as for every handler, the transaction
// serialises Start, OnNext and Cancel.
class UploadRequestHandler
    : public FileTransmissionHandler<grpc::ClientAsyncWriter<voskel::entity::v1::FileUploadRequest>,
                                     UploadCallState> {
 public:
  // Bytes of file content per data message when the server advertises no
  // maximum.
  static constexpr std::uint64_t kDefaultChunkSize = 4096;

  // `chunk_size` (at least 1) is the number of bytes of file content per
  // data message. Nothing is opened or sent until Start.
  UploadRequestHandler(HandlerTag tag, voskel::entity::v1::FileTransmissionService::Stub* stub,
                       grpc::CompletionQueue* completion_queue,
                       entity::FileDescriptor file_descriptor,
                       std::uint64_t chunk_size = kDefaultChunkSize);
  ~UploadRequestHandler() override;

 protected:
  using CallState = UploadCallState;

  void handleCurrentState() override;
  void handleNewCallState();
  void handleSendingHeaderState();
  void handleSendingFileState();
  void handleExpectingResponseState();
  void handleCallCompleteState() override;

 private:
  // One message reused for the whole stream; freed with the handler, chunk
  // buffer included.
  std::unique_ptr<voskel::entity::v1::FileUploadRequest> request;
  std::unique_ptr<voskel::entity::v1::FileUploadResponse> response;
  std::unique_ptr<FileReader> file_reader;
  std::uint64_t chunk_size;
  std::uint64_t bytes_to_send = 0;
};

}  // namespace tarnwick::transaction

#endif  // TARNWICK_TRANSACTION_UPLOAD_REQUEST_HANDLER_H_
