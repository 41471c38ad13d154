/*
 * Creates transactions that use the connection's stubs and channels and start with its limits,
 * timeouts and retry policy. Everything is set before the caller receives the transaction.
 */
#include <memory>

#include "tarnwick/connection.h"
#include "tarnwick/transaction.h"
#include "tarnwick/transaction/transaction_execution.h"

namespace tarnwick::connection {

std::unique_ptr<transaction::Transaction> Connection::CreateTransaction() const {
  auto transaction = std::make_unique<transaction::Transaction>(
      entity_transaction_service, file_transmission_service, upload_chunk_size);
  // Slot channels serve the file transfers, while `channel` is the connection's own.
  transaction->execution->SetConnectionResources(transfer_channels, channel, max_answer_memory);
  transaction->SetMaxParallelTransfers(max_parallel_transfers);
  transaction->SetMaxDownloadSize(max_download_size);
  transaction->SetTimeout(call_settings.timeout);
  transaction->SetStallTimeout(call_settings.stall_timeout);
  transaction->SetRetryPolicy(call_settings.retry);
  return transaction;
}

}  // namespace tarnwick::connection
