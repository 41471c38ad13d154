#ifndef TARNWICK_TRANSACTION_TRANSFER_PROGRESS_H_
#define TARNWICK_TRANSACTION_TRANSFER_PROGRESS_H_

#include <chrono>

namespace tarnwick::transaction {

// When a file transfer last moved data, for the detection of stalled
// transfers: a transfer is stalled once it has moved nothing for the stall
// timeout, counted from its start. Every completed read or write of the
// transfer's stream is progress, so a slow transfer that keeps moving is
// never stalled. Not synchronised: its handler's owner serialises access.
class TransferProgress {
 public:
  // The transfer starts (or moved data) now.
  void Moved() { last_movement = std::chrono::steady_clock::now(); }

  bool IsStalled(std::chrono::milliseconds stall_timeout) const {
    return stall_timeout.count() > 0 &&
           std::chrono::steady_clock::now() - last_movement >= stall_timeout;
  }

 private:
  std::chrono::steady_clock::time_point last_movement = std::chrono::steady_clock::now();
};

}  // namespace tarnwick::transaction

#endif  // TARNWICK_TRANSACTION_TRANSFER_PROGRESS_H_
