#ifndef TARNWICK_TRANSACTION_TRANSACTION_EXECUTION_H_
#define TARNWICK_TRANSACTION_TRANSACTION_EXECUTION_H_

#include <grpc/support/time.h>
#include <grpcpp/channel.h>
#include <grpcpp/completion_queue.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tarnwick/arena.h"
#include "tarnwick/call_settings.h"
#include "tarnwick/connection_configuration.h"
#include "tarnwick/engine/execution.h"
#include "tarnwick/entity.h"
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
class TransferChannels;
}  // namespace tarnwick::connection

namespace tarnwick::transaction {

class HandlerInterface;

// Everything a Transaction is apart from its interface: the request being
// built, the execution (its status machine, its calls and their completion
// queue) and the results. Transaction owns one and hands every operation to
// it, so that the execution's internals stay out of the installed header and
// the exported symbols. The operations named like Transaction's keep their
// contracts (see transaction.h), including thread safety.
class TransactionExecution {
 public:
  TransactionExecution(
      std::shared_ptr<voskel::entity::v1::EntityTransactionService::Stub>
          entity_transaction_service,
      std::shared_ptr<voskel::entity::v1::FileTransmissionService::Stub> file_transmission_service,
      std::uint64_t upload_chunk_size);
  TransactionExecution(const TransactionExecution&) = delete;
  TransactionExecution& operator=(const TransactionExecution&) = delete;
  ~TransactionExecution() = default;

  StatusCode RetrieveById(const std::string& id);
  // All of `ids` or none, one retrieval each.
  StatusCode RetrieveByIds(const std::vector<std::string>& ids);
  StatusCode RetrieveAndDownloadFileById(const std::string& id, const std::string& local_path);
  StatusCode Query(const std::string& query);
  StatusCode InsertEntity(entity::Entity* entity);
  StatusCode InsertEntity(entity::Entity&& entity);
  StatusCode UpdateEntity(entity::Entity* entity);
  StatusCode DeleteById(const std::string& id);
  TransactionStatus GetStatus() const;
  StatusCode SetProgressCallback(ProgressCallback callback);
  StatusCode SetMaxParallelTransfers(int count);
  int GetMaxParallelTransfers() const;
  StatusCode SetMaxDownloadSize(std::optional<std::uint64_t> bytes);
  std::optional<std::uint64_t> GetMaxDownloadSize() const;
  void SetTimeout(std::chrono::milliseconds timeout);
  std::chrono::milliseconds GetTimeout() const;
  void SetStallTimeout(std::chrono::milliseconds stall_timeout);
  void SetRetryPolicy(const configuration::RetryPolicy& policy);
  StatusCode ExecuteAsynchronously();
  TransactionStatus WaitForIt() const;
  TransactionStatus Execute();
  void Cancel();
  const ResultSet& GetResultSet() const;
  std::unique_ptr<ResultSet> ReleaseResultSet();
  long GetCountResult() const noexcept { return query_count; }
  const ResultTable& GetResultTable() const;

  // Set by the connection that creates the transaction, before it is used:
  // see the members of the same names.
  void SetConnectionResources(std::shared_ptr<connection::TransferChannels> channels,
                              std::shared_ptr<grpc::ChannelInterface> channel,
                              std::uint64_t answer_memory_limit) {
    transfer_channels = std::move(channels);
    answer_channel = std::move(channel);
    max_answer_memory = answer_memory_limit;
  }

 private:
  // Installs `handler` as the current handler and drives it until it has
  // finished; returns its status. Installs nothing and returns the status
  // when the execution has ended already. For a transfer, `action` and the
  // path of `file` are logged at info level when the handler is installed.
  TransactionStatus ProcessCalls(std::unique_ptr<HandlerInterface> handler,
                                 const char* action = nullptr,
                                 const FileDescriptor* file = nullptr);

  enum class Operation { RETRIEVAL, INSERTION, UPDATE, DELETION };

  // Rules 1 and 2 of every building operation: GO_ON to proceed.
  StatusCode CheckBuildable(Operation operation);
  voskel::entity::v1::RetrieveRequest* AddRetrieveRequest();
  StatusCode Proceed();

  // READY or GO_ON becomes EXECUTING (returned); otherwise the refusal's
  // code.
  StatusCode BeginExecution();
  // Runs a begun execution to its end and returns the final status. The
  // transaction may be released as soon as it has returned.
  TransactionStatus RunExecution();
  // Runs the attempts of the execution: one, or as many as the retry
  // policy allows for a transaction that only reads.
  void DoExecuteTransaction();
  // One attempt: the execution's steps, in order: register the uploads,
  // upload each file, send the request, download each file, evaluate the
  // response. Each step makes its call through RunStep; false ends the
  // execution.
  void RunAttempt();
  void RegisterUploads();
  // Refuses the transaction's files larger than the server's advertised
  // maximum file size, before any byte is sent; false when it refused one.
  bool CheckUploadSizes();
  // A file transfer waiting for its turn: makes its handler for a tag, on
  // a completion queue and a file transmission stub with the stub's channel
  // (null for a transaction made from stubs alone).
  struct PendingTransfer {
    std::function<std::unique_ptr<HandlerInterface>(
        std::unique_ptr<HandlerInterface>* tag, grpc::CompletionQueue* queue,
        voskel::entity::v1::FileTransmissionService::Stub* stub, grpc::ChannelInterface* channel)>
        make;
    // "Uploading " or "Downloading ", logged with the local path on start.
    const char* action;
    // "upload of " or "download of ", for the texts about the transfer.
    const char* what;
    const FileDescriptor* file;
  };
  PendingTransfer PrepareUpload(const FileDescriptor& file);
  // Runs the transfers, one after another through RunStep or up to
  // max_parallel_transfers at once through ProcessParallelCalls; says
  // whether the execution goes on.
  bool RunTransfers(std::vector<PendingTransfer> transfers);
  // One transfer slot of ProcessParallelCalls, and the shared state of
  // such a run (defined with them).
  struct TransferSlot;
  struct ParallelRun;
  // Drives the transfers, up to max_parallel_transfers of them at once, to
  // their end; returns EXECUTING when all succeeded, otherwise the status
  // of the first failure (or the status of an ended execution). Each slot
  // has its own completion queue, channel and thread; this thread hands
  // their progress reports to the callback. Empty when no slot's thread
  // could be started (nothing was transferred then).
  std::optional<TransactionStatus> ProcessParallelCalls(std::vector<PendingTransfer>& transfers);
  // Starts a thread for each of the first `width` slots of `run`; fewer
  // when a thread cannot be started (logged).
  std::vector<std::thread> StartSlotThreads(ParallelRun& run, std::size_t width);
  // Hands the slots' progress reports to the callback until every slot's
  // thread has ended. life.mutex not held.
  void DeliverParallelReports(ParallelRun& run);
  // The thread of one slot: runs the next waiting transfer until none is
  // left or the run ends, then closes the slot's queue.
  void RunSlot(ParallelRun& run, std::size_t index);
  // Starts the next waiting transfer in the slot; false when none was
  // started. life.mutex held.
  bool StartTransfer(ParallelRun& run, std::size_t index);
  // Drives the slot's started transfer to its end; false when the slot was
  // closed by a cancellation.
  bool DriveTransfer(ParallelRun& run, std::size_t index);
  // A transfer of the slot has ended with `outcome`: the first failure
  // becomes the run's and cancels the transfers still running.
  // life.mutex held.
  void FinishTransfer(ParallelRun& run, std::size_t index, const TransactionStatus& outcome);
  // Queues `report` of slot `index` for the callback, in place of the
  // slot's older undelivered report of the same file. life.mutex
  // held.
  void QueueReport(ParallelRun& run, std::size_t index, FileProgress report);
  // The first part of ProcessCalls, under life.mutex: installs and
  // starts `handler`; the step's outcome when it has ended already.
  std::optional<TransactionStatus> StartCall(std::unique_ptr<HandlerInterface> handler,
                                             const char* action, const FileDescriptor* file);
  // The one stall check of the calls on the executing thread and of the
  // transfer slots: cancels the call of `handler` (of `transfer`, or of the
  // current step when null) when it has moved no byte for the stall
  // timeout, and says whether it did. The handler's lock held.
  bool CancelIfStalled(HandlerInterface& handler, const PendingTransfer* transfer) const;
  bool SendRequest();
  // Points the download entries at the download ids of the response.
  void TakeDownloadIds();
  PendingTransfer PrepareDownload(const std::string& entity_id, const FileDescriptor& file);
  bool IsExecuting() const;
  // Sets the status from the execution unless Cancel came first.
  void SetStatusFromTask(const TransactionStatus& new_status) const;
  // Cancels the pending calls of the execution and closes the transfer
  // slots, for a cancellation of `life`. life.mutex held.
  void CancelCalls();
  // Hands `report` to the progress callback; false when the callback has
  // cancelled the transaction (by STOP or by throwing). Execution only,
  // mutex not held.
  bool DeliverProgress(const FileProgress& report);
  // The one step runner: drives `handler`, the step `step` (its name in
  // the texts of expiries and stalls), through ProcessCalls, makes its
  // result the status (unless cancelled) and says whether the execution
  // goes on.
  bool RunStep(std::unique_ptr<HandlerInterface> handler, std::string step,
               const char* action = nullptr, const FileDescriptor* file = nullptr);
  // The status `outcome` of the finished current handler as the step's
  // result: a stall or the expiry of the execution's deadline named as such.
  // `received_data`: whether response data of the call arrived. Execution
  // only.
  TransactionStatus StepOutcome(const TransactionStatus& outcome, bool stalled, bool received_data);
  // Whether `outcome` is the expiry of the execution's own deadline (and
  // not a code 4 that the server sent).
  bool IsOwnDeadlineExpiry(const TransactionStatus& outcome) const;
  // Publishes a step's outcome as the status, unless another attempt may
  // cure it (then it is kept for the retry loop); says whether the execution
  // goes on.
  bool ConcludeStep(TransactionStatus outcome);
  // How long the execution waits for an event before it looks at the
  // transfers for stalls (one second without stall detection).
  gpr_timespec PollInterval() const;
  void ProcessTerminated() const;
  // The entities of the response, in its order (those of a query's result
  // set in theirs), viewing it in place.
  std::vector<std::unique_ptr<entity::Entity>> ResponseEntities() const;
  std::unique_ptr<entity::Entity> ProcessRetrieveResponse(
      voskel::entity::v1::RetrieveResponse* retrieve_response,
      std::vector<std::unique_ptr<entity::Entity>>* entities) const;

  // The arena of the request, the response and everything received for
  // them, shared with the result set, its entities and the result table
  // (see arena.h). Declared first: released after everything else.
  utility::SharedArena storage;
  // The storage of entities whose messages the request views (moved in).
  std::vector<utility::SharedArena> moved_storage;
  // The status machine, its mutex (which also guards transaction_handler,
  // the handler's state and parallel_slots) and the completion queue of the
  // calls on the executing thread.
  mutable engine::Lifecycle life;
  // The current handler; its address is the tag of every call.
  std::unique_ptr<HandlerInterface> transaction_handler;
  std::vector<FileDescriptor> upload_files;
  std::map<std::string, FileDescriptor> download_files;
  bool has_query = false;
  TransactionType transaction_type = TransactionType::NONE;
  std::shared_ptr<voskel::entity::v1::EntityTransactionService::Stub> entity_transaction_service;
  std::shared_ptr<voskel::entity::v1::FileTransmissionService::Stub> file_transmission_service;
  // On `storage`.
  voskel::entity::v1::MultiTransactionRequest* request;
  voskel::entity::v1::MultiTransactionResponse* response;
  voskel::entity::v1::RegisterFileUploadResponse* registration_response = nullptr;
  std::uint64_t upload_chunk_size;
  // The bytes per upload message, decided at registration.
  std::uint64_t upload_message_size = 0;
  mutable long query_count = -1;
  mutable std::unique_ptr<MultiResultSet> result_set;
  mutable std::unique_ptr<ResultTable> result_table;
  // Changed only while not executing, under life.mutex; the
  // execution reads it without the mutex.
  ProgressCallback progress_callback;
  // Changed only while not executing, like progress_callback.
  int max_parallel_transfers = 1;
  std::optional<std::uint64_t> max_download_size;
  // The slots of the transfers that run at once. The vector is guarded by
  // life.mutex; each slot's handler by the slot's own mutex.
  std::vector<std::unique_ptr<TransferSlot>> parallel_slots;
  // The channels of parallel transfers; without them (a transaction made
  // from stubs alone) every slot uses file_transmission_service.
  std::shared_ptr<connection::TransferChannels> transfer_channels;
  // The channel of entity_transaction_service and the memory limit per
  // answer (see ConnectionConfiguration::SetMaxAnswerMemory); without the
  // channel (a transaction made from stubs alone) answers are not held to
  // the limit. Set by the connection.
  std::shared_ptr<grpc::ChannelInterface> answer_channel;
  std::uint64_t max_answer_memory = configuration::ConnectionConfiguration::kDefaultMaxAnswerMemory;
  // The limits; guarded by life.mutex.
  std::chrono::milliseconds timeout{0};
  std::chrono::milliseconds stall_timeout{0};
  configuration::RetryPolicy retry_policy;
  // State of the running attempt, used by the execution only: the limits as
  // read at the start, the deadline, the name of the current step (for the
  // texts of expiries and stalls) and whether the last finished call
  // received response data.
  configuration::RetryPolicy attempt_policy;
  bool repeatable_execution = false;
  int attempt_number = 1;
  // Set by the step runner: the attempt failed in a way that another
  // attempt may cure (not published as the status).
  std::optional<TransactionStatus> repeat_after;
  std::chrono::milliseconds attempt_timeout{0};
  std::chrono::milliseconds attempt_stall_timeout{0};
  // On the steady clock (see the execution's call limits).
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::string step_name;
  bool last_call_received_data = false;
};

}  // namespace tarnwick::transaction

#endif  // TARNWICK_TRANSACTION_TRANSACTION_EXECUTION_H_
