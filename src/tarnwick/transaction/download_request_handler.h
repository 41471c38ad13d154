#ifndef TARNWICK_TRANSACTION_DOWNLOAD_REQUEST_HANDLER_H_
#define TARNWICK_TRANSACTION_DOWNLOAD_REQUEST_HANDLER_H_

#include <grpcpp/completion_queue.h>
#include <grpcpp/support/async_stream.h>

#include <cstdint>
#include <memory>

#include "tarnwick/file_descriptor.h"
#include "tarnwick/transaction/file_transmission_handler.h"
#include "tarnwick/transaction/file_writer.h"
#include "tarnwick/transaction/handler_interface.h"
#include "voskel/entity/v1/main.grpc.pb.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::transaction {

enum class DownloadCallState { NewCall, SendingRequest, ReceivingFile, CallComplete };

// Drives one FileDownload call (server streaming): asks for the file named
// by the transmission id and writes the data of every streamed chunk, in
// order, into the local file, which is created or truncated first. When the
// stream has ended the local file is flushed and closed before the handler's
// status is final: a download only succeeds once its bytes are in the file.
//
// Ownership: stub, completion queue and the transmission id message belong
// to the transaction; the handler owns its call context, reader object,
// response message and the local file. Threading: as for every handler, the
// transaction serialises Start, OnNext and Cancel.
class DownloadRequestHandler
    : public FileTransmissionHandler<
          grpc::ClientAsyncReader<voskel::entity::v1::FileDownloadResponse>, DownloadCallState> {
 public:
  // Nothing is opened or sent until Start.
  DownloadRequestHandler(HandlerTag tag, voskel::entity::v1::FileTransmissionService::Stub* stub,
                         grpc::CompletionQueue* completion_queue,
                         entity::FileDescriptor file_descriptor);
  ~DownloadRequestHandler() override;

  bool ReceivedResponseData() const override { return bytes_received > 0; }

 protected:
  using CallState = DownloadCallState;

  void handleCurrentState() override;
  void handleNewCallState();
  void handleSendingRequestState();
  void handleReceivingFileState();
  void handleCallCompleteState() override;

 private:
  voskel::entity::v1::FileDownloadRequest request;
  // Owned by the handler, not on an arena: every read parses into it, and
  // parsing first clears the message, which on an arena would leave each
  // chunk behind until the arena is freed (memory growing with the file).
  voskel::entity::v1::FileDownloadResponse response;
  std::unique_ptr<FileWriter> file_writer;
  std::uint64_t bytes_received = 0;
};

}  // namespace tarnwick::transaction

#endif  // TARNWICK_TRANSACTION_DOWNLOAD_REQUEST_HANDLER_H_
