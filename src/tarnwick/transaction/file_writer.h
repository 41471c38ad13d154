#ifndef TARNWICK_TRANSACTION_FILE_WRITER_H_
#define TARNWICK_TRANSACTION_FILE_WRITER_H_

#include <filesystem>
#include <fstream>
#include <string>

namespace tarnwick::transaction {

// A local file opened for binary writing from its first byte (created, or
// truncated when it exists), written front to back. Not copyable; one thread
// at a time.
class FileWriter {
 public:
  // Opens the file. Throws FileIOError "Can't open file for writing: <path>"
  // when it cannot be opened.
  explicit FileWriter(std::filesystem::path path);

  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Closes the file if close() was not called; a failure is not reported
  // here, so callers that need the bytes on disk call close().
  ~FileWriter() = default;

  // Appends all bytes of `data`; empty data writes nothing. Throws
  // FileIOError "Can't write file: <path>" when the bytes cannot be written.
  void write(const std::string& data);

  // Flushes the buffered bytes and closes the file. Throws FileIOError
  // "Can't write file: <path>" when flushing or closing fails. Does nothing
  // when the file is already closed.
  void close();

 private:
  void openFile();

  std::ofstream stream;
  std::filesystem::path path;
};

}  // namespace tarnwick::transaction

#endif  // TARNWICK_TRANSACTION_FILE_WRITER_H_
