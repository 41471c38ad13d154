/*
 * Keeps file contents in nameless temporary files and the bookkeeping about them in maps guarded
 * by one mutex. A stored file moves through the maps by copying a small StoredFile record: from
 * the uploads to an entity, and from the entity to a download id. The copies share one SpoolFile,
 * whose descriptor closes when the last of them is gone. Lookups return copies, so callers read
 * content after the mutex has been released.
 */
#include "file_store.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace tarnwick::testserver {

SpoolFile::SpoolFile() {
  const std::string directory = std::filesystem::temp_directory_path().string();
  // O_TMPFILE creates the file without a directory entry, so the system frees its space once the
  // descriptor is closed, even after a crash.
  descriptor = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (descriptor < 0) {
    // File systems without O_TMPFILE: a named file, unlinked at once.
    std::string pattern = directory + "/tarnwick-testserver-file-XXXXXX";
    // mkostemp replaces the X characters in place, so the unlink below sees the name actually
    // created.
    descriptor = mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor >= 0) {
      unlink(pattern.c_str());
    }
  }
  if (descriptor < 0) {
    throw std::runtime_error("tarnwick-testserver: cannot create a file in " + directory + ": " +
                             std::strerror(errno));
  }
}

SpoolFile::~SpoolFile() { close(descriptor); }

// Writes continue at the descriptor's own file position, so appends to one object must not
// overlap. Empty data succeeds without a write.
bool SpoolFile::Append(const std::string& data) {
  const char* next = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t written = write(descriptor, next, left);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    // A write may take only part of the data; the rest goes into the next round.
    next += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

// pread takes an explicit offset and leaves the file position alone, which lets several downloads
// share one descriptor. If 4096 bytes are wanted at offset 8192 and the first read yields 1000,
// the next asks for 3096 at 9192.
bool SpoolFile::ReadAt(std::uint64_t offset, std::string& buffer) const {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t count = pread(descriptor, buffer.data() + done, buffer.size() - done,
                                static_cast<off_t>(offset + done));
    if (count < 0 && errno == EINTR) {
      continue;
    }
    // A count of 0 is the end of the file; reaching it before the buffer is full counts as
    // failure, and the buffer may then be partly filled.
    if (count <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(count);
  }
  return true;
}

FileScenario FileStore::scenario() const {
  std::lock_guard<std::mutex> lock(mutex);
  return current_scenario;
}

void FileStore::SetScenario(FileScenario scenario) {
  std::lock_guard<std::mutex> lock(mutex);
  current_scenario = std::move(scenario);
}

std::string FileStore::NewRegistrationId() {
  std::lock_guard<std::mutex> lock(mutex);
  // The counter is shared with RegisterDownload, so numbers do not repeat between the two kinds:
  // "registration-1" may be followed by "download-2".
  std::string id = "registration-" + std::to_string(next_number++);
  registrations.insert(id);
  return id;
}

bool FileStore::IsRegistered(const std::string& registration_id) const {
  std::lock_guard<std::mutex> lock(mutex);
  return registrations.count(registration_id) > 0;
}

void FileStore::AddUpload(const voskel::entity::v1::FileTransmissionId& id, StoredFile file) {
  std::lock_guard<std::mutex> lock(mutex);
  // Replacing an entry leaves entities and downloads that already copied the earlier file
  // untouched.
  uploads[KeyOf(id)] = std::move(file);
}

std::optional<FileStore::StoredFile> FileStore::FindUpload(
    const voskel::entity::v1::FileTransmissionId& id) const {
  std::lock_guard<std::mutex> lock(mutex);
  const auto found = uploads.find(KeyOf(id));
  if (found == uploads.end()) {
    return std::nullopt;
  }
  return found->second;
}

bool FileStore::AttachUpload(const voskel::entity::v1::FileTransmissionId& upload_id,
                             const std::string& entity_id,
                             voskel::entity::v1::FileDescriptor* descriptor) {
  std::lock_guard<std::mutex> lock(mutex);
  const auto found = uploads.find(KeyOf(upload_id));
  if (found == uploads.end()) {
    return false;
  }
  // The upload stays in its map, so the same upload id can be attached to further entities.
  entity_files[entity_id] = found->second;
  descriptor->set_entity_id(entity_id);
  descriptor->set_size(static_cast<std::int64_t>(found->second.size));
  descriptor->clear_hashes();
  auto* hash = descriptor->add_hashes();
  // Only the label follows the scenario; the value below still comes from the stored SHA-256
  // digest.
  hash->set_algorithm(current_scenario.checksum_algorithm);
  std::string value = found->second.sha256;
  // Changing one digit is enough for a mismatch while keeping the length: "ab..." becomes "0b...",
  // and "0f..." becomes "1f...". The stored digest itself is not altered.
  if (current_scenario.wrong_checksum && !value.empty()) {
    value[0] = value[0] == '0' ? '1' : '0';
  }
  hash->set_value(value);
  return true;
}

bool FileStore::HasEntityFile(const std::string& entity_id) const {
  std::lock_guard<std::mutex> lock(mutex);
  return entity_files.count(entity_id) > 0;
}

void FileStore::RemoveEntityFile(const std::string& entity_id) {
  std::lock_guard<std::mutex> lock(mutex);
  // Does nothing for an unknown entity. Download ids given out earlier keep working, because each
  // holds its own copy of the record.
  entity_files.erase(entity_id);
}

std::optional<voskel::entity::v1::FileTransmissionId> FileStore::RegisterDownload(
    const std::string& entity_id) {
  std::lock_guard<std::mutex> lock(mutex);
  const auto found = entity_files.find(entity_id);
  if (found == entity_files.end()) {
    return std::nullopt;
  }
  voskel::entity::v1::FileTransmissionId id;
  id.set_registration_id("download-" + std::to_string(next_number++));
  id.set_file_id(entity_id);
  // Stored under both parts of the id, so FindDownload needs the generated registration part as
  // well as the entity id.
  downloads[KeyOf(id)] = found->second;
  return id;
}

std::optional<FileStore::StoredFile> FileStore::FindDownload(
    const voskel::entity::v1::FileTransmissionId& id) const {
  std::lock_guard<std::mutex> lock(mutex);
  const auto found = downloads.find(KeyOf(id));
  if (found == downloads.end()) {
    return std::nullopt;
  }
  return found->second;
}

void FileStore::RecordUploadStream(std::vector<UploadMessage> messages) {
  std::lock_guard<std::mutex> lock(mutex);
  upload_streams.push_back(std::move(messages));
}

std::vector<std::vector<UploadMessage>> FileStore::UploadStreams() const {
  std::lock_guard<std::mutex> lock(mutex);
  return upload_streams;
}

void FileStore::RecordDownload(const std::string& file_id) {
  std::lock_guard<std::mutex> lock(mutex);
  download_requests.push_back(file_id);
}

std::vector<std::string> FileStore::Downloads() const {
  std::lock_guard<std::mutex> lock(mutex);
  return download_requests;
}

}  // namespace tarnwick::testserver
