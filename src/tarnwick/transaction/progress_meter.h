#ifndef TARNWICK_TRANSACTION_PROGRESS_METER_H_
#define TARNWICK_TRANSACTION_PROGRESS_METER_H_

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "tarnwick/transfer_observer.h"

namespace tarnwick::transaction {

// Counts the bytes of one file transfer and decides when a progress report
// is due: once kReportBytes have moved or kReportInterval has passed since
// the previous report, and once at the completion. A meter that was never
// enabled counts nothing and reports nothing, at the cost of one branch
// per message. Not synchronised: its handler's owner serialises access.
class ProgressMeter {
 public:
  static constexpr std::uint64_t kReportBytes = 64 * 1024;
  static constexpr std::chrono::milliseconds kReportInterval{100};

  void Enable(std::string entity_id, std::filesystem::path local_path,
              TransferDirection direction) {
    enabled = true;
    progress.entity_id = std::move(entity_id);
    progress.local_path = std::move(local_path);
    progress.direction = direction;
    reported_at = std::chrono::steady_clock::now();
  }

  bool IsEnabled() const { return enabled; }

  void SetTotal(std::optional<std::uint64_t> total) { progress.bytes_total = total; }

  // `bytes` more have moved.
  void Add(std::uint64_t bytes) {
    if (!enabled || bytes == 0) {
      return;
    }
    progress.bytes_done += bytes;
    if (progress.bytes_done - reported_bytes >= kReportBytes ||
        std::chrono::steady_clock::now() - reported_at >= kReportInterval) {
      due = true;
    }
  }

  // The transfer has succeeded: the final report is due.
  void Complete() {
    if (!enabled || progress.complete) {
      return;
    }
    progress.complete = true;
    due = true;
  }

  // The due report, if any; the next one is due after the next interval.
  std::optional<FileProgress> TakeReport() {
    if (!due) {
      return std::nullopt;
    }
    due = false;
    reported_bytes = progress.bytes_done;
    reported_at = std::chrono::steady_clock::now();
    return progress;
  }

 private:
  bool enabled = false;
  bool due = false;
  FileProgress progress;
  std::uint64_t reported_bytes = 0;
  std::chrono::steady_clock::time_point reported_at;
};

}  // namespace tarnwick::transaction

#endif  // TARNWICK_TRANSACTION_PROGRESS_METER_H_
