/*
 * Builds a transaction from the connection's services and upload chunk size, applies its parallel
 * transfer limit and hands ownership to the caller.
 */
#include <memory>

#include "tarnwick/connection.h"
#include "tarnwick/transaction.h"

namespace tarnwick::connection {

std::unique_ptr<transaction::Transaction> Connection::CreateTransaction() const {
  auto transaction = std::make_unique<transaction::Transaction>(
      entity_transaction_service, file_transmission_service, upload_chunk_size);
  transaction->SetMaxParallelTransfers(max_parallel_transfers);
  return transaction;
}

}  // namespace tarnwick::connection
