#include "tarnwick/transaction/download_request_handler.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "tarnwick/engine/call_failure_status.h"
#include "tarnwick/logging.h"
#include "tarnwick/transaction/file_io_error.h"
#include "tarnwick/transaction/transfer_failure.h"

namespace tarnwick::transaction {

using engine::call_failure_status;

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

DownloadRequestHandler::~DownloadRequestHandler() {
  // The file goes on the file calls' thread, after any call still running
  // on it: without commit() its temporary file is removed there.
  if (opened) {
    postFileCall([file = file_writer] { file->reset(); });
  }
}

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
  if (wrapped != nullptr) {
    // proto3 cannot tell a size of 0 from no size: 0 is taken as none, the
    // checksums still cover an empty file.
    if (wrapped->size() > 0) {
      expected_size = static_cast<std::uint64_t>(wrapped->size());
    }
    for (const auto& hash : wrapped->hashes()) {
      auto checksum = FileChecksum::ForAlgorithm(hash.algorithm());
      if (!checksum) {
        LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_DEBUG)
            << "The checksum algorithm \"" << hash.algorithm() << "\" of the download to "
            << local_path << " is unknown; that checksum is not verified.";
        continue;
      }
      checksums.emplace_back(std::move(checksum), hash.value());
    }
  }
  opened = true;
  runFileCall(
      [file = file_writer, path = local_path] { *file = std::make_unique<FileWriter>(path); },
      [this] {
        startCall();
        return false;
      });
  LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_TRACE)
      << "Leave DownloadRequestHandler::handleNewCallState";
}

void DownloadRequestHandler::startCall() {
  request.mutable_file_transmission_id()->CopyFrom(*file_transmission_id);
  rpc = stub->PrepareAsyncFileDownload(&call_context, request, completion_queue);
  transaction_status = TransactionStatus::EXECUTING();
  state = CallState::SendingRequest;
  rpc->StartCall(tag);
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
  std::string& data = *response.mutable_chunk()->mutable_data();
  if (data.empty()) {
    LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_DEBUG)
        << "Received an empty FileChunk, ignoring";
  } else {
    // A server must not be able to fill the disk: nothing beyond the
    // declared size is written.
    if (expected_size && data.size() > *expected_size - bytes_received) {
      failDownload("the server sent more than the declared " + std::to_string(*expected_size) +
                   " bytes (" + std::to_string(bytes_received + data.size()) +
                   " so far); the download was stopped");
    }
    if (!expected_size && max_undeclared_size &&
        data.size() > *max_undeclared_size - bytes_received) {
      failDownload("the server declared no size and sent more than max_download_size (" +
                   std::to_string(*max_undeclared_size) + " bytes); the download was stopped");
    }
    for (auto& checksum : checksums) {
      checksum.first->Update(data);
    }
    bytes_received += data.size();
    meter.Add(data.size());
    if (unwritten.empty()) {
      unwritten.swap(data);
    } else {
      unwritten += data;
    }
    if (unwritten.size() >= kWriteBatch) {
      response.Clear();
      runFileCall([file = file_writer, batch = takeUnwritten()] { (*file)->write(*batch); },
                  [this] {
                    rpc->Read(&response, tag);
                    return false;
                  });
      return;
    }
  }
  response.Clear();
  rpc->Read(&response, tag);
  LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_TRACE)
      << "Leave DownloadRequestHandler::handleReceivingFileState";
}

void DownloadRequestHandler::handleCallCompleteState() {
  logging::TraceEnterLeaveLogger trace(TARNWICK_LOG_CHANNEL_TRANSACTION,
                                       "DownloadRequestHandler::handleCallCompleteState");
  if (cut_off) {
    failDownload("a message of the download stream could not be read, and the stream went on");
  }
  if (!status.ok()) {
    handleFailure();
    transaction_status = call_failure_status(status);
    const int code = static_cast<int>(status.error_code());
    const std::string& description = transaction_status.GetDescription();
    LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_ERROR)
        << "DownloadRequestHandler finished with an error (" << local_path
        << "): Download aborted with code " << code << " - " << description;
    return;
  }
  verifyCompleteFile();
  // Only a file whose bytes all reached the disk counts as downloaded; a
  // failing flush, sync or rename throws FileIOError, which OnNext turns
  // into GENERIC_ERROR (the temporary file is gone then).
  if (*file_writer) {
    runFileCall(
        [file = file_writer, batch = takeUnwritten(), given_up = abandoned] {
          (*file)->write(*batch);
          (*file)->commit(*given_up);
        },
        [this] {
          completeDownload();
          return true;
        });
    return;
  }
  completeDownload();
}

void DownloadRequestHandler::completeDownload() {
  meter.Complete();
  LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_INFO)
      << "DownloadRequestHandler finished successfully (" << local_path << "): Download complete, "
      << bytes_received << " bytes received.";
}

std::shared_ptr<const std::string> DownloadRequestHandler::takeUnwritten() {
  auto batch = std::make_shared<const std::string>(std::move(unwritten));
  unwritten.clear();
  return batch;
}

bool DownloadRequestHandler::handleFailedEvent() {
  // A failed read ends the stream on the client's side; the call's status
  // is requested next. gRPC reports a message that cannot be parsed the same
  // way, and then the stream goes on: the status of such a call only comes
  // once the client has read on, which it does not. Unless every declared
  // byte has arrived (a normal end), OnIdle cuts such a call off.
  if (state == CallState::ReceivingFile && (!expected_size || bytes_received != *expected_size)) {
    read_failed = true;
  }
  return false;
}

void DownloadRequestHandler::OnIdle() {
  // A call that has ended for the server has its status within moments;
  // one that is still running after a failed read is a stream with a
  // message that could not be read.
  if (read_failed && !cut_off && ++idle_periods >= kIdlePeriodsBeforeCutOff) {
    cut_off = true;
    call_context.TryCancel();
  }
}

void DownloadRequestHandler::handleFailure() noexcept {
  unwritten.clear();
  if (opened) {
    postFileCall([file = file_writer] {
      if (*file) {
        (*file)->discard();
      }
    });
  }
}

void DownloadRequestHandler::failDownload(const std::string& problem) const {
  throw TransferFailure(TransactionStatus(StatusCode::FILE_DOWNLOAD_ERROR,
                                          get_status_description(StatusCode::FILE_DOWNLOAD_ERROR) +
                                              " Original error: The download to " +
                                              local_path.native() + " failed: " + problem + "."));
}

void DownloadRequestHandler::verifyCompleteFile() {
  if (!*file_writer) {
    return;
  }
  if (expected_size && bytes_received != *expected_size) {
    failDownload("expected " + std::to_string(*expected_size) + " bytes, received " +
                 std::to_string(bytes_received));
  }
  for (auto& [checksum, expected] : checksums) {
    const std::string actual = checksum->HexDigest();
    if (!SameHexDigest(actual, expected)) {
      failDownload("the " + checksum->Name() + " checksum is " + actual + ", expected " + expected);
    }
  }
}

}  // namespace tarnwick::transaction
