#ifndef TARNWICK_TRANSACTION_DOWNLOAD_REQUEST_HANDLER_H_
#define TARNWICK_TRANSACTION_DOWNLOAD_REQUEST_HANDLER_H_

#include <grpcpp/completion_queue.h>
#include <grpcpp/support/async_stream.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarnwick/file_descriptor.h"
#include "tarnwick/transaction/file_checksum.h"
#include "tarnwick/transaction/file_transmission_handler.h"
#include "tarnwick/transaction/file_writer.h"
#include "tarnwick/transaction/handler_interface.h"
#include "voskel/entity/v1/main.grpc.pb.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::transaction {

enum class DownloadCallState { NewCall, SendingRequest, ReceivingFile, CallComplete };

// Drives one FileDownload call (server streaming): asks for the file named
// by the transmission id and writes the data of every streamed chunk, in
// order, through a FileWriter, so that the local file is replaced all or
// nothing.
//
// The download succeeds only when the stream has completed with OK, every
// read succeeded, the byte count equals the size of the entity's file
// descriptor (when it gives one: a size above 0) and every checksum of the
// descriptor whose algorithm is known (FileChecksum) matches; then the file
// is committed (synced and renamed over the local path) before the handler
// finishes. A stream that carries more bytes than the declared size is
// stopped at the first chunk that goes beyond it. Size and checksum
// mismatches end with FILE_DOWNLOAD_ERROR and a text naming the file, the
// expected and the actual value; unknown algorithms are skipped with a debug
// record. On every failure and on Cancel the temporary file is removed as
// soon as the file call running then (if any) has returned, and the local
// path stays as it was. The calls on the local file run on the handler's
// file-call queue (see FileTransmissionHandler).
//
// Ownership: stub, completion queue and the transmission id message belong
// to the transaction; the handler owns its call context, reader object,
// response message and shares the local file with its file calls, which
// may outlive it. Threading: as for every handler, the transaction
// serialises Start, OnNext and Cancel.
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

  // The most bytes the download may bring when the descriptor declares no
  // size ("max_download_size"); none: no bound. Set before Start.
  void SetMaxUndeclaredSize(std::optional<std::uint64_t> bytes) { max_undeclared_size = bytes; }

 protected:
  using CallState = DownloadCallState;

  void handleCurrentState() override;
  void handleNewCallState();
  void handleSendingRequestState();
  void handleReceivingFileState();
  void handleCallCompleteState() override;
  bool handleFailedEvent() override;
  void OnIdle() override;
  void handleFailure() noexcept override;

 private:
  // Starts the call once the local file is open.
  void startCall();
  // The end of a download whose file has been committed.
  void completeDownload();
  // The bytes received and not yet written, handed over to a file call.
  std::shared_ptr<const std::string> takeUnwritten();
  // Fails the download with FILE_DOWNLOAD_ERROR and `problem`.
  [[noreturn]] void failDownload(const std::string& problem) const;
  // The checks made once the stream has completed with OK.
  void verifyCompleteFile();

  voskel::entity::v1::FileDownloadRequest request;
  // Owned by the handler, not on an arena: every read parses into it, and
  // parsing first clears the message, which on an arena would leave each
  // chunk behind until the arena is freed (memory growing with the file).
  voskel::entity::v1::FileDownloadResponse response;
  // Bytes received are written in batches of about this size, each one
  // file call: fewer hand-overs to the file calls' thread than chunks.
  static constexpr std::size_t kWriteBatch = 512 * 1024;
  // Made and used by the file calls (on their thread, one at a time); the
  // slot is shared with them, so that it outlives the handler.
  const std::shared_ptr<std::unique_ptr<FileWriter>> file_writer =
      std::make_shared<std::unique_ptr<FileWriter>>();
  // The file's opening has been issued: its clean-up is due.
  bool opened = false;
  std::string unwritten;
  std::uint64_t bytes_received = 0;
  // The size the entity's file descriptor declares; none when it gives none.
  std::optional<std::uint64_t> expected_size;
  std::optional<std::uint64_t> max_undeclared_size;
  // The checksums to verify, each with the value the descriptor gives.
  std::vector<std::pair<std::unique_ptr<FileChecksum>, std::string>> checksums;
  // A read failed before every declared byte had arrived: the stream has
  // ended, or a message could not be parsed.
  bool read_failed = false;
  // Idle periods of the transaction's queue since then, and whether the
  // call was cut off for it.
  static constexpr int kIdlePeriodsBeforeCutOff = 2;
  int idle_periods = 0;
  bool cut_off = false;
};

}  // namespace tarnwick::transaction

#endif  // TARNWICK_TRANSACTION_DOWNLOAD_REQUEST_HANDLER_H_
