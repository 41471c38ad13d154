// C functions for watching and shaping the file transfers of transactions.
#include <cstdint>
#include <string>

#include "ctarnwick.h"
#include "ctarnwick/common.h"
#include "tarnwick/transaction.h"
#include "tarnwick/transfer_observer.h"

using tarnwick::ctarnwick::Call;
using tarnwick::ctarnwick::Guard;
using tarnwick::transaction::FileProgress;
using tarnwick::transaction::ProgressAction;
using tarnwick::transaction::Transaction;
using tarnwick::transaction::TransferDirection;

extern "C" {

int tarnwick_transaction_transaction_set_progress_callback(
    tarnwick_transaction_transaction* transaction, tarnwick_transaction_progress_callback callback,
    void* user_data) {
  return Guard(
      "int tarnwick_transaction_transaction_set_progress_callback( "
      "tarnwick_transaction_transaction *transaction, tarnwick_transaction_progress_callback "
      "callback, void *user_data)",
      [&](const Call& call) {
        Transaction* object = call.Unwrap<Transaction>(transaction, "transaction");
        if (callback == nullptr) {
          return static_cast<int>(object->SetProgressCallback(nullptr));
        }
        return static_cast<int>(object->SetProgressCallback([callback, user_data](
                                                                const FileProgress& progress) {
          const std::string local_path = progress.local_path.string();
          tarnwick_transaction_file_progress view;
          view.entity_id = progress.entity_id.c_str();
          view.local_path = local_path.c_str();
          view.direction = progress.direction == TransferDirection::UPLOAD
                               ? TARNWICK_TRANSACTION_UPLOAD
                               : TARNWICK_TRANSACTION_DOWNLOAD;
          view.bytes_done = progress.bytes_done;
          view.bytes_total = progress.bytes_total ? static_cast<std::int64_t>(*progress.bytes_total)
                                                  : std::int64_t{-1};
          view.complete = progress.complete;
          return callback(&view, user_data) == 0 ? ProgressAction::CONTINUE : ProgressAction::STOP;
        }));
      });
}

}  // extern "C"
