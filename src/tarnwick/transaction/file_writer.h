#ifndef TARNWICK_TRANSACTION_FILE_WRITER_H_
#define TARNWICK_TRANSACTION_FILE_WRITER_H_

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

namespace tarnwick::transaction {

// The local file of one download, written all or nothing.
//
// The bytes go into a new temporary file in the target's directory
// (".<name>.<random>.tarnwick-part", created exclusively and readable and
// writable by its owner only while it is incomplete). commit() flushes it,
// fsyncs it, gives it the permissions of the target (of the existing file,
// else those a new file gets under the process's umask) and renames it over
// the target in one step: readers see the old file or the whole new one,
// never a part. Until then the target is untouched; a failing step,
// discard() and destruction without commit() remove the temporary file, so
// an existing target keeps its bytes and mode and an absent one stays
// absent. A symbolic link as target is kept: the file it names is replaced.
//
// A target that exists and is no regular file (a FIFO, a device such as
// /dev/null, a directory) is refused without being opened.
//
// Creating the temporary file, every write and the sync are preceded by
// RunFileCallHook (a seam for tests).
//
// Not copyable; one thread at a time.
class FileWriter {
 public:
  // Creates the temporary file. Throws FileIOError "Can't open file for
  // writing: <target>" when that fails, and "Can't open file for writing:
  // <target> is <kind>, not a regular file." for such a target.
  explicit FileWriter(std::filesystem::path target);

  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // discard() unless commit() succeeded.
  ~FileWriter();

  // Appends all bytes of `data`; empty data writes nothing. Throws
  // FileIOError "Can't write file: <target>" when the bytes cannot be
  // written.
  void write(const std::string& data);

  // Makes the written bytes the target's content, as described above.
  // Throws FileIOError "Can't write file: <target>" when a step fails (the
  // temporary file is removed then). Does nothing once committed.
  void commit();
  // The same, unless `abandoned` (set by another thread) is true once the
  // bytes are synced: then discard() and false. Returns whether the target
  // has the new content.
  bool commit(const std::atomic<bool>& abandoned);

  // Removes the temporary file and closes it; the target stays as it was.
  // Never throws; does nothing after commit() or a previous discard().
  void discard() noexcept;

  // The bytes written so far.
  std::uint64_t size() const { return written; }

  // The temporary file; empty when the target is written directly.
  const std::filesystem::path& temporary_path() const { return temporary; }

 private:
  void flushBuffer();
  [[noreturn]] void failWriting(int error);

  std::filesystem::path target;
  // The file that commit() replaces (the target, or the file its symbolic
  // link names).
  std::filesystem::path destination;
  std::filesystem::path temporary;
  int descriptor = -1;
  bool finished = false;
  bool committed = false;
  // Whether a regular file existed at the destination, and its mode.
  bool replaces_existing = false;
  unsigned int existing_mode = 0;
  std::string buffer;
  std::uint64_t written = 0;
};

}  // namespace tarnwick::transaction

#endif  // TARNWICK_TRANSACTION_FILE_WRITER_H_
