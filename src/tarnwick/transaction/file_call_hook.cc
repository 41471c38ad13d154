#include "tarnwick/transaction/file_call_hook.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace tarnwick::transaction {

namespace {

std::mutex hook_mutex;
// Guarded by hook_mutex; each call runs a copy, so that a running hook
// outlives its replacement.
FileCallHook installed_hook;
std::atomic<bool> hook_installed{false};

}  // namespace

void SetFileCallHook(FileCallHook hook) {
  std::lock_guard<std::mutex> lock(hook_mutex);
  installed_hook = std::move(hook);
  hook_installed.store(static_cast<bool>(installed_hook), std::memory_order_release);
}

void RunFileCallHook(FileCall call, const std::filesystem::path& path) {
  if (!hook_installed.load(std::memory_order_acquire)) {
    return;
  }
  FileCallHook hook;
  {
    std::lock_guard<std::mutex> lock(hook_mutex);
    hook = installed_hook;
  }
  if (hook) {
    hook(call, path);
  }
}

}  // namespace tarnwick::transaction
