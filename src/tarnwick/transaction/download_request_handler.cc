#include "tarnwick/transaction/download_request_handler.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "tarnwick/logging.h"
#include "tarnwick/transaction/call_failure_status.h"
#include "tarnwick/transaction/file_io_error.h"

namespace tarnwick::transaction {

using logging::LoggerOutputStream;
using logging::TARNWICK_LOG_CHANNEL_TRANSACTION;
using logging::TARNWICK_LOG_LEVEL_DEBUG;
using logging::TARNWICK_LOG_LEVEL_ERROR;
using logging::TARNWICK_LOG_LEVEL_INFO;
using logging::TARNWICK_LOG_LEVEL_TRACE;
using voskel::entity::v1::FileDownloadRequest;

DownloadRequestHandler::DownloadRequestHandler(
    HandlerTag tag, voskel::entity::v1::FileTransmissionService::Stub* stub,
    grpc::CompletionQueue* completion_queue, entity::FileDescriptor file_descriptor)
    : FileTransmissionHandler("DownloadRequestHandler", tag, stub, completion_queue,
                              std::move(file_descriptor)) {}

DownloadRequestHandler::~DownloadRequestHandler() = default;

void DownloadRequestHandler::handleCurrentState() {
  switch (state) {
    case CallState::NewCall:
      handleNewCallState();
      break;
    case CallState::SendingRequest:
      handleSendingRequestState();
      break;
    case CallState::ReceivingFile:
      handleReceivingFileState();
      break;
    case CallState::CallComplete:
      break;
  }
}

void DownloadRequestHandler::handleNewCallState() {
  LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_TRACE)
      << "Enter DownloadRequestHandler::handleNewCallState. local_path = " << local_path
      << ", download_id = " << static_cast<const void*>(file_transmission_id);
  if (file_transmission_id == nullptr) {
    // Checked before the local file is touched.
    throw std::invalid_argument("No file transmission id for the download to " +
                                local_path.native());
  }
  file_writer = std::make_unique<FileWriter>(local_path);
  request.mutable_file_transmission_id()->CopyFrom(*file_transmission_id);
  rpc = stub->PrepareAsyncFileDownload(&call_context, request, completion_queue);
  transaction_status = TransactionStatus::EXECUTING();
  state = CallState::SendingRequest;
  rpc->StartCall(tag);
  LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_TRACE)
      << "Leave DownloadRequestHandler::handleNewCallState";
}

void DownloadRequestHandler::handleSendingRequestState() {
  LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_TRACE)
      << "Enter DownloadRequestHandler::handleSendingRequestState";
  state = CallState::ReceivingFile;
  rpc->Read(&response, tag);
  LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_TRACE)
      << "Leave DownloadRequestHandler::handleSendingRequestState";
}

void DownloadRequestHandler::handleReceivingFileState() {
  LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_TRACE)
      << "Enter DownloadRequestHandler::handleReceivingFileState";
  if (!response.has_chunk()) {
    throw std::runtime_error("File chunk expected");
  }
  const std::string& data = response.chunk().data();
  if (data.empty()) {
    LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_DEBUG)
        << "Received an empty FileChunk, ignoring";
  } else {
    file_writer->write(data);
    bytes_received += data.size();
    meter.Add(data.size());
  }
  response.Clear();
  rpc->Read(&response, tag);
  LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_TRACE)
      << "Leave DownloadRequestHandler::handleReceivingFileState";
}

void DownloadRequestHandler::handleCallCompleteState() {
  logging::TraceEnterLeaveLogger trace(TARNWICK_LOG_CHANNEL_TRANSACTION,
                                       "DownloadRequestHandler::handleCallCompleteState");
  if (!status.ok()) {
    if (file_writer) {
      // The partly written file stays; the call's failure is what counts.
      try {
        file_writer->close();
      } catch (const FileIOError&) {
      }
    }
    transaction_status = call_failure_status(status);
    const int code = static_cast<int>(status.error_code());
    const std::string& description = transaction_status.GetDescription();
    LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_ERROR)
        << "DownloadRequestHandler finished with an error (" << local_path
        << "): Download aborted with code " << code << " - " << description;
    return;
  }
  // Only a file whose bytes all reached the disk counts as downloaded; a
  // failing flush or close throws FileIOError, which OnNext turns into
  // GENERIC_ERROR.
  if (file_writer) {
    file_writer->close();
  }
  meter.Complete();
  LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_INFO)
      << "DownloadRequestHandler finished successfully (" << local_path << "): Download complete, "
      << bytes_received << " bytes received.";
}

}  // namespace tarnwick::transaction
