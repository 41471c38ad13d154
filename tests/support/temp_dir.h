#ifndef TARNWICK_TESTS_SUPPORT_TEMP_DIR_H_
#define TARNWICK_TESTS_SUPPORT_TEMP_DIR_H_

#include <filesystem>
#include <string>

namespace tarnwick::testing {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object is destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes `content` to `path`, replacing what was there.
void WriteFile(const std::filesystem::path& path, const std::string& content);

// Reads the whole file; throws std::runtime_error when it cannot be opened.
std::string ReadFile(const std::filesystem::path& path);

// Runs a shell command and returns its exit status (as from waitpid).
int RunCommand(const std::string& command);

}  // namespace tarnwick::testing

#endif  // TARNWICK_TESTS_SUPPORT_TEMP_DIR_H_
