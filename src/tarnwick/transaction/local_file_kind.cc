/*
 * Classifies a path by a stat and carries the answer upwards: NonRegularKind names the kind,
 * NonRegularFileText wraps it in a sentence, and CheckDownloadTarget turns that sentence into a
 * log entry and a status code. An empty optional means "no objection" at each level. No result is
 * cached, so an answer describes the path only at the moment of the call.
 */
#include "tarnwick/transaction/local_file_kind.h"

#include <system_error>

#include "tarnwick/logging.h"

namespace tarnwick::transaction {

std::optional<std::string> NonRegularKind(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::file_type type = std::filesystem::status(path, error).type();
  // A missing path may set the error or come back as not_found, depending on the library; both
  // give nothing, so a new download target passes.
  if (error) {
    return std::nullopt;
  }
  switch (type) {
    case std::filesystem::file_type::regular:
    case std::filesystem::file_type::not_found:
    case std::filesystem::file_type::none:
      return std::nullopt;
    case std::filesystem::file_type::fifo:
      return "a FIFO";
    case std::filesystem::file_type::character:
      return "a character device";
    case std::filesystem::file_type::block:
      return "a block device";
    case std::filesystem::file_type::socket:
      return "a socket";
    case std::filesystem::file_type::directory:
      return "a directory";
    default:
      return "not a regular file";
  }
}

std::optional<std::string> NonRegularFileText(const std::filesystem::path& path) {
  const std::optional<std::string> kind = NonRegularKind(path);
  if (!kind) {
    return std::nullopt;
  }
  return path.string() + " is " + *kind + ", not a regular file";
}

StatusCode CheckDownloadTarget(const std::filesystem::path& local_path) {
  const std::optional<std::string> text = NonRegularFileText(local_path);
  // No text also covers a path that stat could not examine: GO_ON is no promise that the later
  // open succeeds.
  if (!text) {
    return StatusCode::GO_ON;
  }
  const StatusCode code = StatusCode::FILE_DOWNLOAD_ERROR;
  logging::LoggerOutputStream(logging::TARNWICK_LOG_CHANNEL_TRANSACTION,
                              logging::TARNWICK_LOG_LEVEL_ERROR)
      << "StatusCode (" << static_cast<int>(code) << ") " << get_status_description(code) << ": "
      << "The download target " << *text << "; a download writes regular files only.";
  return code;
}

}  // namespace tarnwick::transaction
