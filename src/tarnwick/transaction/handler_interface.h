#ifndef TARNWICK_TRANSACTION_HANDLER_INTERFACE_H_
#define TARNWICK_TRANSACTION_HANDLER_INTERFACE_H_

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "tarnwick/transaction_status.h"
#include "tarnwick/transfer_observer.h"

namespace tarnwick::transaction {

class HandlerInterface;

// The completion-queue tag of every asynchronous operation of a transaction:
// the address of the transaction's handler slot. Not owned by the handler.
using HandlerTag = std::unique_ptr<HandlerInterface>*;

// What one step of a handler leaves behind: either an operation of the
// handler is pending (its event will come back to OnNext), or the handler
// has finished, nothing of it is pending and its status is final: EXECUTING
// when its call succeeded (the transaction goes on with its next step), a
// terminated code when it failed.
class StepResult {
 public:
  static StepResult Pending() { return StepResult(std::nullopt); }
  static StepResult Finished(TransactionStatus status) { return StepResult(std::move(status)); }

  bool IsFinished() const { return status.has_value(); }
  // Only for a finished handler.
  const TransactionStatus& GetStatus() const { return *status; }

 private:
  explicit StepResult(std::optional<TransactionStatus> status) : status(std::move(status)) {}

  std::optional<TransactionStatus> status;
};

// One gRPC call of a transaction, driven step by step over the
// transaction's completion queue.
//
// Contract with the transaction:
//  - A new handler has not touched the network.
//  - Start is called exactly once, from the thread that then waits on the
//    completion queue; it issues the first operation(s) with the tag.
//  - Every event of the queue is passed to OnNext(ok), which performs one
//    step and issues the next operation, or finishes. It never lets an
//    exception escape: a failing step finishes with GENERIC_ERROR.
//  - Start and OnNext say whether the handler has finished, and with which
//    status, only through their StepResult; after a finished result neither
//    is called again.
//  - Cancel asks the call to end early (TryCancel); pending operations then
//    complete with their events.
//
// The handler takes no lock of its own: the transaction serialises Start,
// OnNext and Cancel with its mutex.
class HandlerInterface {
 public:
  virtual ~HandlerInterface() = default;
  HandlerInterface(const HandlerInterface&) = delete;
  HandlerInterface& operator=(const HandlerInterface&) = delete;

  virtual StepResult Start() = 0;
  virtual StepResult OnNext(bool ok) = 0;
  virtual void Cancel() = 0;
  // The transaction's queue has delivered no event for one of its waiting
  // periods (about a second) while the handler has an operation pending.
  // Lets a handler end a call that is stuck (with TryCancel); the default
  // does nothing.
  virtual void OnIdle() {}

  // The progress report that the last Start or OnNext made due, taken
  // once; only file transfers whose progress was asked for have any.
  virtual std::optional<FileProgress> TakeProgressReport() { return std::nullopt; }

  // Limits. SetDeadline is called before Start: the call ends with
  // DEADLINE_EXCEEDED once `deadline` has passed. IsStalled tells whether
  // the call is a file transfer that has moved no data for `stall_timeout`
  // (never for other calls). ReceivedResponseData tells whether any
  // response data of the call has arrived: a failed call without any is
  // safe to repeat for a transaction that only reads.
  virtual void SetDeadline(std::chrono::system_clock::time_point deadline) = 0;
  virtual bool IsStalled(std::chrono::milliseconds /*stall_timeout*/) const { return false; }
  virtual bool ReceivedResponseData() const { return false; }
  // The transaction took no event for a while for reasons of its own (a
  // progress callback ran): the stall timeout counts from now.
  virtual void RestartStallClock() {}

  // Called once the handler's calls have ended (finished, cancelled or
  // expired), without any lock held: waits a short while at most for the
  // clean-up of local files that the handler has left to another thread,
  // so that a transfer that has ended leaves nothing behind unless the file
  // system holds its calls up. The default waits for nothing.
  virtual void AwaitFileCalls() {}

 protected:
  HandlerInterface() : transaction_status(TransactionStatus::READY()) {}

  // The call's status as the handler's steps find it; handed out in the
  // finished StepResult.
  TransactionStatus transaction_status;
};

}  // namespace tarnwick::transaction

#endif  // TARNWICK_TRANSACTION_HANDLER_INTERFACE_H_
