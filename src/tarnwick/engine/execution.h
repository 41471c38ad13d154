#ifndef TARNWICK_ENGINE_EXECUTION_H_
#define TARNWICK_ENGINE_EXECUTION_H_

#include <grpc/support/time.h>
#include <grpcpp/completion_queue.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "tarnwick/status_code.h"
#include "tarnwick/transaction_status.h"

namespace tarnwick::engine {

using transaction::TransactionStatus;

// ExecuteAsynchronously's part once the owner has tried to begin: returns
// `begun` when it is not EXECUTING (a refused start). Otherwise hands `run`
// to a worker of the library's shared pool and returns EXECUTING; where no
// worker can be started, `run` runs on the calling thread instead, which
// callers cannot tell from a worker that has finished already.
StatusCode StartOnWorker(StatusCode begun, std::function<void()> run);

// Execute's part once the owner has tried to begin: throws the exception of
// `begun` when it is a refusal (a positive code), otherwise runs `run` on
// the calling thread and throws the exception matching the final status's
// error code, or returns that status. `run` must return a copy: the owner
// may be released by a concurrent destructor as soon as it has returned.
TransactionStatus RunOnCallingThread(StatusCode begun,
                                     const std::function<TransactionStatus()>& run);

// A rejected building or starting operation, logged at error level as
// "StatusCode (<code>) <description>: <message>".
void LogRejection(StatusCode code, const std::string& message);

// The life of one execution, the one status machine of Transaction and
// AclTransaction: building (INITIAL, GO_ON), the start (EXECUTING), the
// end with a final status, waiting for it, and cancellation, which shuts
// the execution's completion queue down and drains it.
//
// Thread safety: the member functions may be called from any thread, none
// with `mutex` held unless it says so. `mutex` guards the public members and
// whatever the owner declares guarded by it (its current calls): the owner
// reads and changes them only with `mutex` held.
class Lifecycle {
 public:
  Lifecycle() = default;
  Lifecycle(const Lifecycle&) = delete;
  Lifecycle& operator=(const Lifecycle&) = delete;

  // GO_ON while requests may be added (INITIAL or GO_ON), otherwise
  // TRANSACTION_STATUS_ERROR.
  StatusCode CheckBuildable() const;
  // A request was added: the status becomes GO_ON, which is returned.
  StatusCode Proceed();
  // The start: TRANSACTION_STATUS_ERROR unless the status is GO_ON, or READY
  // where `ready_starts`; then `refusal` (may be empty), asked with `mutex`
  // held, may refuse with its code; otherwise the status becomes EXECUTING,
  // which is returned, and the execution runs until Run's end.
  StatusCode Begin(bool ready_starts, const std::function<StatusCode()>& refusal = {});
  // Runs the body of a begun execution, then ends it: clears `running` and
  // wakes every waiter. An exception from `body` ends the execution with
  // GENERIC_ERROR and its text, a body that ends while still EXECUTING with
  // GENERIC_ERROR too. Returns a copy of the final status: the owner may be
  // released as soon as it has returned.
  TransactionStatus Run(const std::function<void()>& body);
  // Waits until no execution runs; returns the status then.
  TransactionStatus Wait() const;
  TransactionStatus GetStatus() const;
  bool IsExecuting() const;
  // Sets the status from the execution unless Cancel came first.
  void SetStatusFromTask(const TransactionStatus& new_status);
  // Ends the execution early with `final_status` (a CANCELLED status) unless
  // it was cancelled already, and, where `wait`, waits for its end.
  // `cancel_calls` runs first, with `mutex` held and the status still the
  // execution's: it cancels the owner's pending calls (see Evaluated).
  void Cancel(const std::function<void()>& cancel_calls, bool wait);
  // What Cancel does apart from waiting; `mutex` held.
  void CancelLocked(const TransactionStatus& final_status,
                    const std::function<void()>& cancel_calls);
  // Whether the execution has come as far as evaluating the answer
  // (SUCCESS, TRANSACTION_ERROR): every call has completed then, and
  // cancelling the last one would only cost a pass through gRPC's
  // cancellation. `mutex` held.
  bool Evaluated() const;
  // Waits until `end` or a cancellation; says whether it was cancelled.
  bool WaitUntilCancelled(std::chrono::steady_clock::time_point end);

  mutable std::mutex mutex;
  TransactionStatus status = TransactionStatus::INITIAL();
  // From Begin until the final status is set at the end of Run.
  bool running = false;
  // Cancel has run (and shut `queue` down).
  bool cancelled = false;
  // The queue of the execution's calls on the executing thread. After
  // Cancel's shutdown no operation can be started on it any more; the
  // owner starts one only with `mutex` held and after checking `status`.
  grpc::CompletionQueue queue;

 private:
  // Signalled when `running` becomes false.
  mutable std::condition_variable ended;
  // Wakes WaitUntilCancelled when Cancel comes.
  std::condition_variable cancel_signal;
};

// One wait of an execution on its completion queue.
struct QueueWait {
  enum class Kind {
    // An event of the expected tag; `ok` is its success flag.
    EVENT,
    // Nothing came within the poll interval.
    IDLE,
    // An event of any other tag (logged): no operation of the library's
    // left it, so the execution cannot tell what completed.
    INVALID_TAG,
    // The queue has been shut down (logged unless expected), or gRPC
    // answered with a status it does not document (logged).
    CLOSED,
  };
  Kind kind;
  bool ok;
};

// Waits up to `poll` for the next event of `queue`, whose operations all
// carry `expected_tag`. `shutdown_expected`: the queue's owner shuts it down
// to end the wait, so that a shutdown is no error.
QueueWait WaitOnQueue(grpc::CompletionQueue& queue, const void* expected_tag, gpr_timespec poll,
                      bool shutdown_expected = false);

// The RPC_ERROR with which an execution ends on an invalid tag.
TransactionStatus InvalidTagStatus();

// Takes the events left on `queue` until it is closed, so that nothing of
// an operation started on it is pending when it is destroyed.
// Precondition: `queue` has been shut down.
void DrainQueue(grpc::CompletionQueue& queue);

}  // namespace tarnwick::engine

#endif  // TARNWICK_ENGINE_EXECUTION_H_
