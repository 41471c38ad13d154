#include "tarnwick/transaction/upload_request_handler.h"

#include <grpcpp/support/config.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "tarnwick/logging.h"
#include "tarnwick/transaction/call_failure_status.h"

namespace tarnwick::transaction {

using logging::LoggerOutputStream;
using logging::TARNWICK_LOG_CHANNEL_TRANSACTION;
using logging::TARNWICK_LOG_LEVEL_ERROR;
using logging::TARNWICK_LOG_LEVEL_INFO;
using voskel::entity::v1::FileUploadRequest;
using voskel::entity::v1::FileUploadResponse;

UploadRequestHandler::UploadRequestHandler(HandlerTag tag,
                                           voskel::entity::v1::FileTransmissionService::Stub* stub,
                                           grpc::CompletionQueue* completion_queue,
                                           entity::FileDescriptor file_descriptor,
                                           std::uint64_t chunk_size)
    : FileTransmissionHandler("UploadRequestHandler", tag, stub, completion_queue,
                              std::move(file_descriptor)),
      request(std::make_unique<FileUploadRequest>()),
      response(std::make_unique<FileUploadResponse>()),
      chunk_size(std::max<std::uint64_t>(chunk_size, 1)) {}

UploadRequestHandler::~UploadRequestHandler() = default;

void UploadRequestHandler::handleCurrentState() {
  switch (state) {
    case CallState::NewCall:
      handleNewCallState();
      break;
    case CallState::SendingHeader:
      handleSendingHeaderState();
      break;
    case CallState::SendingFile:
      handleSendingFileState();
      break;
    case CallState::ExpectingResponse:
      handleExpectingResponseState();
      break;
    case CallState::CallComplete:
      break;
  }
}

void UploadRequestHandler::handleNewCallState() {
  if (file_transmission_id == nullptr) {
    throw std::invalid_argument("No file transmission id for the upload of " + local_path.native());
  }
  file_reader = std::make_unique<FileReader>(local_path);
  meter.SetTotal(file_reader->size());
  rpc = stub->PrepareAsyncFileUpload(&call_context, response.get(), completion_queue);
  transaction_status = TransactionStatus::EXECUTING();
  state = CallState::SendingHeader;
  rpc->StartCall(tag);
}

void UploadRequestHandler::handleSendingHeaderState() {
  request->mutable_chunk()->mutable_file_transmission_id()->CopyFrom(*file_transmission_id);
  bytes_to_send = file_reader->size();
  grpc::WriteOptions options;
  if (bytes_to_send == 0) {
    // Nothing follows the header of an empty file: close the sending side
    // with it, or a server reading to the end of the stream waits forever.
    state = CallState::ExpectingResponse;
    options.set_last_message();
  } else {
    state = CallState::SendingFile;
    options.set_buffer_hint();
  }
  rpc->Write(*request, options, tag);
}

void UploadRequestHandler::handleSendingFileState() {
  const std::uint64_t chunk_length = std::min(bytes_to_send, chunk_size);
  auto* chunk = request->mutable_chunk();
  // The identifier travels in the header only. The data buffer is kept and
  // refilled, so the stream allocates nothing per chunk.
  chunk->clear_file_transmission_id();
  std::string* data = chunk->mutable_data();
  data->resize(static_cast<std::size_t>(chunk_length));
  file_reader->read(*data);
  bytes_to_send -= chunk_length;
  meter.Add(chunk_length);

  grpc::WriteOptions options;
  if (bytes_to_send == 0) {
    state = CallState::ExpectingResponse;
    options.set_last_message();
  } else {
    options.set_buffer_hint();
  }
  rpc->Write(*request, options, tag);
}

void UploadRequestHandler::handleExpectingResponseState() { requestFinish(); }

void UploadRequestHandler::handleCallCompleteState() {
  logging::TraceEnterLeaveLogger trace(TARNWICK_LOG_CHANNEL_TRANSACTION,
                                       "UploadRequestHandler::handleCallCompleteState");
  if (!status.ok()) {
    transaction_status = call_failure_status(status);
    const int code = static_cast<int>(status.error_code());
    const std::string& description = transaction_status.GetDescription();
    LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_ERROR)
        << "UploadRequestHandler finished with an error (" << local_path
        << "): Upload aborted with code " << code << " - " << description;
    return;
  }
  const std::uint64_t size = file_reader ? file_reader->size() : 0;
  meter.Complete();
  LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_INFO)
      << "UploadRequestHandler finished successfully (" << local_path << "): upload complete, "
      << size << " bytes sent";
}

}  // namespace tarnwick::transaction
