#include "tarnwick/transaction.h"

#include "tarnwick/transaction/transaction_execution.h"

#include <google/protobuf/arena.h>
#include <google/protobuf/util/json_util.h>
#include <grpc/support/time.h>
#include <grpcpp/channel.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "tarnwick/arena.h"
#include "tarnwick/connection/transfer_channels.h"
#include "tarnwick/engine/call_limits.h"
#include "tarnwick/engine/call_loop.h"
#include "tarnwick/engine/execution.h"
#include "tarnwick/entity/entity_access.h"
#include "tarnwick/logging.h"
#include "tarnwick/transaction/answer_budget.h"
#include "tarnwick/transaction/answer_check.h"
#include "tarnwick/transaction/download_conflicts.h"
#include "tarnwick/transaction/download_request_handler.h"
#include "tarnwick/transaction/entity_transaction_handler.h"
#include "tarnwick/transaction/handler_interface.h"
#include "tarnwick/transaction/local_file_kind.h"
#include "tarnwick/transaction/register_file_upload_handler.h"
#include "tarnwick/transaction/request_building.h"
#include "tarnwick/transaction/result_table_impl.h"
#include "tarnwick/transaction/upload_request_handler.h"

namespace tarnwick::transaction {

using engine::CallDeadlineFor;
using engine::DeadlineAfter;
using engine::InvalidTagStatus;
using engine::IsExpiry;
using engine::IsRepeatable;
using engine::LogRejection;
using engine::QueueWait;
using engine::RepeatAttempts;
using engine::RunOnCallingThread;
using engine::StallStatus;
using engine::StartOnWorker;
using engine::TimeoutStatus;
using engine::WaitOnQueue;
using engine::WithAttempts;

namespace v1 = voskel::entity::v1;

using google::protobuf::Arena;
using logging::LoggerOutputStream;
using logging::TARNWICK_LOG_CHANNEL_TRANSACTION;
using logging::TARNWICK_LOG_LEVEL_DEBUG;
using logging::TARNWICK_LOG_LEVEL_ERROR;
using logging::TARNWICK_LOG_LEVEL_FATAL;
using logging::TARNWICK_LOG_LEVEL_INFO;
using logging::TraceEnterLeaveLogger;

namespace {

bool is_accepted(TransactionType type, TransactionType own_type) {
  return type == own_type || type == TransactionType::MIXED_WRITE ||
         type == TransactionType::MIXED_READ_AND_WRITE;
}

// A static message on no arena: the table lives until process exit.
const ResultTable& empty_result_table() {
  static v1::SelectQueryResult empty_result;
  static const std::unique_ptr<ResultTable> empty_table = ProcessSelectResponse(&empty_result);
  return *empty_table;
}

}  // namespace

namespace {

// For a file with a local path: creates the request's upload identifier,
// points the descriptor at it and keeps a copy of it for the upload.
void prepare_upload(FileDescriptor* file, v1::EntityRequest* entity_request,
                    std::vector<FileDescriptor>* upload_files) {
  if (file->local_path.empty()) {
    return;
  }
  v1::FileTransmissionId* upload_id = entity_request->mutable_upload_id();
  upload_id->set_file_id(get_next_file_id());
  file->file_transmission_id = upload_id;
  upload_files->push_back(*file);
}

}  // namespace

void add_entity_to_request(entity::Entity* entity, v1::EntityRequest* entity_request,
                           std::vector<FileDescriptor>* upload_files) {
  entity->CopyTo(entity_request->mutable_entity());
  prepare_upload(&entity::EntityAccess::GetFileDescriptor(*entity), entity_request, upload_files);
}

void move_entity_to_request(entity::Entity* entity, v1::EntityRequest* entity_request,
                            std::vector<FileDescriptor>* upload_files,
                            std::vector<utility::SharedArena>* kept_storage) {
  // A count of one cannot grow meanwhile: only a holder can make a copy. A
  // request that is not on an arena would delete the entity's message.
  const utility::SharedArena& storage = entity::EntityAccess::GetStorage(*entity);
  v1::Entity* message = entity::EntityAccess::GetMessage(*entity);
  const bool sole_holder =
      storage && storage.use_count() == 1 && message->GetArena() == storage.get();
  if (!sole_holder || entity_request->GetArena() == nullptr) {
    add_entity_to_request(entity, entity_request, upload_files);
    return;
  }
  // Both messages live on arenas, neither of which destroys the other's
  // messages: the request only points at the entity's message, whose
  // storage it keeps through `kept_storage`.
  kept_storage->push_back(storage);
  entity_request->unsafe_arena_set_allocated_entity(message);
  prepare_upload(&entity::EntityAccess::GetFileDescriptor(*entity), entity_request, upload_files);
}

std::string get_next_file_id() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device random_device;
  std::mt19937 generator(random_device());
  std::string id;
  id.reserve(10);
  for (int i = 0; i < 10; ++i) {
    const auto x = static_cast<std::uint32_t>(generator());
    id += kDigits[x >> 28];
  }
  return id;
}

// The slot's mutex guards its handler (and the handler's state) and the
// flags below; it is taken after the execution's `life.mutex`, never
// before, and never held while waiting for it.
struct TransactionExecution::TransferSlot {
  std::mutex mutex;
  grpc::CompletionQueue queue;
  // The slot's stub and its channel (null for a transaction made from stubs
  // alone).
  connection::TransferChannels::Route route;
  // The address of the member is the tag of every call of the slot.
  std::unique_ptr<HandlerInterface> handler;
  const PendingTransfer* transfer = nullptr;
  // An operation of the handler is pending.
  bool busy = false;
  bool stalled = false;
  // The queue is shut down: no operation may be started on it any more;
  // its thread only drains it.
  bool closed = false;
};

// Guarded by the execution's `life.mutex`.
struct TransactionExecution::ParallelRun {
  explicit ParallelRun(std::vector<PendingTransfer>& transfers) : transfers(transfers) {}

  std::vector<PendingTransfer>& transfers;
  std::vector<TransferSlot*> slots;
  std::size_t next = 0;
  // Slot threads that have not ended yet.
  std::size_t working = 0;
  std::optional<TransactionStatus> failure;
  // Reports waiting for the callback, in their order, with their slot. A
  // slot's newer report of the same file replaces its older one that has
  // not been delivered (unless that was the final one), so a slow callback
  // never lets them pile up.
  std::deque<std::pair<std::size_t, FileProgress>> reports;
  // The executing thread waits for `signal`, which is given when a report
  // is queued then and when a slot thread ends.
  bool waiting = false;
  std::condition_variable signal;
};

namespace {

// How long the executing thread lets the reports of transfers running side
// by side gather after delivering some.
constexpr std::chrono::milliseconds kReportGathering{1};

// The transaction whose progress callback this thread is running, if any:
// a Cancel from inside the callback cannot wait for the execution, which
// waits for the callback.
thread_local const TransactionExecution* delivering_progress = nullptr;

// How long a transfer slot waits for its own connection to become ready
// before it leaves its share of the files to the slots whose connections
// work, and how often it looks meanwhile whether any file is left for it.
constexpr std::chrono::milliseconds kSlotReadyBound{2000};
constexpr std::chrono::milliseconds kSlotReadyPoll{50};

// Waits until `channel` is ready (true), while `needed` says that the slot
// still has files to take; false when it is not needed any more or when
// the bound has passed (as on a network path that lets only some
// connections through: a call on it would wait for the connection attempt
// to time out and then fail the transaction). A slot without a channel of
// its own is ready.
bool AwaitSlotChannel(grpc::ChannelInterface* channel, std::size_t slot,
                      const std::function<bool()>& needed) {
  if (channel == nullptr) {
    return true;
  }
  const auto give_up = std::chrono::steady_clock::now() + kSlotReadyBound;
  for (;;) {
    const grpc_connectivity_state state = channel->GetState(true);
    if (state == GRPC_CHANNEL_READY) {
      return true;
    }
    if (!needed()) {
      return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= give_up) {
      LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_INFO)
          << "The connection of parallel transfer slot " << static_cast<std::uint64_t>(slot)
          << " did not become ready within " << kSlotReadyBound.count()
          << " ms; its files go over the other slots' connections.";
      return false;
    }
    const auto wait = std::min<std::chrono::steady_clock::duration>(kSlotReadyPoll, give_up - now);
    channel->WaitForStateChange(
        state, std::chrono::system_clock::now() +
                   std::chrono::duration_cast<std::chrono::system_clock::duration>(wait));
  }
}

}  // namespace

TransactionExecution::TransactionExecution(
    std::shared_ptr<v1::EntityTransactionService::Stub> entity_transaction_service,
    std::shared_ptr<v1::FileTransmissionService::Stub> file_transmission_service,
    std::uint64_t upload_chunk_size)
    : storage(utility::make_shared_arena(utility::kTransactionFirstBlockSize)),
      entity_transaction_service(std::move(entity_transaction_service)),
      file_transmission_service(std::move(file_transmission_service)),
      request(Arena::CreateMessage<v1::MultiTransactionRequest>(storage.get())),
      response(Arena::CreateMessage<v1::MultiTransactionResponse>(storage.get())),
      upload_chunk_size(std::max<std::uint64_t>(upload_chunk_size, 1)),
      result_set(std::make_unique<MultiResultSet>(std::vector<std::unique_ptr<entity::Entity>>())) {
}

// Building ----------------------------------------------------------------

StatusCode TransactionExecution::CheckBuildable(Operation operation) {
  if (life.CheckBuildable() != StatusCode::GO_ON) {
    return StatusCode::TRANSACTION_STATUS_ERROR;
  }
  const bool read = operation == Operation::RETRIEVAL;
  if (transaction_type == TransactionType::NONE) {
    transaction_type = read ? TransactionType::READ_ONLY : TransactionType::MIXED_WRITE;
  }
  bool accepted = false;
  const char* operation_name = "";
  switch (operation) {
    case Operation::RETRIEVAL:
      accepted = transaction_type == TransactionType::READ_ONLY ||
                 transaction_type == TransactionType::MIXED_READ_AND_WRITE;
      operation_name = "a retrieval";
      break;
    case Operation::INSERTION:
      accepted = is_accepted(transaction_type, TransactionType::INSERT);
      operation_name = "an insertion";
      break;
    case Operation::UPDATE:
      accepted = is_accepted(transaction_type, TransactionType::UPDATE);
      operation_name = "an update";
      break;
    case Operation::DELETION:
      accepted = is_accepted(transaction_type, TransactionType::DELETE);
      operation_name = "a deletion";
      break;
  }
  if (!accepted) {
    LogRejection(StatusCode::TRANSACTION_TYPE_ERROR,
                 std::string("You cannot add ") + operation_name +
                     " to this transaction because it has the wrong TransactionType.");
    return StatusCode::TRANSACTION_TYPE_ERROR;
  }
  return StatusCode::GO_ON;
}

v1::RetrieveRequest* TransactionExecution::AddRetrieveRequest() {
  return request->add_requests()->mutable_retrieve_request();
}

StatusCode TransactionExecution::Proceed() { return life.Proceed(); }

StatusCode TransactionExecution::RetrieveById(const std::string& id) {
  const StatusCode code = CheckBuildable(Operation::RETRIEVAL);
  if (code != StatusCode::GO_ON) {
    return code;
  }
  AddRetrieveRequest()->set_id(id);
  return Proceed();
}

StatusCode TransactionExecution::RetrieveByIds(const std::vector<std::string>& ids) {
  const StatusCode code = CheckBuildable(Operation::RETRIEVAL);
  if (code != StatusCode::GO_ON) {
    return code;
  }
  for (const std::string& id : ids) {
    AddRetrieveRequest()->set_id(id);
  }
  return Proceed();
}

StatusCode TransactionExecution::RetrieveAndDownloadFileById(const std::string& id,
                                                             const std::string& local_path) {
  const StatusCode code = CheckBuildable(Operation::RETRIEVAL);
  if (code != StatusCode::GO_ON) {
    return code;
  }
  if (CheckDownloadConflict(download_files, id, local_path) != StatusCode::GO_ON ||
      CheckDownloadTarget(local_path) != StatusCode::GO_ON) {
    return StatusCode::FILE_DOWNLOAD_ERROR;
  }
  v1::RetrieveRequest* retrieve = AddRetrieveRequest();
  retrieve->set_id(id);
  retrieve->set_register_file_download(true);
  download_files[id].local_path = local_path;
  return Proceed();
}

StatusCode TransactionExecution::Query(const std::string& query) {
  const StatusCode code = CheckBuildable(Operation::RETRIEVAL);
  if (code != StatusCode::GO_ON) {
    return code;
  }
  if (has_query) {
    LogRejection(StatusCode::UNSUPPORTED_FEATURE,
                 "Currently the number of queries which can be processed in a single "
                 "transaction is limitted to one.");
    return StatusCode::UNSUPPORTED_FEATURE;
  }
  has_query = true;
  AddRetrieveRequest()->mutable_query()->set_query(query);
  return Proceed();
}

StatusCode TransactionExecution::InsertEntity(entity::Entity* entity) {
  const StatusCode code = CheckBuildable(Operation::INSERTION);
  if (code != StatusCode::GO_ON) {
    return code;
  }
  v1::EntityRequest* entity_request =
      request->add_requests()->mutable_insert_request()->mutable_entity_request();
  add_entity_to_request(entity, entity_request, &upload_files);
  return Proceed();
}

StatusCode TransactionExecution::InsertEntity(entity::Entity&& entity) {
  const StatusCode code = CheckBuildable(Operation::INSERTION);
  if (code != StatusCode::GO_ON) {
    return code;
  }
  v1::EntityRequest* entity_request =
      request->add_requests()->mutable_insert_request()->mutable_entity_request();
  move_entity_to_request(&entity, entity_request, &upload_files, &moved_storage);
  return Proceed();
}

StatusCode TransactionExecution::UpdateEntity(entity::Entity* entity) {
  const StatusCode code = CheckBuildable(Operation::UPDATE);
  if (code != StatusCode::GO_ON) {
    return code;
  }
  if (entity->GetId().empty()) {
    LogRejection(StatusCode::ENTITY_WITHOUT_ID,
                 "You cannot update this entity without any id. Probably you did not retrieve "
                 "it first? Entity updates should always start with the retrieval of the "
                 "existing entity which may then be changed.");
    return StatusCode::ENTITY_WITHOUT_ID;
  }
  v1::EntityRequest* entity_request =
      request->add_requests()->mutable_update_request()->mutable_entity_request();
  add_entity_to_request(entity, entity_request, &upload_files);
  return Proceed();
}

StatusCode TransactionExecution::DeleteById(const std::string& id) {
  const StatusCode code = CheckBuildable(Operation::DELETION);
  if (code != StatusCode::GO_ON) {
    return code;
  }
  request->add_requests()->mutable_delete_request()->set_id(id);
  return Proceed();
}

TransactionStatus TransactionExecution::GetStatus() const { return life.GetStatus(); }

StatusCode TransactionExecution::SetMaxParallelTransfers(int count) {
  if (count < 1 || count > Transaction::kMaxParallelTransfers) {
    return StatusCode::INVALID_ARGUMENT;
  }
  std::lock_guard<std::mutex> lock(life.mutex);
  if (life.running) {
    return StatusCode::TRANSACTION_STATUS_ERROR;
  }
  max_parallel_transfers = count;
  return StatusCode::SUCCESS;
}

StatusCode TransactionExecution::SetMaxDownloadSize(std::optional<std::uint64_t> bytes) {
  if (bytes && *bytes == 0) {
    return StatusCode::INVALID_ARGUMENT;
  }
  std::lock_guard<std::mutex> lock(life.mutex);
  if (life.running) {
    return StatusCode::TRANSACTION_STATUS_ERROR;
  }
  max_download_size = bytes;
  return StatusCode::SUCCESS;
}

std::optional<std::uint64_t> TransactionExecution::GetMaxDownloadSize() const {
  std::lock_guard<std::mutex> lock(life.mutex);
  return max_download_size;
}

int TransactionExecution::GetMaxParallelTransfers() const {
  std::lock_guard<std::mutex> lock(life.mutex);
  return max_parallel_transfers;
}

StatusCode TransactionExecution::SetProgressCallback(ProgressCallback callback) {
  std::lock_guard<std::mutex> lock(life.mutex);
  if (life.running) {
    return StatusCode::TRANSACTION_STATUS_ERROR;
  }
  progress_callback = std::move(callback);
  return StatusCode::SUCCESS;
}

// Limits ------------------------------------------------------------------

void TransactionExecution::SetTimeout(std::chrono::milliseconds new_timeout) {
  if (new_timeout.count() < 0) {
    throw std::invalid_argument("A transaction's timeout must not be negative.");
  }
  std::lock_guard<std::mutex> lock(life.mutex);
  timeout = new_timeout;
}

std::chrono::milliseconds TransactionExecution::GetTimeout() const {
  std::lock_guard<std::mutex> lock(life.mutex);
  return timeout;
}

void TransactionExecution::SetStallTimeout(std::chrono::milliseconds new_stall_timeout) {
  if (new_stall_timeout.count() < 0) {
    throw std::invalid_argument("A transaction's stall timeout must not be negative.");
  }
  std::lock_guard<std::mutex> lock(life.mutex);
  stall_timeout = new_stall_timeout;
}

void TransactionExecution::SetRetryPolicy(const configuration::RetryPolicy& policy) {
  try {
    policy.Validate();
  } catch (const std::exception& error) {
    throw std::invalid_argument(error.what());
  }
  std::lock_guard<std::mutex> lock(life.mutex);
  retry_policy = policy;
}

// Execution ---------------------------------------------------------------

StatusCode TransactionExecution::BeginExecution() {
  return life.Begin(true, [this] {
    if (transaction_type != TransactionType::MIXED_READ_AND_WRITE) {
      return StatusCode::EXECUTING;
    }
    LogRejection(StatusCode::UNSUPPORTED_FEATURE,
                 "MIXED_WRITE UNSUPPORTED: The current implementation does not support mixed "
                 "read and write transactions (containing retrievals, insertions, deletions, "
                 "and updates in one transaction).");
    return StatusCode::UNSUPPORTED_FEATURE;
  });
}

TransactionStatus TransactionExecution::RunExecution() {
  return life.Run([this] { DoExecuteTransaction(); });
}

StatusCode TransactionExecution::ExecuteAsynchronously() {
  return StartOnWorker(BeginExecution(), [this] { RunExecution(); });
}

TransactionStatus TransactionExecution::WaitForIt() const { return life.Wait(); }

TransactionStatus TransactionExecution::Execute() {
  return RunOnCallingThread(BeginExecution(), [this] { return RunExecution(); });
}

void TransactionExecution::Cancel() {
  TraceEnterLeaveLogger trace(TARNWICK_LOG_CHANNEL_TRANSACTION, "Transaction::Cancel()");
  // From the progress callback the execution ends once it returns.
  life.Cancel([this] { CancelCalls(); }, delivering_progress != this);
}

void TransactionExecution::CancelCalls() {
  if (transaction_handler && !life.Evaluated()) {
    transaction_handler->Cancel();
  }
  for (const std::unique_ptr<TransferSlot>& slot : parallel_slots) {
    // The slot's thread drains its queue.
    std::lock_guard<std::mutex> slot_lock(slot->mutex);
    if (!slot->closed) {
      if (slot->busy) {
        slot->handler->Cancel();
      }
      slot->closed = true;
      slot->queue.Shutdown();
    }
  }
}

bool TransactionExecution::DeliverProgress(const FileProgress& report) {
  ProgressAction action = ProgressAction::CONTINUE;
  bool threw = true;
  std::string failure;
  const TransactionExecution* const outer = delivering_progress;
  delivering_progress = this;
  try {
    action = progress_callback(report);
    threw = false;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "an exception of unknown type";
  }
  delivering_progress = outer;
  if (!threw && action == ProgressAction::CONTINUE) {
    return true;
  }
  const char* what = report.direction == TransferDirection::UPLOAD ? "upload" : "download";
  TransactionStatus final_status = TransactionStatus::CANCELLED();
  if (!threw) {
    LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_INFO)
        << "The progress callback stopped the transaction during the " << what << " of "
        << report.local_path;
  } else {
    LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_ERROR)
        << "The progress callback threw during the " << what << " of " << report.local_path << ": "
        << failure;
    final_status = TransactionStatus(
        StatusCode::CANCELLED, get_status_description(StatusCode::CANCELLED) +
                                   " Original error: The progress callback threw: " + failure);
  }
  std::lock_guard<std::mutex> lock(life.mutex);
  if (!life.cancelled) {
    life.CancelLocked(final_status, [this] { CancelCalls(); });
  }
  return false;
}

bool TransactionExecution::IsExecuting() const { return life.IsExecuting(); }

void TransactionExecution::SetStatusFromTask(const TransactionStatus& new_status) const {
  life.SetStatusFromTask(new_status);
}

bool TransactionExecution::RunStep(std::unique_ptr<HandlerInterface> handler, std::string step,
                                   const char* action, const FileDescriptor* file) {
  step_name = std::move(step);
  TransactionStatus outcome = ProcessCalls(std::move(handler), action, file);
  // Without the lock: the clean-up of a transfer that has ended runs on
  // another thread.
  if (transaction_handler) {
    transaction_handler->AwaitFileCalls();
  }
  return ConcludeStep(std::move(outcome));
}

bool TransactionExecution::ConcludeStep(TransactionStatus outcome) {
  if (repeatable_execution && outcome.IsError()) {
    // A failure that another attempt may cure is not published: the
    // execution stays EXECUTING while it pauses and starts again.
    if (attempt_number < attempt_policy.max_attempts && !last_call_received_data &&
        IsRepeatable(attempt_policy, outcome.GetCode())) {
      repeat_after = std::move(outcome);
      return false;
    }
    outcome = WithAttempts(outcome, attempt_number);
  }
  SetStatusFromTask(outcome);
  return IsExecuting();
}

// The steps of the execution; each makes its calls through RunStep and says
// whether the execution goes on.

void TransactionExecution::DoExecuteTransaction() {
  {
    std::lock_guard<std::mutex> lock(life.mutex);
    attempt_policy = retry_policy;
    attempt_timeout = timeout;
    attempt_stall_timeout = stall_timeout;
  }
  // Only what reads nothing but the server's state may be sent again.
  repeatable_execution = attempt_policy.Enabled() &&
                         transaction_type == TransactionType::READ_ONLY && upload_files.empty();
  // The channel is looked up only where a pause may come.
  const std::shared_ptr<grpc::ChannelInterface> channel =
      repeatable_execution && transfer_channels ? transfer_channels->ForSlot(0).channel : nullptr;
  RepeatAttempts(
      attempt_policy, "transaction", channel.get(),
      [this](int attempt) {
        if (attempt > 1) {
          // Downloads get fresh ids from the repeated transaction call.
          response->Clear();
          for (auto& entry : download_files) {
            entry.second.file_transmission_id = nullptr;
          }
        }
        attempt_number = attempt;
        deadline = DeadlineAfter(attempt_timeout);
        repeat_after.reset();
        last_call_received_data = false;
        RunAttempt();
        return repeat_after;
      },
      [this](std::chrono::steady_clock::time_point end) { return life.WaitUntilCancelled(end); });
}

void TransactionExecution::RunAttempt() {
  if (!upload_files.empty()) {
    // A failed or rejected registration ends the execution at the first
    // upload's step.
    RegisterUploads();
    if (!CheckUploadSizes()) {
      return;
    }
    std::vector<PendingTransfer> uploads;
    for (const FileDescriptor& file : upload_files) {
      uploads.push_back(PrepareUpload(file));
    }
    if (!RunTransfers(std::move(uploads))) {
      return;
    }
  }
  if (!IsExecuting() || !SendRequest()) {
    return;
  }
  if (const auto mismatch = CheckAnswer(*request, *response)) {
    SetStatusFromTask(*mismatch);
    return;
  }
  if (!download_files.empty()) {
    TakeDownloadIds();
    std::vector<PendingTransfer> downloads;
    for (const auto& [id, file] : download_files) {
      // An entity that received no download id (it does not exist, for
      // instance) has nothing to download; the evaluation fails the
      // transaction for it (TRANSACTION_ERROR when the server attached
      // errors, else FILE_DOWNLOAD_ERROR).
      if (file.file_transmission_id != nullptr) {
        downloads.push_back(PrepareDownload(id, file));
      }
    }
    if (!RunTransfers(std::move(downloads))) {
      return;
    }
  }
  if (IsExecuting()) {
    ProcessTerminated();
  }
}

void TransactionExecution::RegisterUploads() {
  LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_INFO)
      << "Number of files to be uploaded: " << static_cast<std::uint64_t>(upload_files.size());
  auto* registration_request = Arena::CreateMessage<v1::RegisterFileUploadRequest>(storage.get());
  registration_response = Arena::CreateMessage<v1::RegisterFileUploadResponse>(storage.get());
  RunStep(std::make_unique<RegisterFileUploadHandler>(&transaction_handler,
                                                      file_transmission_service.get(), &life.queue,
                                                      registration_request, registration_response),
          "upload registration");
  const std::int64_t advertised = registration_response->upload_settings().max_chunk_size();
  upload_message_size =
      std::min(upload_chunk_size, advertised > 0 ? static_cast<std::uint64_t>(advertised)
                                                 : UploadRequestHandler::kDefaultChunkSize);
}

bool TransactionExecution::CheckUploadSizes() {
  const std::int64_t advertised = registration_response->upload_settings().max_file_size();
  if (advertised <= 0 || !IsExecuting()) {
    return true;
  }
  const auto max_file_size = static_cast<std::uintmax_t>(advertised);
  for (const FileDescriptor& file : upload_files) {
    // A file that cannot be looked at fails in its own upload step.
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file.local_path, error);
    if (error || size <= max_file_size) {
      continue;
    }
    std::ostringstream text;
    text << "The file " << file.local_path.string() << " has " << size
         << " bytes, more than the server's maximum file size of " << max_file_size << " bytes.";
    LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_ERROR) << text.str();
    SetStatusFromTask(TransactionStatus(
        StatusCode::FILE_UPLOAD_ERROR,
        get_status_description(StatusCode::FILE_UPLOAD_ERROR) + " Original error: " + text.str()));
    return false;
  }
  return true;
}

TransactionExecution::PendingTransfer TransactionExecution::PrepareUpload(
    const FileDescriptor& file) {
  file.file_transmission_id->set_registration_id(registration_response->registration_id());
  return PendingTransfer{
      [this, &file](HandlerTag tag, grpc::CompletionQueue* queue,
                    v1::FileTransmissionService::Stub* stub, grpc::ChannelInterface* channel) {
        auto handler = std::make_unique<UploadRequestHandler>(tag, stub, channel, queue, file,
                                                              upload_message_size);
        if (progress_callback) {
          handler->EnableProgress(
              file.wrapped != nullptr ? file.wrapped->entity_id() : std::string(),
              TransferDirection::UPLOAD);
        }
        return std::unique_ptr<HandlerInterface>(std::move(handler));
      },
      "Uploading ", "upload of ", &file};
}

bool TransactionExecution::SendRequest() {
  {
    // The dump costs as much as serialising the request twice: it is made
    // only when a sink takes debug records.
    LoggerOutputStream debug(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_DEBUG);
    if (debug.IsAccepted()) {
      std::string json;
      google::protobuf::util::JsonPrintOptions options;
      options.add_whitespace = true;
      static_cast<void>(google::protobuf::util::MessageToJsonString(*request, &json, options));
      debug << "RPC Request: " << json;
    }
  }
  return RunStep(std::make_unique<EntityTransactionHandler>(
                     &transaction_handler, entity_transaction_service.get(), &life.queue, request,
                     response, AnswerBudget{answer_channel, max_answer_memory}),
                 "transaction call");
}

void TransactionExecution::TakeDownloadIds() {
  for (v1::TransactionResponse& sub_response : *response->mutable_responses()) {
    if (!sub_response.has_retrieve_response() ||
        !sub_response.retrieve_response().has_entity_response() ||
        !sub_response.retrieve_response().entity_response().has_download_id()) {
      continue;
    }
    // The response lives as long as the transaction: its download id and
    // the entity's file descriptor (size and checksums to verify) are used
    // in place.
    v1::EntityResponse* entity_response =
        sub_response.mutable_retrieve_response()->mutable_entity_response();
    // Only the entities asked for are downloaded: an answer naming another
    // entity gets no local file.
    const auto download = download_files.find(entity_response->entity().id());
    if (download == download_files.end()) {
      continue;
    }
    download->second.file_transmission_id = entity_response->mutable_download_id();
    if (entity_response->entity().has_file_descriptor()) {
      download->second.wrapped = entity_response->mutable_entity()->mutable_file_descriptor();
    }
  }
}

TransactionExecution::PendingTransfer TransactionExecution::PrepareDownload(
    const std::string& entity_id, const FileDescriptor& file) {
  return PendingTransfer{
      [this, &entity_id, &file](HandlerTag tag, grpc::CompletionQueue* queue,
                                v1::FileTransmissionService::Stub* stub, grpc::ChannelInterface*) {
        auto handler = std::make_unique<DownloadRequestHandler>(tag, stub, queue, file);
        handler->SetMaxUndeclaredSize(max_download_size);
        if (progress_callback) {
          std::optional<std::uint64_t> total;
          if (file.wrapped != nullptr && file.wrapped->size() >= 0) {
            total = static_cast<std::uint64_t>(file.wrapped->size());
          }
          handler->EnableProgress(entity_id, TransferDirection::DOWNLOAD, total);
        }
        return std::unique_ptr<HandlerInterface>(std::move(handler));
      },
      "Downloading ", "download of ", &file};
}

namespace {

std::string Describe(const char* what, const FileDescriptor& file) {
  return std::string(what) + file.local_path.string();
}

// The route of transfer slot `slot`: the connection's, or, for a
// transaction made from stubs alone (no `channels`), the stub it was made
// with, without a channel, for every slot.
connection::TransferChannels::Route TransferRoute(
    connection::TransferChannels* channels,
    const std::shared_ptr<v1::FileTransmissionService::Stub>& stub, std::size_t slot) {
  if (channels != nullptr) {
    return channels->ForSlot(slot);
  }
  return connection::TransferChannels::Route{stub, nullptr};
}

}  // namespace

bool TransactionExecution::RunTransfers(std::vector<PendingTransfer> transfers) {
  if (max_parallel_transfers > 1 && transfers.size() > 1) {
    if (std::optional<TransactionStatus> outcome = ProcessParallelCalls(transfers)) {
      return ConcludeStep(*outcome);
    }
    // Without threads of their own the transfers run one after another.
  }
  // One at a time the transfers use the connection's own stub, slot 0.
  const connection::TransferChannels::Route route =
      TransferRoute(transfer_channels.get(), file_transmission_service, 0);
  for (PendingTransfer& transfer : transfers) {
    if (!RunStep(
            transfer.make(&transaction_handler, &life.queue, route.stub.get(), route.channel.get()),
            Describe(transfer.what, *transfer.file), transfer.action, transfer.file)) {
      return false;
    }
  }
  return true;
}

std::optional<TransactionStatus> TransactionExecution::ProcessParallelCalls(
    std::vector<PendingTransfer>& transfers) {
  TraceEnterLeaveLogger trace(TARNWICK_LOG_CHANNEL_TRANSACTION,
                              "Transaction::ProcessParallelCalls()");
  const std::size_t width =
      std::min(static_cast<std::size_t>(max_parallel_transfers), transfers.size());
  ParallelRun run(transfers);
  {
    std::lock_guard<std::mutex> lock(life.mutex);
    if (life.status.GetCode() != StatusCode::EXECUTING) {
      return life.status;
    }
    parallel_slots.clear();
    for (std::size_t index = 0; index < width; ++index) {
      auto slot = std::make_unique<TransferSlot>();
      slot->route = TransferRoute(transfer_channels.get(), file_transmission_service, index);
      run.slots.push_back(slot.get());
      parallel_slots.push_back(std::move(slot));
    }
  }
  std::vector<std::thread> threads = StartSlotThreads(run, width);
  DeliverParallelReports(run);
  for (std::thread& thread : threads) {
    thread.join();
  }
  // Nothing of the slots is pending: their handlers (and the files they
  // hold open) go now.
  std::lock_guard<std::mutex> lock(life.mutex);
  parallel_slots.clear();
  if (threads.empty()) {
    return std::nullopt;
  }
  if (life.cancelled) {
    return life.status;
  }
  return run.failure ? *run.failure : TransactionStatus::EXECUTING();
}

std::vector<std::thread> TransactionExecution::StartSlotThreads(ParallelRun& run,
                                                                std::size_t width) {
  std::vector<std::thread> threads;
  // Only the start of a thread may fail below: a running thread is always
  // joined.
  threads.reserve(width);
  for (std::size_t index = 0; index < width; ++index) {
    {
      std::lock_guard<std::mutex> lock(life.mutex);
      ++run.working;
    }
    try {
      threads.emplace_back([this, &run, index] { RunSlot(run, index); });
    } catch (const std::exception& error) {
      LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_ERROR)
          << "No thread for a parallel transfer: " << error.what();
      std::lock_guard<std::mutex> lock(life.mutex);
      --run.working;
      break;
    }
  }
  return threads;
}

void TransactionExecution::DeliverParallelReports(ParallelRun& run) {
  std::unique_lock<std::mutex> lock(life.mutex);
  bool stopped = false;
  for (;;) {
    run.waiting = true;
    run.signal.wait(lock, [&run] { return !run.reports.empty() || run.working == 0; });
    run.waiting = false;
    if (run.reports.empty()) {
      return;
    }
    while (!run.reports.empty()) {
      const FileProgress report = std::move(run.reports.front().second);
      run.reports.pop_front();
      if (stopped || life.cancelled) {
        continue;
      }
      lock.unlock();
      // A callback that stops cancels the slots; their threads end soon.
      stopped = !DeliverProgress(report);
      lock.lock();
    }
    if (!stopped && run.working > 0) {
      // The slots queue more meanwhile: one wake-up of this thread then
      // carries several reports instead of one each.
      lock.unlock();
      std::this_thread::sleep_for(kReportGathering);
      lock.lock();
    }
  }
}

void TransactionExecution::RunSlot(ParallelRun& run, std::size_t index) {
  // An exception must not leave the thread: it fails the run like a failed
  // transfer, with GENERIC_ERROR and its text, as it would fail a transfer
  // on the executing thread.
  std::optional<TransactionStatus> thrown;
  try {
    // Slot 0 is the connection's own channel, which has just carried a
    // call of the transaction; any other slot takes files only once its
    // own connection works.
    bool open = index == 0 || AwaitSlotChannel(run.slots[index]->route.channel.get(), index, [&] {
                  std::lock_guard<std::mutex> lock(life.mutex);
                  return !run.failure && !life.cancelled && run.next < run.transfers.size();
                });
    while (open) {
      {
        std::lock_guard<std::mutex> lock(life.mutex);
        if (!StartTransfer(run, index)) {
          break;
        }
      }
      open = DriveTransfer(run, index);
    }
  } catch (const std::exception& error) {
    thrown = TransactionStatus::GENERIC_ERROR(error.what());
  } catch (...) {
    thrown = TransactionStatus::GENERIC_ERROR("A parallel transfer failed unexpectedly.");
  }
  TransferSlot& slot = *run.slots[index];
  if (thrown) {
    LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_ERROR)
        << "A parallel transfer failed: " << thrown->GetDescription();
    {
      std::lock_guard<std::mutex> lock(life.mutex);
      FinishTransfer(run, index, *thrown);
    }
    std::lock_guard<std::mutex> slot_lock(slot.mutex);
    if (slot.busy && !slot.closed) {
      slot.handler->Cancel();
    }
  }
  {
    std::lock_guard<std::mutex> slot_lock(slot.mutex);
    if (!slot.closed) {
      slot.closed = true;
      slot.queue.Shutdown();
    }
  }
  engine::DrainQueue(slot.queue);
  // Without a lock, as in RunStep; only this thread replaces the handler.
  if (slot.handler) {
    slot.handler->AwaitFileCalls();
  }
  std::lock_guard<std::mutex> lock(life.mutex);
  --run.working;
  run.signal.notify_one();
}

bool TransactionExecution::StartTransfer(ParallelRun& run, std::size_t index) {
  TransferSlot& slot = *run.slots[index];
  while (!run.failure && !life.cancelled && run.next < run.transfers.size()) {
    const PendingTransfer& transfer = run.transfers[run.next++];
    LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_INFO)
        << transfer.action << transfer.file->local_path;
    StepResult started = StepResult::Pending();
    {
      std::lock_guard<std::mutex> slot_lock(slot.mutex);
      // Installing the handler releases the slot's previous, finished one.
      slot.handler = transfer.make(&slot.handler, &slot.queue, slot.route.stub.get(),
                                   slot.route.channel.get());
      if (deadline) {
        slot.handler->SetDeadline(CallDeadlineFor(*deadline));
      }
      slot.transfer = &transfer;
      slot.busy = true;
      slot.stalled = false;
      started = slot.handler->Start();
      if (!started.IsFinished()) {
        return true;
      }
      slot.busy = false;
    }
    FinishTransfer(run, index, started.GetStatus());
  }
  return false;
}

bool TransactionExecution::DriveTransfer(ParallelRun& run, std::size_t index) {
  TransferSlot& slot = *run.slots[index];
  // What the hooks keep between the events of the transfer.
  struct {
    std::optional<FileProgress> report;
    std::optional<TransactionStatus> invalid;
    bool finished = false;
  } state;
  engine::LoopHooks<HandlerInterface> hooks;
  hooks.taken = [&slot, &state](HandlerInterface& call, bool finished) {
    state.report = call.TakeProgressReport();
    if (finished) {
      slot.busy = false;
    }
  };
  // The handler's own operations are still pending after an event of
  // another tag: it is cut off and its end waited for; this failure is the
  // run's.
  hooks.invalid_tag = [&state](HandlerInterface& call) {
    state.invalid = InvalidTagStatus();
    call.Cancel();
  };
  // The run's state is guarded by the execution's mutex, which is taken
  // before the slot's, never after it.
  hooks.after_event = [this, &run, index, &state](HandlerInterface&) {
    if (!state.report && !state.invalid) {
      return true;
    }
    std::lock_guard<std::mutex> lock(life.mutex);
    if (std::optional<TransactionStatus> invalid = std::exchange(state.invalid, std::nullopt)) {
      FinishTransfer(run, index, *invalid);
    }
    if (state.report && progress_callback && !life.cancelled) {
      QueueReport(run, index, std::move(*state.report));
    }
    state.report.reset();
    return true;
  };
  hooks.finished = [this, &run, index, &state](const TransactionStatus& outcome) {
    std::lock_guard<std::mutex> lock(life.mutex);
    FinishTransfer(run, index, outcome);
    state.finished = true;
    return outcome;
  };
  // Its end comes as its own event and becomes the stall's status.
  hooks.after_wait = [this, &slot](HandlerInterface& call) {
    slot.stalled = slot.stalled || CancelIfStalled(call, slot.transfer);
  };
  const engine::CallQueue source{slot.queue, slot.mutex, slot.closed,
                                 [] { return TransactionStatus::EXECUTING(); }, true};
  engine::DriveCall(source, slot.handler, PollInterval(), hooks);
  return state.finished;
}

void TransactionExecution::QueueReport(ParallelRun& run, std::size_t index, FileProgress report) {
  auto& queued = run.reports;
  auto previous = std::find_if(queued.rbegin(), queued.rend(),
                               [index](const auto& entry) { return entry.first == index; });
  if (previous != queued.rend() && !previous->second.complete &&
      previous->second.local_path == report.local_path) {
    previous->second = std::move(report);
  } else {
    queued.emplace_back(index, std::move(report));
  }
  if (run.waiting) {
    run.signal.notify_one();
  }
}

void TransactionExecution::FinishTransfer(ParallelRun& run, std::size_t index,
                                          const TransactionStatus& outcome) {
  if (outcome.GetCode() == StatusCode::EXECUTING || run.failure || life.cancelled) {
    return;
  }
  TransferSlot& slot = *run.slots[index];
  std::string transfer = "parallel transfer";
  bool stalled = false;
  {
    std::lock_guard<std::mutex> slot_lock(slot.mutex);
    if (slot.transfer != nullptr) {
      transfer = Describe(slot.transfer->what, *slot.transfer->file);
    }
    stalled = slot.stalled;
    last_call_received_data = slot.handler && slot.handler->ReceivedResponseData();
  }
  if (stalled) {
    run.failure = StallStatus(transfer, attempt_stall_timeout);
  } else if (IsOwnDeadlineExpiry(outcome)) {
    run.failure = TimeoutStatus(transfer, attempt_timeout);
  } else {
    run.failure = outcome;
  }
  // The first failure cancels the transfers still running; their ends
  // (cancelled calls) are only waited for.
  for (std::size_t other = 0; other < run.slots.size(); ++other) {
    TransferSlot& running = *run.slots[other];
    std::lock_guard<std::mutex> slot_lock(running.mutex);
    if (other != index && running.busy && !running.closed) {
      LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_INFO)
          << "Cancelling the " << Describe(running.transfer->what, *running.transfer->file)
          << ": the " << transfer << " failed.";
      running.handler->Cancel();
    }
  }
}

TransactionStatus TransactionExecution::ProcessCalls(std::unique_ptr<HandlerInterface> handler,
                                                     const char* action,
                                                     const FileDescriptor* file) {
  TraceEnterLeaveLogger trace(TARNWICK_LOG_CHANNEL_TRANSACTION, "Transaction::ProcessCalls()");
  if (std::optional<TransactionStatus> ended = StartCall(std::move(handler), action, file)) {
    return *ended;
  }
  // What the hooks keep between the events of the call (two captured
  // pointers keep each hook within std::function's own storage).
  struct {
    bool stalled = false;
    bool received_data = false;
    std::optional<FileProgress> report;
  } state;
  engine::LoopHooks<HandlerInterface> hooks;
  hooks.taken = [&state](HandlerInterface& call, bool) {
    state.report = call.TakeProgressReport();
    state.received_data = call.ReceivedResponseData();
  };
  hooks.after_event = [this, &state](HandlerInterface& call) {
    // Outside the mutex, so that a slow callback does not hold up a Cancel
    // from another thread.
    if (!state.report) {
      return true;
    }
    if (!DeliverProgress(*std::exchange(state.report, std::nullopt))) {
      return false;
    }
    std::lock_guard<std::mutex> lock(life.mutex);
    if (life.cancelled) {
      return false;
    }
    // No event was taken while the callback ran: its time is not the
    // transfer's.
    call.RestartStallClock();
    return true;
  };
  hooks.finished = [this, &state](const TransactionStatus& outcome) {
    return StepOutcome(outcome, state.stalled, state.received_data);
  };
  if (attempt_stall_timeout.count() > 0) {
    // The call's end comes as its own event; its status is replaced by the
    // stall's.
    hooks.after_wait = [this, &state](HandlerInterface& call) {
      state.stalled = state.stalled || CancelIfStalled(call, nullptr);
    };
  }
  return engine::DriveCall(life, transaction_handler, PollInterval(), hooks);
}

std::optional<TransactionStatus> TransactionExecution::StartCall(
    std::unique_ptr<HandlerInterface> handler, const char* action, const FileDescriptor* file) {
  std::lock_guard<std::mutex> lock(life.mutex);
  if (life.status.GetCode() != StatusCode::EXECUTING) {
    LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_ERROR)
        << "Transaction::ProcessCalls() was called, TransactionStatus was: "
        << static_cast<int>(life.status.GetCode()) << " - " << life.status.GetDescription();
    return life.status;
  }
  if (file != nullptr) {
    LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_INFO)
        << action << file->local_path;
  }
  // Installing the handler releases the previous one.
  transaction_handler = std::move(handler);
  if (deadline) {
    transaction_handler->SetDeadline(CallDeadlineFor(*deadline));
  }
  const StepResult started = transaction_handler->Start();
  if (started.IsFinished()) {
    return StepOutcome(started.GetStatus(), false, transaction_handler->ReceivedResponseData());
  }
  return std::nullopt;
}

bool TransactionExecution::CancelIfStalled(HandlerInterface& handler,
                                           const PendingTransfer* transfer) const {
  if (attempt_stall_timeout.count() <= 0 || !handler.IsStalled(attempt_stall_timeout)) {
    return false;
  }
  LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_ERROR)
      << "The " << (transfer != nullptr ? Describe(transfer->what, *transfer->file) : step_name)
      << " has stalled; cancelling it.";
  handler.Cancel();
  return true;
}

gpr_timespec TransactionExecution::PollInterval() const {
  // Stall detection looks at the transfers between events, a few times per
  // stall timeout.
  std::chrono::milliseconds interval(1000);
  if (attempt_stall_timeout.count() > 0) {
    interval = std::clamp(attempt_stall_timeout / 4, std::chrono::milliseconds(10),
                          std::chrono::milliseconds(1000));
  }
  return gpr_time_from_millis(interval.count(), GPR_TIMESPAN);
}

TransactionStatus TransactionExecution::StepOutcome(const TransactionStatus& outcome, bool stalled,
                                                    bool received_data) {
  last_call_received_data = received_data;
  if (stalled) {
    return StallStatus(step_name, attempt_stall_timeout);
  }
  if (IsOwnDeadlineExpiry(outcome)) {
    return TimeoutStatus(step_name, attempt_timeout);
  }
  return outcome;
}

bool TransactionExecution::IsOwnDeadlineExpiry(const TransactionStatus& outcome) const {
  // A step that failed once the deadline has passed failed because of it,
  // whatever its handler made of the expiry (a failed upload registration
  // is an upload error, for one).
  return IsExpiry(outcome, deadline);
}

// Evaluation --------------------------------------------------------------

std::vector<std::unique_ptr<entity::Entity>> TransactionExecution::ResponseEntities() const {
  std::vector<std::unique_ptr<entity::Entity>> entities;
  for (v1::TransactionResponse& sub_response : *response->mutable_responses()) {
    std::unique_ptr<entity::Entity> result;
    switch (sub_response.transaction_response_case()) {
      case v1::TransactionResponse::kDeleteResponse:
        result = std::make_unique<entity::Entity>(
            sub_response.mutable_delete_response()->mutable_id_response(), storage);
        break;
      case v1::TransactionResponse::kUpdateResponse:
        result = std::make_unique<entity::Entity>(
            sub_response.mutable_update_response()->mutable_id_response(), storage);
        break;
      case v1::TransactionResponse::kInsertResponse:
        result = std::make_unique<entity::Entity>(
            sub_response.mutable_insert_response()->mutable_id_response(), storage);
        break;
      case v1::TransactionResponse::kRetrieveResponse:
        result = ProcessRetrieveResponse(sub_response.mutable_retrieve_response(), &entities);
        break;
      default:
        LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_FATAL)
            << "Received invalid TransactionResponseCase.";
        break;
    }
    if (result) {
      entities.push_back(std::move(result));
    }
  }
  return entities;
}

void TransactionExecution::ProcessTerminated() const {
  TraceEnterLeaveLogger trace(TARNWICK_LOG_CHANNEL_TRANSACTION, "Transaction::ProcessTerminated()");
  std::vector<std::unique_ptr<entity::Entity>> entities = ResponseEntities();
  bool has_errors = false;
  for (const std::unique_ptr<entity::Entity>& entity : entities) {
    if (entity->GetErrors().size() > 0) {
      has_errors = true;
    }
    // Every download that got an id has completed when the evaluation runs
    // (a failed one ends the execution): only those entities name their
    // local file.
    const auto download = download_files.find(entity->GetId());
    if (download != download_files.end() && download->second.file_transmission_id != nullptr) {
      // Set without SetLocalPath's look at the file: the download has just
      // written it, and the evaluation makes no file call.
      entity::EntityAccess::GetFileDescriptor(*entity).local_path = download->second.local_path;
    }
  }
  // A requested download that the server did not make possible is a
  // failure, never SUCCESS.
  std::string missing_downloads;
  for (const auto& [id, file] : download_files) {
    if (file.file_transmission_id == nullptr) {
      missing_downloads += std::string(missing_downloads.empty() ? "" : "; ") +
                           "no download for the file entity " + id + " (to be written to " +
                           file.local_path.string() + ")";
    }
  }

  result_set = std::make_unique<MultiResultSet>(std::move(entities));

  if (has_errors) {
    SetStatusFromTask(TransactionStatus(
        StatusCode::TRANSACTION_ERROR, get_status_description(StatusCode::TRANSACTION_ERROR) +
                                           " Original error: The request terminated with errors."));
  } else if (!missing_downloads.empty()) {
    LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_ERROR)
        << "A download could not be made: " << missing_downloads << ".";
    SetStatusFromTask(
        TransactionStatus(StatusCode::FILE_DOWNLOAD_ERROR,
                          get_status_description(StatusCode::FILE_DOWNLOAD_ERROR) +
                              " Original error: The server made a requested download impossible: " +
                              missing_downloads + "."));
  } else {
    SetStatusFromTask(TransactionStatus::SUCCESS());
  }
}

std::unique_ptr<entity::Entity> TransactionExecution::ProcessRetrieveResponse(
    v1::RetrieveResponse* retrieve_response,
    std::vector<std::unique_ptr<entity::Entity>>* entities) const {
  switch (retrieve_response->retrieve_response_case()) {
    case v1::RetrieveResponse::kEntityResponse:
      // The entity views the response in place and shares its arena.
      return std::make_unique<entity::Entity>(retrieve_response->mutable_entity_response(),
                                              storage);
    case v1::RetrieveResponse::kFindResult:
      for (v1::EntityResponse& entity_response :
           *retrieve_response->mutable_find_result()->mutable_result_set()) {
        entities->push_back(std::make_unique<entity::Entity>(&entity_response, storage));
      }
      return nullptr;
    case v1::RetrieveResponse::kSelectResult:
      result_table = ProcessSelectResponse(retrieve_response->mutable_select_result(), storage);
      return nullptr;
    case v1::RetrieveResponse::kCountResult:
      query_count = static_cast<long>(retrieve_response->count_result());
      return nullptr;
    default:
      LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_FATAL)
          << "Received invalid QueryResponseCase.";
      return nullptr;
  }
}

// Results -----------------------------------------------------------------

const ResultSet& TransactionExecution::GetResultSet() const {
  const StatusCode code = GetStatus().GetCode();
  if (code < 0) {
    LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_ERROR)
        << "GetResultSet was called before the transaction has terminated. This is a programming "
           "error of the code which uses the transaction.";
  } else if (code == StatusCode::SPOILED) {
    LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_ERROR)
        << "GetResultSet was called on a \"spoiled\" transaction. That means that the result set "
           "has already been released via ReleaseResultSet(). This is a programming error of the "
           "code which uses the transaction.";
  }
  return *result_set;
}

std::unique_ptr<ResultSet> TransactionExecution::ReleaseResultSet() {
  {
    std::lock_guard<std::mutex> lock(life.mutex);
    life.status = TransactionStatus::SPOILED();
  }
  std::unique_ptr<ResultSet> released = std::move(result_set);
  result_set = std::make_unique<MultiResultSet>(std::vector<std::unique_ptr<entity::Entity>>());
  return released;
}

const ResultTable& TransactionExecution::GetResultTable() const {
  if (!result_table) {
    return empty_result_table();
  }
  return *result_table;
}

// The interface ------------------------------------------------------------

Transaction::Transaction(
    std::shared_ptr<v1::EntityTransactionService::Stub> entity_transaction_service,
    std::shared_ptr<v1::FileTransmissionService::Stub> file_transmission_service,
    std::uint64_t upload_chunk_size)
    : execution(std::make_unique<TransactionExecution>(std::move(entity_transaction_service),
                                                       std::move(file_transmission_service),
                                                       upload_chunk_size)) {}

Transaction::~Transaction() {
  TraceEnterLeaveLogger trace(TARNWICK_LOG_CHANNEL_TRANSACTION, "Transaction::~Transaction()");
  execution->Cancel();
}

StatusCode RetrieveByIds(Transaction& transaction, const std::vector<std::string>& ids) {
  return transaction.execution->RetrieveByIds(ids);
}

StatusCode Transaction::RetrieveById(const std::string& id) { return execution->RetrieveById(id); }

StatusCode Transaction::RetrieveAndDownloadFileById(const std::string& id,
                                                    const std::string& local_path) {
  return execution->RetrieveAndDownloadFileById(id, local_path);
}

StatusCode Transaction::Query(const std::string& query) { return execution->Query(query); }

StatusCode Transaction::InsertEntity(entity::Entity* entity) {
  return execution->InsertEntity(entity);
}

StatusCode Transaction::InsertEntity(entity::Entity&& entity) {
  return execution->InsertEntity(std::move(entity));
}

StatusCode Transaction::UpdateEntity(entity::Entity* entity) {
  return execution->UpdateEntity(entity);
}

StatusCode Transaction::DeleteById(const std::string& id) { return execution->DeleteById(id); }

TransactionStatus Transaction::GetStatus() const { return execution->GetStatus(); }

StatusCode Transaction::SetProgressCallback(ProgressCallback callback) {
  return execution->SetProgressCallback(std::move(callback));
}

StatusCode Transaction::SetMaxParallelTransfers(int count) {
  return execution->SetMaxParallelTransfers(count);
}

int Transaction::GetMaxParallelTransfers() const { return execution->GetMaxParallelTransfers(); }

StatusCode Transaction::SetMaxDownloadSize(std::optional<std::uint64_t> bytes) {
  return execution->SetMaxDownloadSize(bytes);
}

std::optional<std::uint64_t> Transaction::GetMaxDownloadSize() const {
  return execution->GetMaxDownloadSize();
}

void Transaction::SetTimeout(std::chrono::milliseconds timeout) { execution->SetTimeout(timeout); }

std::chrono::milliseconds Transaction::GetTimeout() const { return execution->GetTimeout(); }

void Transaction::SetStallTimeout(std::chrono::milliseconds stall_timeout) {
  execution->SetStallTimeout(stall_timeout);
}

void Transaction::SetRetryPolicy(const configuration::RetryPolicy& policy) {
  execution->SetRetryPolicy(policy);
}

StatusCode Transaction::ExecuteAsynchronously() { return execution->ExecuteAsynchronously(); }

TransactionStatus Transaction::WaitForIt() const { return execution->WaitForIt(); }

TransactionStatus Transaction::Execute() { return execution->Execute(); }

void Transaction::Cancel() { execution->Cancel(); }

const ResultSet& Transaction::GetResultSet() const { return execution->GetResultSet(); }

std::unique_ptr<ResultSet> Transaction::ReleaseResultSet() { return execution->ReleaseResultSet(); }

long Transaction::GetCountResult() const noexcept { return execution->GetCountResult(); }

const ResultTable& Transaction::GetResultTable() const { return execution->GetResultTable(); }

}  // namespace tarnwick::transaction
