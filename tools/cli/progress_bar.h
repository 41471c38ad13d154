#ifndef TARNWICK_TOOLS_CLI_PROGRESS_BAR_H_
#define TARNWICK_TOOLS_CLI_PROGRESS_BAR_H_

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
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
  ProgressBar(std::ostream& out, std::size_t files) : out_(out), files_(files) {}
  ~ProgressBar() {
    if (drawn_at_ != Clock::time_point()) {
      Draw();
      out_ << '\n' << std::flush;
    }
  }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  transaction::ProgressCallback Callback() {
    return [this](const transaction::FileProgress& progress) {
      seen_[progress.local_path.string() + '\n' + progress.entity_id] = progress;
      if (Clock::now() - drawn_at_ >= std::chrono::milliseconds(100)) {
        Draw();
      }
      return transaction::ProgressAction::CONTINUE;
    };
  }

 private:
  using Clock = std::chrono::steady_clock;

  static std::string Bytes(double bytes) {
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    for (; bytes >= 1024.0 && unit < 4; ++unit) {
      bytes /= 1024.0;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
    return text;
  }

  void Draw() {
    double done = 0;
    double total = 0;
    bool sizes_known = seen_.size() == files_;
    std::size_t completed = 0;
    for (const auto& [key, file] : seen_) {
      done += static_cast<double>(file.bytes_done);
      total += static_cast<double>(file.bytes_total.value_or(0));
      sizes_known = sizes_known && file.bytes_total.has_value();
      completed += file.complete ? 1 : 0;
    }
    drawn_at_ = Clock::now();
    const double seconds = std::chrono::duration<double>(drawn_at_ - started_).count();
    const double rate = seconds > 0.0 ? done / seconds : 0.0;
    const double fraction = total == 0 ? 1.0 : std::min(1.0, done / total);
    const auto filled = static_cast<std::size_t>(fraction * 24);
    const long long left =
        sizes_known && rate > 0.0 ? std::llround(std::max(0.0, total - done) / rate) : -1;
    char text[64];
    std::snprintf(text, sizeof text, "] %3d%%  ", static_cast<int>(fraction * 100.0));
    std::string line = sizes_known
                           ? '[' + std::string(filled, '#') + std::string(24 - filled, '.') + text +
                                 Bytes(done) + " / " + Bytes(total)
                           : Bytes(done);
    if (files_ > 1) {
      line += "  " + std::to_string(completed) + "/" + std::to_string(files_) + " files";
    }
    left < 0      ? std::snprintf(text, sizeof text, "--:--")
    : left < 3600 ? std::snprintf(text, sizeof text, "%lld:%02lld", left / 60, left % 60)
                  : std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", left / 3600,
                                  left / 60 % 60, left % 60);
    out_ << '\r' << line << "  " << Bytes(rate) << "/s  ETA " << text << "\x1b[K" << std::flush;
  }

  std::ostream& out_;
  std::size_t files_;
  std::map<std::string, transaction::FileProgress> seen_;
  Clock::time_point started_ = Clock::now();
  Clock::time_point drawn_at_;  // the epoch until the first drawing
};

}  // namespace tarnwick::cli

#endif  // TARNWICK_TOOLS_CLI_PROGRESS_BAR_H_
