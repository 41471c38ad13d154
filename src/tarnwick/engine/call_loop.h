#ifndef TARNWICK_ENGINE_CALL_LOOP_H_
#define TARNWICK_ENGINE_CALL_LOOP_H_

#include <grpc/support/time.h>
#include <grpcpp/completion_queue.h>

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
  // After the call has taken an event (its progress), with whether that
  // step finished it; the queue's mutex held, not stopped.
  std::function<void(Call&, bool finished)> taken;
  // After each event, the queue's mutex not held: false ends the loop with
  // the queue's status at that point (the owner has ended the execution
  // meanwhile).
  std::function<bool(Call&)> after_event;
  // The result of the finished call, from its status (none: that status);
  // the evaluation of the step, the queue's mutex not held.
  std::function<TransactionStatus(const TransactionStatus&)> finished;
  // After each wait, event or not, unless the call finished (the stall
  // check); the queue's mutex held, not stopped.
  std::function<void(Call&)> after_wait;
  // An event of another tag. Where set, the loop goes on after it (the
  // hook, with the queue's mutex held and not stopped, cuts the call off,
  // whose end then comes as its own event; after_event follows); otherwise
  // the loop ends with InvalidTagStatus().
  std::function<void(Call&)> invalid_tag;
};

// The completion queue a loop drives and what guards its call.
struct CallQueue {
  grpc::CompletionQueue& queue;
  // Held while the call takes a step, never while waiting.
  std::mutex& mutex;
  // With `mutex` held: the queue has been shut down; the call's events are
  // only drained from then on, since a step could try to start an
  // operation on the shut-down queue.
  const bool& stopped;
  // With `mutex` held: the loop's result once it is stopped or closed.
  std::function<TransactionStatus()> status_at_stop;
  // The owner shuts the queue down to end the loop: a stopped queue is
  // drained until it is closed, and the shutdown is no error.
  bool drain_until_closed = false;
};

namespace internal {

// One event of `call` in the loop of DriveCall: the result where the loop
// ends with it.
template <class Call>
std::optional<TransactionStatus> TakeEvent(const CallQueue& source, std::unique_ptr<Call>& call,
                                           const QueueWait& wait, const LoopHooks<Call>& hooks) {
  std::optional<decltype(call->OnNext(wait.ok))> step;
  {
    std::lock_guard<std::mutex> lock(source.mutex);
    if (source.stopped) {
      if (source.drain_until_closed) {
        return std::nullopt;
      }
      return source.status_at_stop();
    }
    if (wait.kind == QueueWait::Kind::INVALID_TAG) {
      hooks.invalid_tag(*call);
    } else {
      step.emplace(call->OnNext(wait.ok));
      if (hooks.taken) {
        hooks.taken(*call, step->IsFinished());
      }
    }
  }
  if (hooks.after_event && !hooks.after_event(*call)) {
    std::lock_guard<std::mutex> lock(source.mutex);
    return source.status_at_stop();
  }
  if (step && step->IsFinished()) {
    return hooks.finished ? hooks.finished(step->GetStatus()) : step->GetStatus();
  }
  return std::nullopt;
}

}  // namespace internal

// The loop over the completion queue `source`: drives the started call
// `call` (a call object whose address of `call` is the tag of all its
// operations, with OnNext(ok) and OnIdle() as in
// transaction/handler_interface.h) until it has finished, and returns its
// result. The call's steps and OnIdle run with the queue's mutex held, so
// that a cancellation finds the call between two steps; waiting does not
// hold it. `poll`: how long one wait lasts before the call's OnIdle and
// the after_wait hook run.
template <class Call>
TransactionStatus DriveCall(const CallQueue& source, std::unique_ptr<Call>& call, gpr_timespec poll,
                            const LoopHooks<Call>& hooks) {
  for (;;) {
    const QueueWait wait = WaitOnQueue(source.queue, &call, poll, source.drain_until_closed);
    switch (wait.kind) {
      case QueueWait::Kind::INVALID_TAG:
        if (!hooks.invalid_tag) {
          return InvalidTagStatus();
        }
        [[fallthrough]];
      case QueueWait::Kind::EVENT:
        if (std::optional<TransactionStatus> result =
                internal::TakeEvent(source, call, wait, hooks)) {
          return *result;
        }
        break;
      case QueueWait::Kind::IDLE: {
        std::lock_guard<std::mutex> lock(source.mutex);
        if (!source.stopped) {
          call->OnIdle();
        }
        break;
      }
      case QueueWait::Kind::CLOSED: {
        std::lock_guard<std::mutex> lock(source.mutex);
        return source.status_at_stop();
      }
    }
    if (hooks.after_wait) {
      std::lock_guard<std::mutex> lock(source.mutex);
      if (!source.stopped) {
        hooks.after_wait(*call);
      }
    }
  }
}

// DriveCall on the completion queue of the execution `life`, guarded by
// its mutex; a cancellation ends the loop with the status then (Cancel
// drains the queue).
template <class Call>
TransactionStatus DriveCall(Lifecycle& life, std::unique_ptr<Call>& call, gpr_timespec poll,
                            const LoopHooks<Call>& hooks) {
  const CallQueue source{life.queue, life.mutex, life.cancelled, [&life] { return life.status; }};
  return DriveCall(source, call, poll, hooks);
}

}  // namespace tarnwick::engine

#endif  // TARNWICK_ENGINE_CALL_LOOP_H_
