#ifndef TARNWICK_ENGINE_EXECUTION_H_
#define TARNWICK_ENGINE_EXECUTION_H_

#include <grpc/support/time.h>
#include <grpcpp/completion_queue.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "tarnwick/status_code.h"
#include "tarnwick/transaction_status.h"

namespace tarnwick::engine {

using transaction::TransactionStatus;

// The life of an execution as Transaction and AclTransaction share it. Each
// keeps, guarded by its mutex: its status; a flag `running`, true from the
// start of an execution until its final status is set; and a condition
// variable `ended`, signalled whenever `running` becomes false.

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

// The last step of an execution: clears `running`, wakes every waiter and
// returns a copy of the final status, all under the mutex, which must not
// be held by the caller. The owner may be released as soon as it returns.
TransactionStatus EndExecution(std::mutex& mutex, std::condition_variable& ended, bool& running,
                               const TransactionStatus& status);

// Waits until no execution runs; returns the status then.
TransactionStatus WaitForEnd(std::mutex& mutex, std::condition_variable& ended, const bool& running,
                             const TransactionStatus& status);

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

}  // namespace tarnwick::engine

#endif  // TARNWICK_ENGINE_EXECUTION_H_
