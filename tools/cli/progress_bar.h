#ifndef TARNWICK_TOOLS_CLI_PROGRESS_BAR_H_
#define TARNWICK_TOOLS_CLI_PROGRESS_BAR_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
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
// 100 ms and once more, followed by a line break, by Finish.
//
// Fed by the transaction's progress callback, on the thread executing the
// transaction; not synchronised otherwise.
class ProgressBar {
 public:
  ProgressBar(std::ostream& out, std::size_t files);

  // For Transaction::SetProgressCallback; the callback refers to this bar.
  transaction::ProgressCallback Callback();

  // Draws the final state and ends the line; nothing when nothing was
  // drawn.
  void Finish();

  // The line for the given state, without "\r" and erasure; for tests.
  static std::string Line(std::uint64_t done, std::optional<std::uint64_t> total,
                          std::size_t completed, std::size_t files, double seconds);

 private:
  struct File {
    std::uint64_t done = 0;
    std::optional<std::uint64_t> total;
    bool complete = false;
  };

  void Update(const transaction::FileProgress& progress);
  void Draw();

  std::ostream& out;
  std::size_t files;
  std::map<std::string, File> seen;
  std::chrono::steady_clock::time_point started;
  std::optional<std::chrono::steady_clock::time_point> drawn_at;
};

}  // namespace tarnwick::cli

#endif  // TARNWICK_TOOLS_CLI_PROGRESS_BAR_H_
