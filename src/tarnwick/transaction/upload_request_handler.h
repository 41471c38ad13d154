#ifndef TARNWICK_TRANSACTION_UPLOAD_REQUEST_HANDLER_H_
#define TARNWICK_TRANSACTION_UPLOAD_REQUEST_HANDLER_H_

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/support/slice.h>
#include <grpcpp/support/status.h>

#include <cstddef>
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

// The sending side of one FileUpload call. A data message carries the
// `length` bytes at `offset` of `block`, a slice of the file as read.
class UploadStream {
 public:
  virtual ~UploadStream() = default;
  virtual void StartCall(void* tag) = 0;
  virtual void WriteHeader(const voskel::entity::v1::FileTransmissionId& id,
                           grpc::WriteOptions options, void* tag) = 0;
  virtual void WriteData(const grpc::Slice& block, std::size_t offset, std::size_t length,
                         grpc::WriteOptions options, void* tag) = 0;
  virtual void Finish(grpc::Status* status, void* tag) = 0;
};

// Drives one FileUpload call (client streaming): sends one local file as a
// header message carrying the file's transmission id and no data, followed
// by data messages of `chunk_size` bytes (the last one shorter and marked as
// the last message, which closes the sending side). An empty file travels as
// the header alone, likewise marked as the last message.
//
// The file is read in blocks of whole messages (kReadBlockSize bytes, or one
// message where messages are larger). With a channel, each data message is
// written as its serialized form made by hand: the few bytes of its message
// and field headers followed by a reference to its bytes in the block, so
// that the content is neither copied into a message nor serialized again.
// Without one (a transaction made from stubs alone) the stub's typed call
// sends the same messages.
//
// Every message but the last goes with gRPC's buffer hint, so gRPC coalesces
// messages into larger writes instead of flushing each; the last message is
// flushed at once, so the end of the stream is not delayed.
//
// Ownership: stub, channel, completion queue and the transmission id message
// belong to the transaction; the handler owns its call context, stream and
// shares the local file it reads with its file calls, which may outlive it.
// Threading: as for every handler, the transaction serialises Start, OnNext
// and Cancel.
class UploadRequestHandler : public FileTransmissionHandler<UploadStream, UploadCallState> {
 public:
  // Bytes of file content per data message when the server advertises no
  // maximum.
  static constexpr std::uint64_t kDefaultChunkSize = 4096;
  // Bytes of the file read at once, rounded down to whole messages.
  static constexpr std::uint64_t kReadBlockSize = 128 * 1024;

  // `chunk_size` (at least 1) is the number of bytes of file content per
  // data message; `channel` (may be null) is the stub's. Nothing is opened
  // or sent until Start.
  UploadRequestHandler(HandlerTag tag, voskel::entity::v1::FileTransmissionService::Stub* stub,
                       grpc::ChannelInterface* channel, grpc::CompletionQueue* completion_queue,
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
  grpc::ChannelInterface* channel;
  std::unique_ptr<voskel::entity::v1::FileUploadResponse> response;
  // Starts the call once the local file is open.
  void startCall();
  // Sends the next data message from the current block.
  void sendData();

  // Made and used by the file calls (on their thread, one at a time); the
  // slot is shared with them, so that it outlives the handler.
  const std::shared_ptr<std::unique_ptr<FileReader>> file_reader =
      std::make_shared<std::unique_ptr<FileReader>>();
  // The file's opening has been issued: it is to be closed.
  bool opened = false;
  std::uint64_t chunk_size;
  std::uint64_t bytes_to_send = 0;
  // The block being sent and the offset of its next message; gRPC keeps
  // its own references to the blocks of messages not yet written out.
  grpc::Slice block;
  std::size_t block_offset = 0;
};

}  // namespace tarnwick::transaction

#endif  // TARNWICK_TRANSACTION_UPLOAD_REQUEST_HANDLER_H_
