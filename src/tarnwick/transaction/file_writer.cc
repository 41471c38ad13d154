#include "tarnwick/transaction/file_writer.h"

#include <utility>

#include "tarnwick/transaction/file_io_error.h"

namespace tarnwick::transaction {

FileWriter::FileWriter(std::filesystem::path path) : path(std::move(path)) { openFile(); }

void FileWriter::openFile() {
  stream.open(path, std::ios::out | std::ios::binary | std::ios::trunc);
  if (!stream.is_open()) {
    throw FileIOError("Can't open file for writing: " + path.native());
  }
}

void FileWriter::write(const std::string& data) {
  if (data.empty()) {
    return;
  }
  stream.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (stream.fail()) {
    throw FileIOError("Can't write file: " + path.native());
  }
}

void FileWriter::close() {
  if (!stream.is_open()) {
    return;
  }
  // std::ofstream::close flushes its buffer and closes the descriptor; a
  // failure of either sets failbit. Earlier write failures were reported by
  // write() already and leave the stream failed as well.
  stream.close();
  if (stream.fail()) {
    throw FileIOError("Can't write file: " + path.native());
  }
}

}  // namespace tarnwick::transaction
