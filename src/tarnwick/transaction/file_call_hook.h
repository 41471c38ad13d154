#ifndef TARNWICK_TRANSACTION_FILE_CALL_HOOK_H_
#define TARNWICK_TRANSACTION_FILE_CALL_HOOK_H_

// A seam for tests: a function that FileWriter and FileReader call right
// before each system call on a transfer's file, so that a test can make
// that call as slow as a hung network file system (by blocking in the
// hook until it releases it). Not part of the library's interface; without
// a hook installed the cost is one atomic load per file call.

#include <filesystem>
#include <functional>

namespace tarnwick::transaction {

enum class FileCall {
  OPEN_FOR_WRITING,  // creating the temporary file of a download
  WRITE,             // a write of downloaded bytes
  SYNC,              // the fsync before the rename over the target
  OPEN_FOR_READING,  // opening the file of an upload
  READ,              // a read of the file of an upload
};

// Called with the call and the file it is about, on the thread that makes
// the call. Must not throw.
using FileCallHook = std::function<void(FileCall, const std::filesystem::path&)>;

// Installs `hook` for every later file call of every transfer; an empty
// hook removes it. A call already in the previous hook finishes there.
// Thread-safe.
void SetFileCallHook(FileCallHook hook);

// Runs the installed hook, if any.
void RunFileCallHook(FileCall call, const std::filesystem::path& path);

}  // namespace tarnwick::transaction

#endif  // TARNWICK_TRANSACTION_FILE_CALL_HOOK_H_
