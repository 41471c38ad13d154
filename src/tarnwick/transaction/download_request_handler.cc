#include "tarnwick/transaction/download_request_handler.h"

#include <google/protobuf/arena.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "tarnwick/arena.h"
#include "tarnwick/logging.h"
#include "tarnwick/status_code.h"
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
    : tag(tag),
      stub(stub),
      completion_queue(completion_queue),
      request(google::protobuf::Arena::CreateMessage<FileDownloadRequest>(utility::get_arena())),
      file_transmission_id(file_descriptor.file_transmission_id),
      wrapped(file_descriptor.wrapped),
      local_path(std::move(file_descriptor.local_path)) {}

DownloadRequestHandler::~DownloadRequestHandler() = default;

void DownloadRequestHandler::Start() {
  if (state == CallState::NewCall) {
    OnNext(true);
  }
}

bool DownloadRequestHandler::OnNext(bool ok) {
  try {
    if (finish_requested) {
      handleCallCompleteState();
      return false;
    }
    if (state == CallState::CallComplete || !ok) {
      // The server ended the stream or the call failed (ok false), or Cancel
      // came while an operation was pending: collect the call's verdict.
      if (!rpc) {
        return false;
      }
      requestFinish();
      return true;
    }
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
    return true;
  } catch (const std::exception& e) {
    LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_ERROR)
        << "DownloadRequestHandler caught an exception: " << e.what();
    fail(e.what());
  } catch (...) {
    LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_ERROR)
        << "Transaction error: unknown exception caught";
    fail("DownloadRequestHandler caught an unknown exception");
  }
  // The failing step issued no operation, so no event will come.
  return false;
}

void DownloadRequestHandler::fail(const std::string& details) {
  transaction_status = TransactionStatus::GENERIC_ERROR(details);
  state = CallState::CallComplete;
  call_context.TryCancel();
}

void DownloadRequestHandler::Cancel() {
  state = CallState::CallComplete;
  call_context.TryCancel();
}

void DownloadRequestHandler::requestFinish() {
  state = CallState::CallComplete;
  finish_requested = true;
  rpc->Finish(&status, tag);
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
  request->mutable_file_transmission_id()->CopyFrom(*file_transmission_id);
  rpc = stub->PrepareAsyncFileDownload(&call_context, *request, completion_queue);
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
    const int code = static_cast<int>(status.error_code());
    const std::string description =
        get_status_description(code) + " Original message: " + status.error_message();
    transaction_status = TransactionStatus(static_cast<StatusCode>(code), description);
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
  LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_INFO)
      << "DownloadRequestHandler finished successfully (" << local_path << "): Download complete, "
      << bytes_received << " bytes received.";
}

}  // namespace tarnwick::transaction
