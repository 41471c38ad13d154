#ifndef TARNWICK_TRANSACTION_HANDLER_INTERFACE_H_
#define TARNWICK_TRANSACTION_HANDLER_INTERFACE_H_

#include <memory>

#include "tarnwick/transaction_status.h"

namespace tarnwick::transaction {

class HandlerInterface;

// The completion-queue tag of every asynchronous operation of a transaction:
// the address of the transaction's handler slot. Not owned by the handler.
using HandlerTag = std::unique_ptr<HandlerInterface>*;

// One gRPC call of a transaction, driven step by step over the
// transaction's completion queue.
//
// Contract with the transaction:
//  - A new handler has status READY and has not touched the network.
//  - Start is called exactly once, from the thread that then waits on the
//    completion queue; it issues the first operation(s) with the tag and
//    the status is EXECUTING once the call is under way.
//  - Every event of the queue is passed to OnNext(ok). OnNext performs one
//    step and issues the next operation, or finishes. It never lets an
//    exception escape: a failing step becomes GENERIC_ERROR.
//  - OnNext returns false once the handler has finished and no operation of
//    it is pending; the status is then EXECUTING (the call succeeded) or a
//    terminated code (it failed). A handler whose status is terminated after
//    Start or after an OnNext that returned true has finished as well.
//  - Cancel asks the call to end early (TryCancel); pending operations then
//    complete with their events.
//
// The handler takes no lock of its own: the transaction serialises Start,
// OnNext, Cancel and GetStatus with its mutex.
class HandlerInterface {
 public:
  virtual ~HandlerInterface() = default;
  HandlerInterface(const HandlerInterface&) = delete;
  HandlerInterface& operator=(const HandlerInterface&) = delete;

  virtual void Start() = 0;
  virtual bool OnNext(bool ok) = 0;
  virtual void Cancel() = 0;

  const TransactionStatus& GetStatus() const { return transaction_status; }

 protected:
  HandlerInterface() : transaction_status(TransactionStatus::READY()) {}

  TransactionStatus transaction_status;
};

}  // namespace tarnwick::transaction

#endif  // TARNWICK_TRANSACTION_HANDLER_INTERFACE_H_
