/*
 * Folds per-file progress reports into one terminal line. Each report overwrites its file's entry
 * in a map, and each redraw sums that map afresh, so reported byte counts are running totals, not
 * increments. Reports arriving too soon after a redraw only update the map; a later redraw or the
 * final one shows them. The text itself is built by a static function that depends on its
 * arguments alone.
 */
#include "progress_bar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tarnwick::cli {

namespace {

constexpr std::chrono::milliseconds kRedrawInterval{100};
constexpr int kBarWidth = 24;

std::string Bytes(std::uint64_t bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // The second condition keeps the index inside the table, so huge values stay in TiB. 1536 is
  // divided once and prints as "1.5 KiB".
  while (value >= 1024.0 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  }
  return text;
}

std::string Duration(double seconds) {
  // Rounding before splitting carries properly: 59.6 gives "1:00", not "0:60".
  const auto whole = static_cast<long long>(std::llround(seconds));
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                  whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  }
  return text;
}

}  // namespace

ProgressBar::ProgressBar(std::ostream& out, std::size_t files)
    : out(out), files(files), started(std::chrono::steady_clock::now()) {}

transaction::ProgressCallback ProgressBar::Callback() {
  // Captures this, so the bar must outlive the callback.
  return [this](const transaction::FileProgress& progress) {
    Update(progress);
    return transaction::ProgressAction::CONTINUE;
  };
}

void ProgressBar::Update(const transaction::FileProgress& progress) {
  File& file = seen[progress.local_path.string() + '\n' + progress.entity_id];
  file.done = progress.bytes_done;
  file.total = progress.bytes_total;
  file.complete = progress.complete;
  const auto now = std::chrono::steady_clock::now();
  if (!drawn_at || now - *drawn_at >= kRedrawInterval) {
    Draw();
  }
}

void ProgressBar::Draw() {
  std::uint64_t done = 0;
  std::uint64_t sum = 0;
  // Until all files have reported a size, the sum is only partial and would overstate the
  // percentage.
  bool sizes_known = seen.size() == files;
  std::size_t completed = 0;
  for (const auto& [key, file] : seen) {
    done += file.done;
    sum += file.total.value_or(0);
    sizes_known = sizes_known && file.total.has_value();
    completed += file.complete ? 1 : 0;
  }
  const auto now = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(now - started).count();
  out << '\r'
      << Line(done, sizes_known ? std::optional<std::uint64_t>(sum) : std::nullopt, completed,
              files, seconds)
      << "\x1b[K" << std::flush;
  drawn_at = now;
}

void ProgressBar::Finish() {
  if (!drawn_at) {
    return;
  }
  Draw();
  out << '\n' << std::flush;
}

std::string ProgressBar::Line(std::uint64_t done, std::optional<std::uint64_t> total,
                              std::size_t completed, std::size_t files, double seconds) {
  std::string line;
  if (total) {
    // A zero total counts as finished, avoiding a division by zero. The cap at 1.0 keeps the count
    // of dots below from going negative.
    const double fraction =
        *total == 0 ? 1.0 : std::min(1.0, static_cast<double>(done) / static_cast<double>(*total));
    // Truncates, so 50 of 200 bytes gives 6 '#', 18 '.' and 25%.
    const int filled = static_cast<int>(fraction * kBarWidth);
    line += '[' + std::string(static_cast<std::size_t>(filled), '#') +
            std::string(static_cast<std::size_t>(kBarWidth - filled), '.') + "] ";
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100.0));
    line += percent;
    line += "  " + Bytes(done) + " / " + Bytes(*total);
  } else {
    line += Bytes(done);
  }
  if (files > 1) {
    line += "  " + std::to_string(completed) + "/" + std::to_string(files) + " files";
  }
  // Average since construction, not the current speed.
  const double rate = seconds > 0.0 ? static_cast<double>(done) / seconds : 0.0;
  line += "  " + Bytes(static_cast<std::uint64_t>(rate)) + "/s";
  if (total && rate > 0.0) {
    // The min stops the unsigned subtraction from wrapping when done exceeds the total.
    const double left = static_cast<double>(*total - std::min(done, *total)) / rate;
    line += "  ETA " + Duration(left);
  } else {
    line += "  ETA --:--";
  }
  return line;
}

}  // namespace tarnwick::cli
