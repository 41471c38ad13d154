#ifndef TARNWICK_TRANSACTION_FILE_IO_ERROR_H_
#define TARNWICK_TRANSACTION_FILE_IO_ERROR_H_

#include <stdexcept>
#include <string>

namespace tarnwick::transaction {

// A failure to open, read, write or close a local file during a file
// transfer. Deliberately not a tarnwick::exceptions::Exception: it carries no
// status code; the handler that catches it turns its text into a
// GENERIC_ERROR status.
class FileIOError : public std::runtime_error {
 public:
  explicit FileIOError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace tarnwick::transaction

#endif  // TARNWICK_TRANSACTION_FILE_IO_ERROR_H_
