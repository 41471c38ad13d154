// C functions for watching and shaping the file transfers of transactions.
#include <cstdint>
#include <string>

#include "ctarnwick.h"
#include "ctarnwick/common.h"
#include "tarnwick/connection_configuration.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction.h"
#include "tarnwick/transfer_observer.h"

using tarnwick::configuration::ConnectionConfiguration;
using tarnwick::ctarnwick::Call;
using tarnwick::ctarnwick::GetPlain;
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
        // Null removes the callback. It needs its own branch because a lambda wrapped around a
        // null pointer would count as a callback that is set, and the first progress report would
        // then call through null.
        if (callback == nullptr) {
          return static_cast<int>(object->SetProgressCallback(nullptr));
        }
        // Only the pointers are copied into the lambda, so whatever user_data points to must stay
        // alive for as long as the callback can be called.
        return static_cast<int>(object->SetProgressCallback([callback, user_data](
                                                                const FileProgress& progress) {
          // The path text needs a named variable, since the view keeps only a pointer to it and a
          // temporary would be gone before the callback runs. The view and its strings last for
          // one call, so a callback must copy what it wants to keep.
          const std::string local_path = progress.local_path.string();
          tarnwick_transaction_file_progress view;
          view.entity_id = progress.entity_id.c_str();
          view.local_path = local_path.c_str();
          // Every direction other than UPLOAD is reported as a download.
          view.direction = progress.direction == TransferDirection::UPLOAD
                               ? TARNWICK_TRANSACTION_UPLOAD
                               : TARNWICK_TRANSACTION_DOWNLOAD;
          view.bytes_done = progress.bytes_done;
          // An unknown total becomes -1, which keeps it apart from a known total of 0. A file of
          // 2048 bytes arrives as 2048. The C side must test for a negative value before it
          // computes a percentage.
          view.bytes_total = progress.bytes_total ? static_cast<std::int64_t>(*progress.bytes_total)
                                                  : std::int64_t{-1};
          view.complete = progress.complete;
          // Only 0 lets the transfer continue. Both 1 and -1 stop it.
          return callback(&view, user_data) == 0 ? ProgressAction::CONTINUE : ProgressAction::STOP;
        }));
      });
}

int tarnwick_transaction_transaction_set_max_parallel_transfers(
    tarnwick_transaction_transaction* transaction, int count) {
  return Guard(
      "int tarnwick_transaction_transaction_set_max_parallel_transfers( "
      "tarnwick_transaction_transaction *transaction, int count)",
      [&](const Call& call) {
        // No range is tested here: the transaction judges the count itself, and its code is passed
        // on.
        return static_cast<int>(
            call.Unwrap<Transaction>(transaction, "transaction")->SetMaxParallelTransfers(count));
      });
}

int tarnwick_transaction_transaction_get_max_parallel_transfers(
    tarnwick_transaction_transaction* transaction, int* out) {
  return GetPlain<Transaction>(
      "int tarnwick_transaction_transaction_get_max_parallel_transfers( "
      "tarnwick_transaction_transaction *transaction, int *out)",
      transaction, "transaction", out,
      [](const Transaction& object) { return object.GetMaxParallelTransfers(); });
}

int tarnwick_connection_connection_configuration_set_max_parallel_transfers(
    tarnwick_connection_connection_configuration* configuration, int count) {
  return Guard(
      "int tarnwick_connection_connection_configuration_set_max_parallel_transfers( "
      "tarnwick_connection_connection_configuration *configuration, int count)",
      [&](const Call& call) {
        auto* object = call.Unwrap<ConnectionConfiguration>(configuration, "configuration");
        // The setter below gives no code back to the caller, so the range is tested here. Both
        // ends are allowed: 1 and kMaxParallelTransfers pass, while 0 and kMaxParallelTransfers +
        // 1 are refused and leave the configuration as it was.
        if (count < 1 || count > ConnectionConfiguration::kMaxParallelTransfers) {
          return static_cast<int>(tarnwick::StatusCode::CONNECTION_CONFIGURATION_ERROR);
        }
        object->SetMaxParallelTransfers(count);
        return 0;
      });
}

int tarnwick_connection_configuration_set_upload_chunk_size(
    tarnwick_connection_connection_configuration* configuration, uint64_t bytes) {
  return Guard(
      "int tarnwick_connection_configuration_set_upload_chunk_size( "
      "tarnwick_connection_connection_configuration *configuration, uint64_t bytes)",
      [&](const Call& call) {
        auto* object = call.Unwrap<ConnectionConfiguration>(configuration, "configuration");
        // A chunk of 0 bytes could never move an upload forward, so it is refused before the
        // setter and the earlier size stays. Any size from 1 up is passed on, with no upper limit
        // at this level.
        if (bytes == 0) {
          return static_cast<int>(tarnwick::StatusCode::CONNECTION_CONFIGURATION_ERROR);
        }
        object->SetUploadChunkSize(bytes);
        return 0;
      });
}

}  // extern "C"
