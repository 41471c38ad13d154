#ifndef TARNWICK_TRANSFER_OBSERVER_H_
#define TARNWICK_TRANSFER_OBSERVER_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "tarnwick/export.h"

namespace tarnwick::transaction {

enum class TransferDirection { UPLOAD, DOWNLOAD };

// What a progress callback asks of the transaction.
enum class ProgressAction {
  CONTINUE,
  // Cancels the transaction, with the outcome of Transaction::Cancel.
  STOP,
};

// The state of one file transfer as a progress callback sees it.
struct TARNWICK_EXPORT FileProgress {
  // The entity whose file moves; empty for the upload of an entity that has
  // no id yet (an insertion).
  std::string entity_id;
  // The local file read (upload) or written (download).
  std::filesystem::path local_path;
  TransferDirection direction = TransferDirection::UPLOAD;
  // Bytes moved so far; never decreases between reports of one transfer.
  std::uint64_t bytes_done = 0;
  // The file's size when known: always for uploads, for downloads when the
  // server named it.
  std::optional<std::uint64_t> bytes_total;
  // The last report of the transfer: all bytes have moved and the call
  // succeeded.
  bool complete = false;
};

// Called during an execution with the progress of each file transfer: after
// at least 64 KiB or 100 ms since the previous report of that file (never
// for each message), and once when the file has completed. See
// Transaction::SetProgressCallback for the thread it runs on and what it
// must not do.
using ProgressCallback = std::function<ProgressAction(const FileProgress& progress)>;

}  // namespace tarnwick::transaction

#endif  // TARNWICK_TRANSFER_OBSERVER_H_
