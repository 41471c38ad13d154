/*
 * Decides whether one more download fits beside those already registered. CheckDownloadConflict
 * brings the new path and each registered one into the same form through Target, and hands the
 * first clash to Refuse, which logs it and returns the error code.
 */
#include "tarnwick/transaction/download_conflicts.h"

#include <filesystem>
#include <system_error>

#include "tarnwick/logging.h"

namespace tarnwick::transaction {

namespace {

// The target as compared: absolute and lexically normal. A path that cannot
// be made absolute (no working directory) is compared as given.
std::filesystem::path Target(const std::filesystem::path& local_path) {
  // The overload with an error code reports failure here instead of throwing. In working directory
  // /w, both "a" and "dir/../a" end up as /w/a.
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(local_path, error);
  if (error) {
    absolute = local_path;
  }
  return absolute.lexically_normal();
}

StatusCode Refuse(const std::string& message) {
  const StatusCode code = StatusCode::FILE_DOWNLOAD_ERROR;
  logging::LoggerOutputStream(logging::TARNWICK_LOG_CHANNEL_TRANSACTION,
                              logging::TARNWICK_LOG_LEVEL_ERROR)
      << "StatusCode (" << static_cast<int>(code) << ") " << get_status_description(code) << ": "
      << message;
  return code;
}

}  // namespace

StatusCode CheckDownloadConflict(const std::map<std::string, entity::FileDescriptor>& registered,
                                 const std::string& id, const std::string& local_path) {
  const std::filesystem::path target = Target(local_path);
  // Scans the whole map rather than looking up the id, since a shared target can sit under any
  // other id. An entry with the same id and same target meets neither condition.
  for (const auto& [other_id, file] : registered) {
    const std::filesystem::path other_target = Target(file.local_path);
    if (other_id == id && other_target != target) {
      return Refuse("The entity " + id + " is already downloaded to " + other_target.string() +
                    " in this transaction; it cannot be downloaded to " + target.string() +
                    " as well.");
    }
    if (other_id != id && other_target == target) {
      return Refuse("The entity " + id + " cannot be downloaded to " + target.string() +
                    ": the entity " + other_id +
                    " is downloaded there in this transaction, and one file cannot hold both.");
    }
  }
  return StatusCode::GO_ON;
}

}  // namespace tarnwick::transaction
