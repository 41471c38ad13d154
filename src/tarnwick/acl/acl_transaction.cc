/*
 * Collects the ids or lists of one gRPC call, runs it and evaluates its answer. Execution passes
 * through BeginExecution, RunExecution, DoExecute, ProcessCalls and, if nothing has ended it by
 * then, ProcessTerminated, either on the calling thread or on a worker. These steps share the
 * status, mutex and completion queue held by `life`. The status is tested under the mutex before
 * the handler is installed and again before it starts, so a Cancel in between takes effect. The
 * public transaction class forwards to the execution object it owns.
 */
#include "tarnwick/acl_transaction.h"

#include "tarnwick/acl/acl_transaction_execution.h"

#include <google/protobuf/util/json_util.h>
#include <grpc/support/time.h>

#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "tarnwick/acl/acl_answer_check.h"
#include "tarnwick/acl/acl_handlers.h"
#include "tarnwick/engine/call_limits.h"
#include "tarnwick/engine/call_loop.h"
#include "tarnwick/engine/execution.h"
#include "tarnwick/logging.h"
#include "tarnwick/transaction/answer_budget.h"
#include "tarnwick/transaction/handler_interface.h"

namespace tarnwick::acl {

using transaction::AclRetrievalHandler;
using transaction::AclUpdateHandler;
using transaction::AnswerBudget;
using transaction::HandlerInterface;
using transaction::StepResult;

using engine::CallDeadlineFor;
using engine::Deadline;
using engine::DeadlineAfter;
using engine::IsExpiry;
using engine::LogRejection;
using engine::RunOnCallingThread;
using engine::StartOnWorker;
using engine::TimeoutStatus;

namespace v1 = voskel::entity::v1;

using logging::LoggerOutputStream;
using logging::TARNWICK_LOG_CHANNEL_TRANSACTION;
using logging::TARNWICK_LOG_LEVEL_DEBUG;
using logging::TARNWICK_LOG_LEVEL_ERROR;
using logging::TraceEnterLeaveLogger;

namespace {

// "RPC Request: " and the request as JSON, made only when a sink takes debug
// records (the text costs as much as serialising the request twice).
void log_request(const google::protobuf::Message& request) {
  LoggerOutputStream debug(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_DEBUG);
  if (debug.IsAccepted()) {
    std::string json;
    google::protobuf::util::JsonPrintOptions options;
    options.add_whitespace = true;
    // The result of the conversion is dropped: a failure affects only this log text, and the
    // execution goes on.
    static_cast<void>(google::protobuf::util::MessageToJsonString(request, &json, options));
    debug << "RPC Request: " << json;
  }
}

}  // namespace

AclTransactionExecution::AclTransactionExecution(
    std::shared_ptr<v1::EntityTransactionService::Stub> stub)
    : stub(std::move(stub)) {}

// Building ----------------------------------------------------------------

StatusCode AclTransactionExecution::CheckBuildable(Kind requested) {
  if (life.CheckBuildable() != StatusCode::GO_ON) {
    return StatusCode::TRANSACTION_STATUS_ERROR;
  }
  // The first request fixes the kind and nothing resets it. After an UpdateAcl, a RetrieveAcl gets
  // TRANSACTION_TYPE_ERROR, while the kind and the lists already added stay as they were.
  if (kind == Kind::NONE) {
    kind = requested;
  }
  if (kind != requested) {
    LogRejection(StatusCode::TRANSACTION_TYPE_ERROR,
                 requested == Kind::RETRIEVAL
                     ? "You cannot add a retrieval of an access-control list to this transaction "
                       "because it stores access-control lists."
                     : "You cannot add the storage of an access-control list to this transaction "
                       "because it retrieves access-control lists.");
    return StatusCode::TRANSACTION_TYPE_ERROR;
  }
  return StatusCode::GO_ON;
}

StatusCode AclTransactionExecution::Proceed() { return life.Proceed(); }

StatusCode AclTransactionExecution::RetrieveAcl(const std::string& entity_id) {
  const StatusCode code = CheckBuildable(Kind::RETRIEVAL);
  if (code != StatusCode::GO_ON) {
    return code;
  }
  retrieve_request.add_id(entity_id);
  return Proceed();
}

StatusCode AclTransactionExecution::RetrieveAcls(const std::vector<std::string>& entity_ids) {
  const StatusCode code = CheckBuildable(Kind::RETRIEVAL);
  if (code != StatusCode::GO_ON) {
    return code;
  }
  // The check above covers the whole vector, so no id is added when it refuses. An empty vector
  // adds nothing either, but the kind is already RETRIEVAL by then and a later UpdateAcl is
  // refused.
  for (const std::string& entity_id : entity_ids) {
    retrieve_request.add_id(entity_id);
  }
  return Proceed();
}

StatusCode AclTransactionExecution::UpdateAcl(const Acl& acl) {
  const StatusCode code = CheckBuildable(Kind::UPDATE);
  if (code != StatusCode::GO_ON) {
    return code;
  }
  // add_acls appends an empty message owned by the request and CopyTo fills it, so later changes
  // to `acl` do not reach the request.
  acl.CopyTo(update_request.add_acls());
  return Proceed();
}

TransactionStatus AclTransactionExecution::GetStatus() const { return life.GetStatus(); }

// Zero is accepted; a negative value throws before the stored timeout is touched. DoExecute reads
// the timeout once, when it installs the handler, so a later change does not affect the call under
// way.
void AclTransactionExecution::SetTimeout(std::chrono::milliseconds new_timeout) {
  if (new_timeout.count() < 0) {
    throw std::invalid_argument("An ACL transaction's timeout must not be negative.");
  }
  std::lock_guard<std::mutex> lock(life.mutex);
  timeout = new_timeout;
}

std::chrono::milliseconds AclTransactionExecution::GetTimeout() const {
  std::lock_guard<std::mutex> lock(life.mutex);
  return timeout;
}

// Execution ---------------------------------------------------------------

StatusCode AclTransactionExecution::BeginExecution() { return life.Begin(false); }

TransactionStatus AclTransactionExecution::RunExecution() {
  return life.Run([this] { DoExecute(); });
}

StatusCode AclTransactionExecution::ExecuteAsynchronously() {
  // BeginExecution is evaluated as an argument, on the calling thread, so the execution has begun
  // or been refused before a worker can run the task.
  return StartOnWorker(BeginExecution(), [this] { RunExecution(); });
}

TransactionStatus AclTransactionExecution::WaitForIt() const { return life.Wait(); }

TransactionStatus AclTransactionExecution::Execute() {
  return RunOnCallingThread(BeginExecution(), [this] { return RunExecution(); });
}

void AclTransactionExecution::Cancel() {
  TraceEnterLeaveLogger trace(TARNWICK_LOG_CHANNEL_TRANSACTION, "AclTransaction::Cancel()");
  life.Cancel(
      [this] {
        // Before DoExecute has installed a handler there is nothing to cancel here; the status
        // checks in DoExecute and ProcessCalls then end the execution.
        if (handler && !life.Evaluated()) {
          handler->Cancel();
        }
      },
      true);
}

bool AclTransactionExecution::IsExecuting() const { return life.IsExecuting(); }

void AclTransactionExecution::SetStatusFromTask(const TransactionStatus& new_status) {
  life.SetStatusFromTask(new_status);
}

// Builds the handler outside the mutex and installs it under the mutex, once the status is known
// to be still EXECUTING. If it is not, the new handler is discarded without having sent anything.
void AclTransactionExecution::DoExecute() {
  std::unique_ptr<HandlerInterface> call;
  if (kind == Kind::RETRIEVAL) {
    log_request(retrieve_request);
    // The tag is the address of the member `handler`, not of the object it will own, so it is
    // already valid although the member is filled only further down.
    call = std::make_unique<AclRetrievalHandler>(&handler, stub.get(), &life.queue,
                                                 &retrieve_request, &retrieve_response,
                                                 AnswerBudget{answer_channel, max_answer_memory});
  } else {
    log_request(update_request);
    call = std::make_unique<AclUpdateHandler>(&handler, stub.get(), &life.queue, &update_request,
                                              &update_response);
  }
  const char* step =
      kind == Kind::RETRIEVAL ? "access-control list retrieval" : "access-control list storage";
  std::chrono::milliseconds call_timeout{0};
  Deadline deadline;
  {
    std::lock_guard<std::mutex> lock(life.mutex);
    if (life.status.GetCode() != StatusCode::EXECUTING) {
      return;
    }
    call_timeout = timeout;
    deadline = DeadlineAfter(call_timeout);
    if (deadline) {
      call->SetDeadline(CallDeadlineFor(*deadline));
    }
    handler = std::move(call);
  }
  TransactionStatus outcome = ProcessCalls();
  // An outcome that IsExpiry puts down to this deadline is replaced by one naming the step and the
  // timeout. call_timeout is the copy taken under the mutex, so a SetTimeout during the call
  // cannot change the value reported.
  if (IsExpiry(outcome, deadline)) {
    outcome = TimeoutStatus(step, call_timeout);
  }
  SetStatusFromTask(outcome);
  // If the status is no longer EXECUTING, the execution has already ended, by an error or by
  // Cancel, and the response must not be evaluated.
  if (IsExecuting()) {
    ProcessTerminated();
  }
}

TransactionStatus AclTransactionExecution::ProcessCalls() {
  TraceEnterLeaveLogger trace(TARNWICK_LOG_CHANNEL_TRANSACTION, "AclTransaction::ProcessCalls()");
  {
    std::lock_guard<std::mutex> lock(life.mutex);
    // DoExecute released the mutex after installing the handler, so a Cancel may have come since.
    // Check and Start share one lock, which leaves no gap between them.
    if (life.status.GetCode() != StatusCode::EXECUTING) {
      return life.status;
    }
    const StepResult started = handler->Start();
    // A handler that finishes at once leaves nothing to drive on the queue.
    if (started.IsFinished()) {
      return started.GetStatus();
    }
  }

  return engine::DriveCall(life, handler, gpr_time_from_seconds(1, GPR_TIMESPAN),
                           engine::LoopHooks<HandlerInterface>{});
}

void AclTransactionExecution::ProcessTerminated() {
  TraceEnterLeaveLogger trace(TARNWICK_LOG_CHANNEL_TRANSACTION,
                              "AclTransaction::ProcessTerminated()");
  if (kind == Kind::RETRIEVAL) {
    // Checked before anything is converted: on a mismatch `acls` keeps its content and the
    // mismatch is the status offered.
    if (const auto mismatch = CheckAclAnswer(retrieve_request, retrieve_response)) {
      SetStatusFromTask(*mismatch);
      return;
    }
    std::vector<Acl> retrieved;
    retrieved.reserve(static_cast<std::size_t>(retrieve_response.acls_size()));
    for (v1::EntityACL& message : *retrieve_response.mutable_acls()) {
      // Both messages are on the heap: the swap moves the content without
      // copying it.
      auto own = std::make_unique<v1::EntityACL>();
      own->Swap(&message);
      retrieved.emplace_back(std::move(own));
    }
    // The swaps left only emptied messages in the response. The lists are complete in `retrieved`
    // before they replace `acls` in one move.
    retrieve_response.Clear();
    acls = std::move(retrieved);
  }
  // Must come after `acls` is filled, so that a caller who has waited for the final status finds
  // the lists in place.
  SetStatusFromTask(TransactionStatus::SUCCESS());
}

// The interface ------------------------------------------------------------

AclTransaction::AclTransaction(std::shared_ptr<v1::EntityTransactionService::Stub> stub)
    : execution(std::make_unique<AclTransactionExecution>(std::move(stub))) {}

// A worker started by ExecuteAsynchronously uses the object behind `execution`, so Cancel is
// called before that object is destroyed with the members.
AclTransaction::~AclTransaction() {
  TraceEnterLeaveLogger trace(TARNWICK_LOG_CHANNEL_TRANSACTION,
                              "AclTransaction::~AclTransaction()");
  execution->Cancel();
}

// Reaches through the transaction to the batch form, which checks state and kind once for all ids.
StatusCode RetrieveAclsOf(AclTransaction& transaction, const std::vector<std::string>& entity_ids) {
  return transaction.execution->RetrieveAcls(entity_ids);
}

StatusCode AclTransaction::RetrieveAcl(const std::string& entity_id) {
  return execution->RetrieveAcl(entity_id);
}

StatusCode AclTransaction::UpdateAcl(const Acl& acl) { return execution->UpdateAcl(acl); }

TransactionStatus AclTransaction::GetStatus() const { return execution->GetStatus(); }

void AclTransaction::SetTimeout(std::chrono::milliseconds timeout) {
  execution->SetTimeout(timeout);
}

std::chrono::milliseconds AclTransaction::GetTimeout() const { return execution->GetTimeout(); }

StatusCode AclTransaction::ExecuteAsynchronously() { return execution->ExecuteAsynchronously(); }

TransactionStatus AclTransaction::WaitForIt() const { return execution->WaitForIt(); }

TransactionStatus AclTransaction::Execute() { return execution->Execute(); }

void AclTransaction::Cancel() { execution->Cancel(); }

// Refers to the very vector that ProcessTerminated assigns without holding the mutex, so read it
// only after the execution has ended.
const std::vector<Acl>& AclTransaction::GetAcls() const { return execution->GetAcls(); }

std::vector<Acl>& AclTransaction::GetAcls() { return execution->GetAcls(); }

}  // namespace tarnwick::acl
