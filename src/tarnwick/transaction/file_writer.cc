#include "tarnwick/transaction/file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#include "tarnwick/transaction/file_call_hook.h"
#include "tarnwick/transaction/file_io_error.h"
#include "tarnwick/transaction/local_file_kind.h"

namespace tarnwick::transaction {

namespace {

// Bytes collected before they are handed to the system in one write.
constexpr std::size_t kBufferSize = 1 << 16;

std::string RandomSuffix() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device device;
  std::mt19937_64 generator((static_cast<std::uint64_t>(device()) << 32) ^ device());
  std::string suffix;
  for (int i = 0; i < 12; ++i) {
    suffix += kDigits[generator() & 0x0f];
  }
  return suffix;
}

// The permissions a new file gets from open(..., 0666): 0666 without the
// process's umask. The umask is read from /proc (reading it with umask()
// would change it for a moment for every thread); 022 when unknown.
mode_t NewFileMode() {
  mode_t mask = 022;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      mask = static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
      break;
    }
  }
  return 0666 & ~mask;
}

bool WriteAll(const std::filesystem::path& path, int descriptor, const char* data, std::size_t size,
              int* error) {
  while (size > 0) {
    RunFileCallHook(FileCall::WRITE, path);
    const ssize_t done = ::write(descriptor, data, size);
    if (done < 0) {
      if (errno == EINTR) {
        continue;
      }
      *error = errno;
      return false;
    }
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

// Makes a completed rename durable; a failure leaves the rename done and is
// not reported (the file's own bytes were synced before).
void SyncDirectory(const std::filesystem::path& directory) {
  const int descriptor =
      ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor >= 0) {
    ::fsync(descriptor);
    ::close(descriptor);
  }
}

}  // namespace

FileWriter::FileWriter(std::filesystem::path target_path)
    : target(std::move(target_path)), destination(target) {
  const auto open_failure = [this]() {
    return FileIOError("Can't open file for writing: " + target.native());
  };
  std::error_code error;
  if (std::filesystem::is_symlink(target, error)) {
    const auto resolved = std::filesystem::weakly_canonical(target, error);
    if (!error) {
      destination = resolved;
    }
  }
  struct stat existing {};
  if (::stat(destination.c_str(), &existing) == 0) {
    if (!S_ISREG(existing.st_mode)) {
      // Never opened: a FIFO would block the open until a reader comes.
      const auto kind = NonRegularKind(destination);
      throw FileIOError(
          "Can't open file for writing: " + target.native() +
          (kind ? " is " + *kind + ", not a regular file." : " is not a regular file."));
    }
    replaces_existing = true;
    existing_mode = existing.st_mode & 07777;
  }
  const std::filesystem::path directory = destination.parent_path();
  RunFileCallHook(FileCall::OPEN_FOR_WRITING, target);
  for (int attempt = 0; attempt < 16 && descriptor < 0; ++attempt) {
    const std::filesystem::path candidate = directory / ("." + destination.filename().string() +
                                                         "." + RandomSuffix() + ".tarnwick-part");
    descriptor = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor >= 0) {
      temporary = candidate;
    } else if (errno != EEXIST) {
      break;
    }
  }
  if (descriptor < 0) {
    throw open_failure();
  }
}

FileWriter::~FileWriter() { discard(); }

void FileWriter::failWriting(int /*error*/) {
  discard();
  throw FileIOError("Can't write file: " + target.native());
}

void FileWriter::flushBuffer() {
  int error = 0;
  if (!buffer.empty() && !WriteAll(target, descriptor, buffer.data(), buffer.size(), &error)) {
    failWriting(error);
  }
  buffer.clear();
}

void FileWriter::write(const std::string& data) {
  if (data.empty()) {
    return;
  }
  if (finished) {
    throw FileIOError("Can't write file: " + target.native());
  }
  written += data.size();
  if (buffer.size() + data.size() <= kBufferSize && data.size() < kBufferSize) {
    buffer += data;
    return;
  }
  flushBuffer();
  // A piece of a full buffer or more goes to the file at once: copying it
  // into the buffer first would only add a copy.
  if (data.size() >= kBufferSize) {
    int error = 0;
    if (!WriteAll(target, descriptor, data.data(), data.size(), &error)) {
      failWriting(error);
    }
  } else {
    buffer = data;
  }
}

void FileWriter::commit() {
  static const std::atomic<bool> wanted{false};
  commit(wanted);
}

bool FileWriter::commit(const std::atomic<bool>& abandoned) {
  if (finished) {
    return committed;
  }
  flushBuffer();
  if (temporary.empty()) {
    // A device target: nothing to sync or rename.
    const int result = ::close(descriptor);
    descriptor = -1;
    finished = true;
    if (result != 0) {
      throw FileIOError("Can't write file: " + target.native());
    }
    committed = true;
    return true;
  }
  const mode_t mode = replaces_existing ? static_cast<mode_t>(existing_mode) : NewFileMode();
  RunFileCallHook(FileCall::SYNC, target);
  if (::fsync(descriptor) != 0 || ::fchmod(descriptor, mode) != 0) {
    failWriting(errno);
  }
  if (abandoned.load()) {
    // The download was given up while its bytes were synced: the target
    // stays as it was.
    discard();
    return false;
  }
  const int closed = ::close(descriptor);
  descriptor = -1;
  if (closed != 0 || std::rename(temporary.c_str(), destination.c_str()) != 0) {
    failWriting(errno);
  }
  temporary.clear();
  finished = true;
  committed = true;
  SyncDirectory(destination.parent_path());
  return true;
}

void FileWriter::discard() noexcept {
  if (descriptor >= 0) {
    ::close(descriptor);
    descriptor = -1;
  }
  if (!temporary.empty()) {
    ::unlink(temporary.c_str());
    temporary.clear();
  }
  finished = true;
  buffer.clear();
}

}  // namespace tarnwick::transaction
