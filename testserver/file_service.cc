/*
 * Serves the three file transmission calls on top of a shared FileStore. A client first registers
 * and gets a registration id, then streams a file under that id, and the finished content passes
 * from a spool file into the store; a download looks up an id in the store and streams the bytes
 * back. Each handler asks ServerState::Admit first and returns its status unchanged on refusal.
 * The FileScenario read from the store decides where a handler deviates from a plain transfer, and
 * Pause lets the delays inside a download end when the call is cancelled.
 */
#include "file_service.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "checksum.h"

namespace tarnwick::testserver {

namespace v1 = voskel::entity::v1;

namespace {

// Sleeps for `delay`; false as soon as the call has been cancelled.
bool Pause(grpc::ServerContext& context, std::chrono::milliseconds delay) {
  // The wait is cut into slices of at most 10 ms so that a cancellation is noticed quickly; a
  // delay of 25 ms sleeps about 10, 10 and 5 ms. The steady clock keeps the length independent of
  // changes to the system time.
  const auto end = std::chrono::steady_clock::now() + delay;
  while (std::chrono::steady_clock::now() < end) {
    if (context.IsCancelled()) {
      return false;
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(10), end - std::chrono::steady_clock::now()));
  }
  // Covers a cancellation during the last slice, and a delay of zero, for which the loop body does
  // not run.
  return !context.IsCancelled();
}

}  // namespace

grpc::Status FileService::RegisterFileUpload(grpc::ServerContext* context,
                                             const v1::RegisterFileUploadRequest* /*request*/,
                                             v1::RegisterFileUploadResponse* response) {
  if (grpc::Status status = state_.Admit(*context, kRegisterFileUploadMethod); !status.ok()) {
    return status;
  }
  // A rejection travels in the response, not in the gRPC status: the call itself ends with OK,
  // carries no registration id and leaves the store unchanged.
  if (store_.scenario().reject_registration) {
    response->set_status(v1::REGISTRATION_STATUS_REJECTED);
    return grpc::Status::OK;
  }
  response->set_status(v1::REGISTRATION_STATUS_ACCEPTED);
  // The store remembers the id it hands out here; FileUpload later accepts only ids found there.
  response->set_registration_id(store_.NewRegistrationId());
  const FileScenario scenario = store_.scenario();
  if (scenario.advertise_upload_settings) {
    v1::FileTransmissionSettings* settings = response->mutable_upload_settings();
    settings->set_max_chunk_size(scenario.max_chunk_size);
    settings->set_max_file_size(scenario.max_file_size);
  }
  return grpc::Status::OK;
}

grpc::Status FileService::FileUpload(grpc::ServerContext* context,
                                     grpc::ServerReader<v1::FileUploadRequest>* reader,
                                     v1::FileUploadResponse* response) {
  if (grpc::Status status = state_.Admit(*context, kFileUploadMethod); !status.ok()) {
    return status;
  }
  std::vector<UploadMessage> record;
  // Set from the first message only. Identifiers on later messages are noted in the record but do
  // not change where the file is stored.
  std::optional<v1::FileTransmissionId> id;
  auto content = std::make_shared<SpoolFile>();
  // Turns false at the first failed write. The stream is still read to its end, and the failure is
  // reported only after cancellation has been ruled out.
  bool stored = true;
  FileStore::StoredFile file;
  Sha256 hash;
  grpc::Status result = grpc::Status::OK;

  // Read once, so a scenario set during the stream does not move the limit. 0 means no limit,
  // which is also the case when no settings are advertised.
  const std::int64_t max_chunk_size =
      store_.scenario().advertise_upload_settings ? store_.scenario().max_chunk_size : 0;
  // One message object for the whole stream.
  v1::FileUploadRequest message;
  while (reader->Read(&message)) {
    const bool has_identifier = message.chunk().has_file_transmission_id();
    const std::string& data = message.chunk().data();
    // Recorded before any check, so messages that get refused show up in the record as well.
    record.push_back({static_cast<std::uint32_t>(data.size()), has_identifier});
    if (!result.ok()) {
      continue;  // read to the end, keep recording
    }
    // The limit itself is still allowed: with 4096, a message of 4096 bytes passes and one of 4097
    // is refused. Testing for a positive limit first keeps a negative one from becoming a huge
    // unsigned number in the cast.
    if (max_chunk_size > 0 && data.size() > static_cast<std::uint64_t>(max_chunk_size)) {
      result = grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                            "A chunk of " + std::to_string(data.size()) +
                                " bytes exceeds the advertised maximum of " +
                                std::to_string(max_chunk_size) + " bytes.");
      continue;
    }
    if (!id) {
      if (!has_identifier) {
        result = grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                              "The first message must carry the file transmission id.");
        continue;
      }
      id = message.chunk().file_transmission_id();
      if (!store_.IsRegistered(id->registration_id())) {
        result = grpc::Status(grpc::StatusCode::PERMISSION_DENIED,
                              "Unknown registration id: " + id->registration_id());
        continue;
      }
    }
    // After a failed write the short circuit skips further appends, since later data would land at
    // the wrong offset.
    stored = stored && content->Append(data);
    hash.Update(data);
    file.size += data.size();
  }
  // Done before the outcome is settled, so failed and broken streams are recorded too; a stream
  // without messages adds an empty entry. Calls refused by Admit never get here.
  store_.RecordUploadStream(std::move(record));

  // A stream the client broke off ends the reads like a finished one; only
  // the context tells them apart. A broken upload is never stored.
  if (result.ok() && context->IsCancelled()) {
    result = grpc::Status(grpc::StatusCode::CANCELLED, "The upload stream was broken off.");
  }
  // With the result still OK, a missing id can only mean that no message was read, because a first
  // message without one has already set an error.
  if (result.ok() && !id) {
    result = grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "The upload stream was empty.");
  }
  if (result.ok() && !stored) {
    result = grpc::Status(grpc::StatusCode::INTERNAL, "Cannot store the uploaded file.");
  }
  if (!result.ok()) {
    response->set_status(v1::TRANSMISSION_STATUS_ERROR);
    return result;
  }
  // From here the content is held as a pointer to const, so nobody can append through the stored
  // file; only ReadAt remains usable.
  file.content = std::move(content);
  file.sha256 = hash.HexDigest();
  store_.AddUpload(*id, std::move(file));
  response->set_status(v1::TRANSMISSION_STATUS_SUCCESS);
  return grpc::Status::OK;
}

grpc::Status FileService::FileDownload(grpc::ServerContext* context,
                                       const v1::FileDownloadRequest* request,
                                       grpc::ServerWriter<v1::FileDownloadResponse>* writer) {
  if (grpc::Status status = state_.Admit(*context, kFileDownloadMethod); !status.ok()) {
    return status;
  }
  // Noted before the lookup, so requests for unknown download ids are recorded as well.
  store_.RecordDownload(request->file_transmission_id().file_id());
  // The copy shares ownership of the spool file, which therefore stays open for the whole stream
  // without the store's mutex being held.
  const std::optional<FileStore::StoredFile> file =
      store_.FindDownload(request->file_transmission_id());
  if (!file) {
    return grpc::Status(grpc::StatusCode::NOT_FOUND, "No file registered under this download id.");
  }
  // One snapshot serves the whole download; a scenario set meanwhile affects later calls only.
  const FileScenario scenario = store_.scenario();
  // A chunk size of 0 would keep the loop below from ever advancing, hence the minimum of 1.
  const std::size_t chunk_size = std::max<std::size_t>(scenario.download_chunk_size, 1);

  v1::FileDownloadResponse message;
  // Must come before mutable_chunk() below, which marks the chunk as present in the reused
  // message.
  if (scenario.response_without_chunk) {
    message.set_status(v1::TRANSMISSION_STATUS_GO_ON);
    if (!writer->Write(message)) {
      return grpc::Status(grpc::StatusCode::CANCELLED, "The client went away.");
    }
  }
  // One message object and one buffer for the whole stream.
  std::string* data = message.mutable_chunk()->mutable_data();
  std::uint64_t sent = 0;
  // Clamping the subtrahend prevents unsigned wraparound: a file of 100 bytes with 300 missing
  // gives an end of 0, not a huge number.
  const std::uint64_t end = file->size - std::min(file->size, scenario.missing_download_bytes);
  while (sent < end) {
    // Thresholds are checked only between data messages while bytes remain. With a file of 10000
    // bytes, chunks of 4096 and a threshold of 5000, the stall begins at 8192 sent; a threshold at
    // or beyond the end has no effect. When both are reached, stalling wins over breaking off.
    if (scenario.stall_after && sent >= *scenario.stall_after) {
      while (Pause(*context, std::chrono::milliseconds(50))) {
      }
      return grpc::Status(grpc::StatusCode::CANCELLED, "The client went away.");
    }
    if (scenario.break_off_after && sent >= *scenario.break_off_after) {
      // Cancels the call from the server side, so that the client meets a broken stream instead of
      // an orderly end.
      context->TryCancel();
      return grpc::Status(grpc::StatusCode::ABORTED, "The download broke off.");
    }
    if (scenario.download_chunk_delay.count() > 0 &&
        !Pause(*context, scenario.download_chunk_delay)) {
      return grpc::Status(grpc::StatusCode::CANCELLED, "The client went away.");
    }
    if (scenario.empty_chunks) {
      data->clear();
      message.set_status(v1::TRANSMISSION_STATUS_GO_ON);
      if (!writer->Write(message)) {
        return grpc::Status(grpc::StatusCode::CANCELLED, "The client went away.");
      }
    }
    // The last chunk takes the remainder: 10000 bytes in chunks of 4096 go out as 4096, 4096 and
    // 1808.
    const std::size_t length =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size, end - sent));
    // The buffer's size tells ReadAt how many bytes to fetch, so it must be set before the read.
    data->resize(length);
    if (!file->content->ReadAt(sent, *data)) {
      return grpc::Status(grpc::StatusCode::INTERNAL, "Cannot read the stored file.");
    }
    sent += length;
    // SUCCESS marks the final data message. When extra bytes follow, the file's last chunk still
    // says GO_ON and the extra message below carries SUCCESS.
    message.set_status(sent == end && scenario.extra_download_bytes == 0
                           ? v1::TRANSMISSION_STATUS_SUCCESS
                           : v1::TRANSMISSION_STATUS_GO_ON);
    if (!writer->Write(message)) {
      return grpc::Status(grpc::StatusCode::CANCELLED, "The client went away.");
    }
  }
  if (scenario.extra_download_bytes > 0) {
    data->assign(static_cast<std::size_t>(scenario.extra_download_bytes), 'x');
    message.set_status(v1::TRANSMISSION_STATUS_SUCCESS);
    if (!writer->Write(message)) {
      return grpc::Status(grpc::StatusCode::CANCELLED, "The client went away.");
    }
  }
  return grpc::Status::OK;
}

}  // namespace tarnwick::testserver
