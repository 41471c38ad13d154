#ifndef TARNWICK_TRANSACTION_UNARY_RPC_HANDLER_H_
#define TARNWICK_TRANSACTION_UNARY_RPC_HANDLER_H_

#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/support/status.h>

#include <chrono>

#include "tarnwick/transaction/handler_interface.h"

namespace tarnwick::transaction {

// Drives one unary call: the first step starts the call and requests its
// final status at once, so the one event that follows is the end of the
// call. Success leaves the status at EXECUTING (the transaction decides the
// final status); a gRPC failure becomes the gRPC code with the code's
// description, " Original message: " and gRPC's message.
class UnaryRpcHandler : public HandlerInterface {
 public:
  ~UnaryRpcHandler() override = default;

  StepResult Start() override;
  StepResult OnNext(bool ok) override;
  void Cancel() override;
  void SetDeadline(std::chrono::system_clock::time_point deadline) override {
    call_context.set_deadline(deadline);
  }

 protected:
  enum class CallState { NewCall = 0, CallComplete = 1 };

  // `completion_queue` belongs to the transaction.
  explicit UnaryRpcHandler(grpc::CompletionQueue* completion_queue);

  // Prepares and starts the call and requests its final status into
  // `status`; sets the state to CallComplete.
  virtual void handleNewCallState() = 0;
  void handleCallCompleteState();
  // The call's event came with ok false: the call's own failure, or, with
  // an OK status, INTERNAL (13) for an answer that could not be read.
  void handleFailedCall();
  // The handler's final status from the status of its call (every way of
  // finishing goes through it); the call's status unless a call judges its
  // answer too.
  virtual TransactionStatus outcome(const TransactionStatus& call_status) const;

  CallState state;
  grpc::CompletionQueue* completion_queue;
  grpc::ClientContext call_context;
  grpc::Status status;

 private:
  StepResult finished() const;
  // Logs the failed call's outcome at error level, with its code.
  void logFailure() const;
};

}  // namespace tarnwick::transaction

#endif  // TARNWICK_TRANSACTION_UNARY_RPC_HANDLER_H_
