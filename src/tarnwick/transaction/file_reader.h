#ifndef TARNWICK_TRANSACTION_FILE_READER_H_
#define TARNWICK_TRANSACTION_FILE_READER_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace tarnwick::transaction {

// A local file opened for binary reading, read front to back in pieces.
// Pieces smaller than kBufferSize come from a buffer of that size, so that
// small pieces cost one read of the file per kBufferSize bytes, not one per
// piece; pieces of kBufferSize bytes or more are read directly into their
// destination. Opening and every read are preceded by RunFileCallHook (a
// seam for tests). Not copyable; one thread at a time.
class FileReader {
 public:
  // Opens the file and determines its length. Throws FileIOError
  // "Can't open file for reading: <path>" when it cannot be opened.
  explicit FileReader(std::filesystem::path path);

  static constexpr std::size_t kBufferSize = 64 * 1024;

  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Fills `buffer` completely (its current size is the number of bytes
  // wanted) with the next bytes of the file and returns that count. Returns
  // 0 without reading when the buffer is empty or the file is at its end.
  // Throws FileIOError "Can't read data from file: <path>" when fewer bytes
  // than wanted can be read (a read error, or the file became shorter).
  std::size_t read(std::string& buffer);
  // The same for the `length` bytes at `destination`.
  std::size_t read(char* destination, std::size_t length);

  // The file's length in bytes as found when it was opened.
  std::uint64_t size() const noexcept { return file_size; }

 private:
  void openFile();

  // Declared before the stream, which uses it until it is destroyed.
  std::unique_ptr<char[]> stream_buffer;
  std::ifstream stream;
  std::filesystem::path path;
  std::uint64_t file_size = 0;
};

}  // namespace tarnwick::transaction

#endif  // TARNWICK_TRANSACTION_FILE_READER_H_
