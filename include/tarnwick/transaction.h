#ifndef TARNWICK_TRANSACTION_H_
#define TARNWICK_TRANSACTION_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/arena.h"
#include "tarnwick/call_settings.h"
#include "tarnwick/connection_configuration.h"
#include "tarnwick/entity.h"
#include "tarnwick/export.h"
#include "tarnwick/file_descriptor.h"
#include "tarnwick/result_set.h"
#include "tarnwick/result_table.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction_status.h"
#include "tarnwick/transaction_type.h"
#include "tarnwick/transfer_observer.h"
#include "voskel/entity/v1/main.grpc.pb.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::connection {
class Connection;
class TransferChannels;
}  // namespace tarnwick::connection

namespace tarnwick::transaction {

class Transaction;
class TransactionExecution;

using entity::FileDescriptor;

// The range form of Transaction::RetrieveById: one retrieval per id, all or
// none, with its codes.
TARNWICK_EXPORT StatusCode RetrieveByIds(Transaction& transaction,
                                         const std::vector<std::string>& ids);

// One unit of work against the server: sub-requests are collected, then sent
// together in one MultiTransaction call (with file uploads before and
// downloads after it), and the response becomes entities, a count or a
// table, and a final status.
//
// Thread safety: built by one thread before ExecuteAsynchronously. While it
// executes, GetStatus, WaitForIt, Execute and Cancel may be called from other
// threads (and the transaction may be destroyed, which cancels it). The
// results are read after WaitForIt or Execute has returned.
//
// Building operations and ExecuteAsynchronously return codes and never
// throw; Execute throws the exception matching an error code.
class TARNWICK_EXPORT Transaction {
 public:
  // `upload_chunk_size` (at least 1) is the client's largest upload message:
  // an upload sends the smaller of it and the server's advertised maximum
  // chunk size (4096 when the server advertises none).
  Transaction(
      std::shared_ptr<voskel::entity::v1::EntityTransactionService::Stub>
          entity_transaction_service,
      std::shared_ptr<voskel::entity::v1::FileTransmissionService::Stub> file_transmission_service,
      std::uint64_t upload_chunk_size =
          configuration::ConnectionConfiguration::kDefaultUploadChunkSize);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // Cancels a running execution and waits for it.
  ~Transaction();

  // Building. Each returns GO_ON when the sub-request was added, otherwise
  // TRANSACTION_STATUS_ERROR (not buildable any more), TRANSACTION_TYPE_ERROR
  // (reads and writes cannot be combined), UNSUPPORTED_FEATURE (a second
  // query) or ENTITY_WITHOUT_ID (an update of an entity without id).
  StatusCode RetrieveById(const std::string& id);
  // One retrieval per id of the range, all or none.
  template <class Iterator>
  StatusCode RetrieveById(Iterator first, Iterator last);
  // Retrieves the entity and downloads its file to `local_path` during the
  // execution. The path is looked at only then. Downloads run in the order
  // of the ids (compared as texts), each into a file that is replaced as a
  // whole; a retrieved entity that the server answered without a download id
  // (typically with an entity error, which ends the transaction in
  // TRANSACTION_ERROR) is not downloaded.
  StatusCode RetrieveAndDownloadFileById(const std::string& id, const std::string& local_path);
  // The query text goes to the server unchanged; at most one per transaction.
  StatusCode Query(const std::string& query);
  // The entity stays owned by the caller; its wire message is copied at once.
  // A file entity with a local path is prepared for upload (its file
  // descriptor then names the upload identifier inside this transaction).
  StatusCode InsertEntity(entity::Entity* entity);
  // The same without copying the entity's message where the entity alone
  // holds its storage (one a program built): the request takes the message
  // over and keeps its storage; otherwise it is copied. Afterwards the
  // entity may only be destroyed; changes made through it could reach the
  // request.
  StatusCode InsertEntity(entity::Entity&& entity);
  StatusCode UpdateEntity(entity::Entity* entity);
  StatusCode DeleteById(const std::string& id);

  TransactionStatus GetStatus() const;

  // Watches the file transfers of the execution (see ProgressCallback); an
  // empty callback removes it. The callback runs on the thread that
  // executes the transaction (the caller's for Execute, a worker's for
  // ExecuteAsynchronously) and never twice at once. With one transfer at a
  // time it runs between two steps of the transfer, so a slow callback
  // slows the transfer. Transfers running side by side (see
  // SetMaxParallelTransfers) move on their own threads while it runs: their
  // reports wait for it in their order, and a newer report of a file
  // replaces an older one of the same file that is still waiting (never the
  // file's last one), so each file's reports stay monotonic and end with
  // its complete one. It may call GetStatus and Cancel of this transaction
  // (Cancel then returns at once, and the cancel takes effect when the
  // callback returns, as ProgressAction::STOP does), no other operation of
  // it. ProgressAction::STOP cancels the transaction with the outcome of
  // Cancel. An exception thrown by the callback cancels the
  // transaction too; its text is then in the status description. Returns
  // SUCCESS, or TRANSACTION_STATUS_ERROR (nothing changed) while the
  // transaction executes.
  StatusCode SetProgressCallback(ProgressCallback callback);

  // How many file transfers (uploads, and downloads) run at once; a
  // connection's transactions start with its configuration's value. 1 moves
  // the files one after another in their order. With more, the transfers
  // start in the same order and each download still replaces its file only
  // once it has arrived whole; the first transfer that fails cancels those
  // still running and its status becomes the transaction's. Each transfer
  // running at once has a thread of its own during the execution and a
  // channel of its own (its own TCP connection, with the connection's
  // credentials and settings, made on first use and kept for the
  // connection's later transactions). Returns SUCCESS,
  // INVALID_ARGUMENT (nothing changed) for a count outside 1 to
  // kMaxParallelTransfers, TRANSACTION_STATUS_ERROR while executing.
  static constexpr int kMaxParallelTransfers =
      configuration::ConnectionConfiguration::kMaxParallelTransfers;
  StatusCode SetMaxParallelTransfers(int count);
  int GetMaxParallelTransfers() const;
  // The most bytes a download of this transaction may bring when the server
  // declares no size for its file (see
  // ConnectionConfiguration::SetMaxDownloadSize); none: no bound. A
  // connection's transactions start with its configuration's. Returns
  // SUCCESS, INVALID_ARGUMENT (nothing changed) for 0,
  // TRANSACTION_STATUS_ERROR while executing.
  StatusCode SetMaxDownloadSize(std::optional<std::uint64_t> bytes);
  std::optional<std::uint64_t> GetMaxDownloadSize() const;
  // Limits of the execution; a connection's transactions start with those
  // of its call settings. They are read when the execution starts. Each
  // throws std::invalid_argument for a negative duration or an invalid
  // policy (see RetryPolicy::Validate), changing nothing.
  //
  // The whole execution (upload registration, uploads, the transaction call
  // and downloads) must complete within `timeout`, else it ends with
  // DEADLINE_EXCEEDED (4) and a text naming the step and the timeout. 0: no
  // deadline.
  void SetTimeout(std::chrono::milliseconds timeout);
  std::chrono::milliseconds GetTimeout() const;
  // A file transfer that moves no data for `stall_timeout` ends the
  // execution with DEADLINE_EXCEEDED (4) and a text naming the file. 0: no
  // stall detection. A call on the local file that does not return moves no
  // data (the commit of a completely received download: after at least two
  // seconds).
  void SetStallTimeout(std::chrono::milliseconds stall_timeout);
  // Repetition of a failed execution of a transaction that only reads (see
  // RetryPolicy); the downloads of a repeated execution start again from the
  // beginning. Transactions that write are never repeated.
  void SetRetryPolicy(const configuration::RetryPolicy& policy);

  // Starts the execution on a worker thread. Returns EXECUTING when
  // started, TRANSACTION_STATUS_ERROR unless the status is READY or GO_ON,
  // UNSUPPORTED_FEATURE for a transaction mixing reads and writes.
  StatusCode ExecuteAsynchronously();
  // Waits for the end of a started execution; returns the status.
  TransactionStatus WaitForIt() const;
  // Runs the execution on the calling thread, with the checks and codes of
  // ExecuteAsynchronously; returns the final status and throws on any error
  // code.
  TransactionStatus Execute();
  // Ends a running execution early; its final status is CANCELLED. Returns
  // once the execution has finished, except when called from the
  // transaction's own progress callback: it then returns at once and the
  // execution ends when the callback returns. Safe from any thread; a
  // second call does nothing. A call on a local file that the file system
  // holds up is not waited for (nor by the deadlines): it finishes on a
  // thread of its own, which then removes the download's temporary file and
  // leaves the target as it was.
  void Cancel();

  // The entities of the response, in sub-request order. Empty before the end
  // and after ReleaseResultSet (both logged as programming errors). The
  // entities share the transaction's arena: a released result set, and an
  // entity released from it, stay valid after the transaction is destroyed.
  const ResultSet& GetResultSet() const;
  // Hands the result set to the caller; the transaction becomes SPOILED.
  std::unique_ptr<ResultSet> ReleaseResultSet();
  // The count of a count query; -1 if none arrived.
  long GetCountResult() const noexcept;
  // The table of a select query; an empty table (no columns, no rows) if
  // none arrived. Valid as long as the transaction; the values its rows hand
  // out share the transaction's arena and may outlive both.
  const ResultTable& GetResultTable() const;

 private:
  // Gives its transactions the channels of parallel transfers.
  friend class connection::Connection;
  friend StatusCode RetrieveByIds(Transaction& transaction, const std::vector<std::string>& ids);

  // The request, the execution and the results (defined in the library).
  std::unique_ptr<TransactionExecution> execution;
};

template <class Iterator>
StatusCode Transaction::RetrieveById(Iterator first, Iterator last) {
  std::vector<std::string> ids;
  for (; first != last; ++first) {
    ids.push_back(std::string(*first));
  }
  return RetrieveByIds(*this, ids);
}

}  // namespace tarnwick::transaction

#endif  // TARNWICK_TRANSACTION_H_
