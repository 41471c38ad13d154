#ifndef TARNWICK_TRANSACTION_FILE_CALL_QUEUE_H_
#define TARNWICK_TRANSACTION_FILE_CALL_QUEUE_H_

#include <grpcpp/alarm.h>
#include <grpcpp/completion_queue.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tarnwick::transaction {

// The local file calls of one transfer (open, write, fsync, rename, read,
// close, remove), run one after another, in the order given, on a thread of
// the shared worker pool: never on the thread that drives the transfer's
// gRPC call, which then holds the transaction's lock. A slow or hung file
// system so never holds up status queries, Cancel or the transaction's
// deadlines.
//
// The end of a call started with Run comes back to the driving thread as
// an ordinary event of the transfer's completion queue, with the transfer's
// tag: ok false once the call has returned (or Release was called), ok true
// when `deadline` came first. Exactly one event comes per Run.
//
// Ownership: shared by the transfer's handler and the calls queued on the
// pool, so that a call still running when its transfer has ended (a
// cancelled or expired transaction) finishes, with the calls queued after
// it (the clean-up), after the handler and the transaction are gone. The
// files the calls work on are owned by the calls' captures, which are
// destroyed on the pool's thread.
//
// Thread-safe.
class FileCallQueue {
 public:
  static std::shared_ptr<FileCallQueue> Create();

  FileCallQueue(const FileCallQueue&) = delete;
  FileCallQueue& operator=(const FileCallQueue&) = delete;
  ~FileCallQueue();

  // Queues `call` and sets the event described above on `queue` with `tag`.
  // No deadline: none but the call's end and Release. Precondition: the
  // event of the previous Run has been taken from the queue, and `queue` is
  // not shut down (as for any operation started on it). Throws
  // std::system_error when no thread can be had; nothing is queued then and
  // no event comes.
  void Run(std::function<void()> call, grpc::CompletionQueue* queue, void* tag,
           std::optional<std::chrono::system_clock::time_point> deadline);

  // Whether the call of the last Run has returned, and what it threw (then
  // taken): to be asked once its event has come.
  bool Returned() const;
  std::exception_ptr TakeFailure();

  // Makes the pending event of the last Run come now (the transfer is
  // cancelled, or its deadline has passed); its call still runs to its end,
  // and counts as stuck until then. Does nothing when no event is pending.
  void Release();

  // Queues `call` after every call queued before, without an event: the
  // clean-up of a transfer. Never throws; a call that cannot be handed to a
  // thread runs on the calling one.
  void Post(std::function<void()> call) noexcept;

  // Waits until every queued call has run, at most `bound`; returns at once
  // while a stuck call (see Release) runs, as the calls after it wait for
  // it. Returns whether the queue is idle. To be called without any lock.
  bool WaitIdle(std::chrono::milliseconds bound);

 private:
  struct Task {
    std::function<void()> call;
    bool signals = false;
  };

  FileCallQueue() = default;
  // Takes `task` (moved from); throws as Run, leaving `task` as it was.
  void Enqueue(Task& task);
  void Drain();

  std::weak_ptr<FileCallQueue> self;
  mutable std::mutex mutex;
  std::deque<Task> tasks;
  // A pool thread is draining `tasks`.
  bool draining = false;
  std::uint64_t runs = 0;
  std::uint64_t returned = 0;
  // The Run whose event was released before its call returned.
  std::uint64_t stuck_run = 0;
  // Given when a call returns and when the queue becomes idle.
  std::condition_variable progress;
  std::exception_ptr failure;
  // The event of the last Run, set and not yet released.
  std::unique_ptr<grpc::Alarm> alarm;
  bool armed = false;
};

}  // namespace tarnwick::transaction

#endif  // TARNWICK_TRANSACTION_FILE_CALL_QUEUE_H_
