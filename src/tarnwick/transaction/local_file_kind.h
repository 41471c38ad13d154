#ifndef TARNWICK_TRANSACTION_LOCAL_FILE_KIND_H_
#define TARNWICK_TRANSACTION_LOCAL_FILE_KIND_H_

// Files to upload and download targets are regular files. Anything else is
// refused by name before it is opened: opening a FIFO waits for its other
// end (for ever, if nobody comes), a device such as /dev/zero never ends or
// reads as empty, and a directory or socket cannot be read or replaced.

#include <filesystem>
#include <optional>
#include <string>

#include "tarnwick/status_code.h"

namespace tarnwick::transaction {

// What `path` is when it exists and is no regular file, as stat sees it
// (following symbolic links, never opening the file, so never blocking):
// "a FIFO", "a character device", "a block device", "a socket", "a
// directory" or "not a regular file". Nothing for a regular file, for a path
// that does not exist and for one that cannot be looked at (its open then
// reports the failure).
std::optional<std::string> NonRegularKind(const std::filesystem::path& path);

// "<path> is <kind>, not a regular file", or nothing, as above.
std::optional<std::string> NonRegularFileText(const std::filesystem::path& path);

// GO_ON when `local_path` may be a download target (a regular file, or
// nothing yet); otherwise FILE_DOWNLOAD_ERROR, logged at error level as a
// rejected operation with a text naming the path and what it is.
StatusCode CheckDownloadTarget(const std::filesystem::path& local_path);

}  // namespace tarnwick::transaction

#endif  // TARNWICK_TRANSACTION_LOCAL_FILE_KIND_H_
