#ifndef TARNWICK_ENGINE_CALL_LOOP_H_
#define TARNWICK_ENGINE_CALL_LOOP_H_

#include <grpc/support/time.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "tarnwick/engine/execution.h"
#include "tarnwick/transaction_status.h"

namespace tarnwick::engine {

// What an owner adds to the loop of DriveCall; each hook may be empty.
template <class Call>
struct LoopHooks {
  // After the call has taken an event; life.mutex held, not cancelled.
  std::function<void(Call&)> taken;
  // After each event, life.mutex not held: false ends the loop with the
  // status at that point (the owner has ended the execution meanwhile).
  std::function<bool(Call&)> after_event;
  // The result of the finished call, from its status (none: that status).
  std::function<TransactionStatus(const TransactionStatus&)> finished;
  // After each wait, event or not; life.mutex held, not cancelled.
  std::function<void(Call&)> after_wait;
};

// The loop over the completion queue of `life`: drives the started call
// `call` (a call object whose address of `call` is the tag of all its
// operations, with OnNext(ok) and OnIdle() as in
// transaction/handler_interface.h) until it has finished, and returns its
// result. After a cancellation the call's events are only drained: a step
// could try to start an operation on the shut-down queue. The call's steps
// and OnIdle run with life.mutex held, so that Cancel finds the call
// between two steps; waiting does not hold it. `poll`: how long one wait
// lasts before the call's OnIdle and the after_wait hook run.
template <class Call>
TransactionStatus DriveCall(Lifecycle& life, std::unique_ptr<Call>& call, gpr_timespec poll,
                            const LoopHooks<Call>& hooks) {
  for (;;) {
    const QueueWait wait = WaitOnQueue(life.queue, &call, poll);
    switch (wait.kind) {
      case QueueWait::Kind::INVALID_TAG:
        return InvalidTagStatus();
      case QueueWait::Kind::EVENT: {
        std::optional<decltype(call->OnNext(wait.ok))> step;
        {
          std::lock_guard<std::mutex> lock(life.mutex);
          if (life.cancelled) {
            return life.status;
          }
          step.emplace(call->OnNext(wait.ok));
          if (hooks.taken) {
            hooks.taken(*call);
          }
        }
        if (hooks.after_event && !hooks.after_event(*call)) {
          return life.GetStatus();
        }
        if (step->IsFinished()) {
          return hooks.finished ? hooks.finished(step->GetStatus()) : step->GetStatus();
        }
        break;
      }
      case QueueWait::Kind::IDLE: {
        std::lock_guard<std::mutex> lock(life.mutex);
        if (!life.cancelled) {
          call->OnIdle();
        }
        break;
      }
      case QueueWait::Kind::CLOSED: {
        std::lock_guard<std::mutex> lock(life.mutex);
        return life.status;
      }
    }
    if (hooks.after_wait) {
      std::lock_guard<std::mutex> lock(life.mutex);
      if (!life.cancelled) {
        hooks.after_wait(*call);
      }
    }
  }
}

}  // namespace tarnwick::engine

#endif  // TARNWICK_ENGINE_CALL_LOOP_H_
