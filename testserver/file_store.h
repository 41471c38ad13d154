#ifndef TARNWICK_TESTSERVER_FILE_STORE_H_
#define TARNWICK_TESTSERVER_FILE_STORE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::testserver {

// How the file transmission service misbehaves on purpose. A chosen gRPC
// code and message for a whole method is configured like for every method,
// through ServerState::SetFault under the method's path.
struct FileScenario {
  // RegisterFileUpload answers REGISTRATION_STATUS_REJECTED.
  bool reject_registration = false;
  // What an accepted registration advertises in its upload settings: the
  // largest data message (an upload with a larger one is refused with
  // INVALID_ARGUMENT) and the largest file; 0 leaves the field unset.
  std::int64_t max_chunk_size = 4096;
  std::int64_t max_file_size = std::int64_t{1} << 40;
  // false: the registration carries no upload settings at all.
  bool advertise_upload_settings = true;
  // Bytes of file data per FileDownload message (at least 1).
  std::size_t download_chunk_size = 4096;
  // Each data message of a download is preceded by one with an empty chunk.
  bool empty_chunks = false;
  // A download stream starts with a message that carries no chunk at all.
  bool response_without_chunk = false;
  // Set: a download stream breaks off (the server cancels the call) once at
  // least this many bytes have been sent.
  std::optional<std::uint64_t> break_off_after;
  // A pause before each data message of a download (the stream ends early
  // when the client cancels meanwhile).
  std::chrono::milliseconds download_chunk_delay{0};
  // Set: once at least this many bytes of a download have been sent, the
  // stream sends nothing more and stays open until the client cancels it
  // (or the server stops): a stalled transfer.
  std::optional<std::uint64_t> stall_after;
  // Files stored from now on are described with a checksum of this
  // algorithm name (a name clients do not know makes it unverifiable)...
  std::string checksum_algorithm = "SHA-256";
  // ... and with a wrong checksum value.
  bool wrong_checksum = false;
  // A download stream carries this many bytes after the file's, or ends
  // this many bytes before its end; both streams end with OK.
  std::uint64_t extra_download_bytes = 0;
  std::uint64_t missing_download_bytes = 0;
};

// One message of an upload stream as it arrived.
struct UploadMessage {
  std::uint32_t data_length = 0;
  bool has_identifier = false;

  bool operator==(const UploadMessage& other) const {
    return data_length == other.data_length && has_identifier == other.has_identifier;
  }
};

// A file without a name in the system's temporary directory, removed by the
// system when the last SpoolFile object holding it goes. Written once from
// the front, then read at any offset; reads may run concurrently.
class SpoolFile {
 public:
  // Throws std::runtime_error when no temporary file can be made.
  SpoolFile();
  ~SpoolFile();
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;

  // Appends the bytes; false when they cannot be written.
  bool Append(const std::string& data);
  // Fills `buffer` (its size is the number of bytes wanted) from `offset`;
  // false when fewer bytes could be read.
  bool ReadAt(std::uint64_t offset, std::string& buffer) const;

 private:
  int descriptor = -1;
};

// The files held by the test server, with the file transmission scenario
// and the record of transfers. Shared by the file transmission service
// (uploads, downloads) and the entity service (file entities).
//
// Contents live in anonymous temporary files (SpoolFile), never in memory,
// so transfers of any size keep the server's memory flat, and nothing is
// left on disk however the process ends. Life of a file: an
// upload is stored under its transmission id (registration id +
// client-chosen file id); an inserted or updated entity whose upload_id
// names it takes it over; a retrieval that asks for a download gets a fresh
// download id naming the entity's file.
//
// Thread-safe: every operation may be called from any thread.
class FileStore final {
 public:
  struct StoredFile {
    std::shared_ptr<const SpoolFile> content;
    std::uint64_t size = 0;
    std::string sha256;  // 64 lowercase hexadecimal digits
  };

  FileStore() = default;
  FileStore(const FileStore&) = delete;
  FileStore& operator=(const FileStore&) = delete;

  FileScenario scenario() const;
  void SetScenario(FileScenario scenario);

  // A new registration id, valid for uploads from now on.
  std::string NewRegistrationId();
  bool IsRegistered(const std::string& registration_id) const;
  // Records a completed upload; replaces an earlier one with the same id.
  void AddUpload(const voskel::entity::v1::FileTransmissionId& id, StoredFile file);
  std::optional<StoredFile> FindUpload(const voskel::entity::v1::FileTransmissionId& id) const;

  // Gives the entity the uploaded file named by `upload_id` and fills
  // `descriptor` (entity id, size, one "SHA-256" hash). False, with nothing
  // changed, when there is no such upload.
  bool AttachUpload(const voskel::entity::v1::FileTransmissionId& upload_id,
                    const std::string& entity_id, voskel::entity::v1::FileDescriptor* descriptor);
  bool HasEntityFile(const std::string& entity_id) const;
  // Drops the entity's file (the entity was deleted).
  void RemoveEntityFile(const std::string& entity_id);

  // A new download id for the entity's file; nothing when it has none.
  std::optional<voskel::entity::v1::FileTransmissionId> RegisterDownload(
      const std::string& entity_id);
  // The file that a download id names (as it was when the id was given).
  std::optional<StoredFile> FindDownload(const voskel::entity::v1::FileTransmissionId& id) const;

  // The record of upload streams: one entry per FileUpload call, in arrival
  // order, holding its messages in order.
  void RecordUploadStream(std::vector<UploadMessage> messages);
  std::vector<std::vector<UploadMessage>> UploadStreams() const;
  // The file ids that FileDownload was asked for, in order (a download id's
  // file id is the id of the entity whose file it names).
  void RecordDownload(const std::string& file_id);
  std::vector<std::string> Downloads() const;

 private:
  using Key = std::pair<std::string, std::string>;  // registration id, file id
  static Key KeyOf(const voskel::entity::v1::FileTransmissionId& id) {
    return {id.registration_id(), id.file_id()};
  }

  mutable std::mutex mutex;
  FileScenario current_scenario;
  std::uint64_t next_number = 1;
  std::set<std::string> registrations;
  std::map<Key, StoredFile> uploads;
  std::map<std::string, StoredFile> entity_files;
  std::map<Key, StoredFile> downloads;
  std::vector<std::vector<UploadMessage>> upload_streams;
  std::vector<std::string> download_requests;
};

}  // namespace tarnwick::testserver

#endif  // TARNWICK_TESTSERVER_FILE_STORE_H_
