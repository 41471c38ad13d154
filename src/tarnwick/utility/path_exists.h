#ifndef TARNWICK_UTILITY_PATH_EXISTS_H_
#define TARNWICK_UTILITY_PATH_EXISTS_H_

#include <filesystem>
#include <system_error>

namespace tarnwick::utility {

// Whether the file system knows `path` (following symbolic links; any kind
// of file, a directory too). A status query that fails for a reason other
// than "not found" throws std::filesystem::filesystem_error for "exists".
inline bool PathExists(const std::filesystem::path& path) {
  std::error_code error;
  bool exists = std::filesystem::exists(path, error);
  if (error) {
    throw std::filesystem::filesystem_error("exists", path, error);
  }
  return exists;
}

}  // namespace tarnwick::utility

#endif  // TARNWICK_UTILITY_PATH_EXISTS_H_
