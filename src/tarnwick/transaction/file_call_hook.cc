#include "tarnwick/transaction/file_call_hook.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace tarnwick::transaction {

namespace {

std::mutex hook_mutex;
// Guarded by hook_mutex; shared so that a running hook outlives its
// replacement.
std::shared_ptr<const FileCallHook> installed_hook;
std::atomic<bool> hook_installed{false};

}  // namespace

void SetFileCallHook(FileCallHook hook) {
  std::shared_ptr<const FileCallHook> replacement;
  if (hook) {
    replacement = std::make_shared<const FileCallHook>(std::move(hook));
  }
  std::lock_guard<std::mutex> lock(hook_mutex);
  installed_hook = std::move(replacement);
  hook_installed.store(installed_hook != nullptr, std::memory_order_release);
}

void RunFileCallHook(FileCall call, const std::filesystem::path& path) {
  if (!hook_installed.load(std::memory_order_acquire)) {
    return;
  }
  std::shared_ptr<const FileCallHook> hook;
  {
    std::lock_guard<std::mutex> lock(hook_mutex);
    hook = installed_hook;
  }
  if (hook) {
    (*hook)(call, path);
  }
}

}  // namespace tarnwick::transaction
