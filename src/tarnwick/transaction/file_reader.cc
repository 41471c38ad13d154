/*
 * Opens a regular file, measures it once and then hands out its bytes in order, treating a short
 * read as an error.
 */
#include "tarnwick/transaction/file_reader.h"

#include <utility>

#include "tarnwick/transaction/file_call_hook.h"
#include "tarnwick/transaction/file_io_error.h"
#include "tarnwick/transaction/local_file_kind.h"

namespace tarnwick::transaction {

FileReader::FileReader(std::filesystem::path path)
    : stream_buffer(new char[kBufferSize]), path(std::move(path)) {
  openFile();
}

void FileReader::openFile() {
  // Before the file is opened: afterwards the buffer may not be replaced.
  stream.rdbuf()->pubsetbuf(stream_buffer.get(), kBufferSize);
  // Never opened: a FIFO would block the open, a device would never end.
  if (const auto text = NonRegularFileText(path)) {
    throw FileIOError("Can't open file for reading: " + *text + ".");
  }
  RunFileCallHook(FileCall::OPEN_FOR_READING, path);
  // Opening at the end lets tellg below give the length without a separate query.
  stream.open(path, std::ios::in | std::ios::binary | std::ios::ate);
  if (!stream.is_open()) {
    throw FileIOError("Can't open file for reading: " + path.native());
  }
  const std::streamoff length = stream.tellg();
  // A failed tellg gives -1, which leaves file_size at 0, as for an empty file.
  if (length > 0) {
    file_size = static_cast<std::uint64_t>(length);
  }
  stream.seekg(0, std::ios::beg);
}

std::size_t FileReader::read(std::string& buffer) { return read(buffer.data(), buffer.size()); }

std::size_t FileReader::read(char* destination, std::size_t length) {
  if (stream.eof() || length == 0) {
    return 0;
  }
  RunFileCallHook(FileCall::READ, path);
  stream.read(destination, static_cast<std::streamsize>(length));
  // A short read sets failbit along with eofbit: asking for 16 bytes when 10 are left throws
  // instead of returning 10. Callers therefore size the last piece from size().
  if (stream.fail()) {
    throw FileIOError("Can't read data from file: " + path.native());
  }
  return static_cast<std::size_t>(stream.gcount());
}

}  // namespace tarnwick::transaction
