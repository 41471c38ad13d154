#ifndef TARNWICK_TOOLS_CLI_PROGRESS_BAR_H_
#define TARNWICK_TOOLS_CLI_PROGRESS_BAR_H_

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "tarnwick/transfer_observer.h"

namespace tarnwick::cli {

// One line on a terminal that shows the transfers of one transaction as a
// whole: a bar and the percentage (once every file's size is known), the
// bytes moved, the files completed, the rate and the estimated time left.
// The line is redrawn in place ("\r", then erased to its end) at most every
// 100 ms and once more, followed by a line break, when the bar goes
// (nothing when nothing was drawn).
//
// Fed by the transaction's progress callback (Callback(), which refers to
// this bar), one report at a time; not synchronised otherwise.
class ProgressBar {
 public:
  ProgressBar(std::ostream& out, std::size_t files) : out(out), files(files) {}
  ~ProgressBar() {
    if (drawn_at) {
      Draw();
      out << '\n' << std::flush;
    }
  }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  transaction::ProgressCallback Callback() {
    return [this](const transaction::FileProgress& progress) {
      File& file = seen[progress.local_path.string() + '\n' + progress.entity_id];
      file = {progress.bytes_done, progress.bytes_total, progress.complete};
      if (!drawn_at || Clock::now() - *drawn_at >= std::chrono::milliseconds(100)) {
        Draw();
      }
      return transaction::ProgressAction::CONTINUE;
    };
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct File {
    std::uint64_t done = 0;
    std::optional<std::uint64_t> total;
    bool complete = false;
  };

  static std::string Bytes(std::uint64_t bytes) {
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    for (; value >= 1024.0 && unit + 1 < 5; ++unit) {
      value /= 1024.0;
    }
    char text[32];
    unit == 0 ? std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes))
              : std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
  }

  void Draw() {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool sizes_known = seen.size() == files;
    std::size_t completed = 0;
    for (const auto& [key, file] : seen) {
      done += file.done;
      total += file.total.value_or(0);
      sizes_known = sizes_known && file.total.has_value();
      completed += file.complete ? 1 : 0;
    }
    drawn_at = Clock::now();
    const double seconds = std::chrono::duration<double>(*drawn_at - started).count();
    const double rate = seconds > 0.0 ? static_cast<double>(done) / seconds : 0.0;
    std::string line = Bytes(done);
    if (sizes_known) {
      const double fraction =
          total == 0 ? 1.0 : std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
      const auto filled = static_cast<std::size_t>(fraction * 24);
      char percent[8];
      std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100.0));
      line = '[' + std::string(filled, '#') + std::string(24 - filled, '.') + "] " + percent +
             "  " + line + " / " + Bytes(total);
    }
    if (files > 1) {
      line += "  " + std::to_string(completed) + "/" + std::to_string(files) + " files";
    }
    line += "  " + Bytes(static_cast<std::uint64_t>(rate)) + "/s  ETA ";
    if (sizes_known && rate > 0.0) {
      const auto left = std::llround(static_cast<double>(total - std::min(done, total)) / rate);
      char text[32];
      left >= 3600 ? std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", left / 3600,
                                   left / 60 % 60, left % 60)
                   : std::snprintf(text, sizeof text, "%lld:%02lld", left / 60, left % 60);
      line += text;
    } else {
      line += "--:--";
    }
    out << '\r' << line << "\x1b[K" << std::flush;
  }

  std::ostream& out;
  std::size_t files;
  std::map<std::string, File> seen;
  Clock::time_point started = Clock::now();
  std::optional<Clock::time_point> drawn_at;
};

}  // namespace tarnwick::cli

#endif  // TARNWICK_TOOLS_CLI_PROGRESS_BAR_H_
