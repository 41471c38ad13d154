// C functions that route the library's log records into the program's own
// logging.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ctarnwick.h"
#include "ctarnwick/common.h"
#include "tarnwick/configuration_manager.h"
#include "tarnwick/logging.h"
#include "tarnwick/logging_configuration.h"

using tarnwick::ctarnwick::Call;
using tarnwick::ctarnwick::Guard;

namespace {

// Records of the library waiting for a program that takes them in batches
// (tarnwick_logging_add_queue). The callback that fills the queue only
// appends under the queue's own lock, so a record is never held up by the
// program: nothing it does can make a thread that writes a record wait.
struct RecordQueue {
  // Guards pending, dropped and removed. The map of queues has its own lock, queues_mutex, and no
  // function here holds both at once, so there is no lock order to keep.
  std::mutex mutex;
  // Signalled after an append and on removal. A drop needs no signal: it happens only while
  // pending already holds text, which is enough to end a wait.
  std::condition_variable filled;
  // The records as JSON arrays [level, channel, message], comma-separated.
  std::string pending;
  // Counts the records refused since the last take, which reports the number and sets it back to
  // 0.
  std::size_t dropped = 0;
  bool removed = false;
};

// A queue keeps at most this much text; later records are counted as
// dropped until the program takes what is there.
constexpr std::size_t kMaxQueuedBytes = 8u << 20;

std::mutex queues_mutex;
// The map is allocated once and never freed, so no destructor at program exit can take it from a
// thread that still logs. Hold queues_mutex for each access.
std::map<int, std::shared_ptr<RecordQueue>>& Queues() {
  static auto* queues = new std::map<int, std::shared_ptr<RecordQueue>>();
  return *queues;
}

// Returns a shared pointer, not a reference into the map, so the queue stays alive for the caller
// even if another thread erases its entry right after the lock is released. The last line relies
// on Reject not returning, as the end iterator must not be dereferenced.
std::shared_ptr<RecordQueue> FindQueue(const Call& call, int id) {
  std::lock_guard<std::mutex> lock(queues_mutex);
  const auto found = Queues().find(id);
  if (found == Queues().end()) {
    call.Reject("id", ("names no installed record queue (" + std::to_string(id) + ")").c_str());
  }
  return found->second;
}

}  // namespace

extern "C" {

// The wrapper keeps only the two pointers, so whatever user_data points to must stay valid for as
// long as the callback is installed. The channel and message pointers belong to the record's
// strings; a callback that wants the text later has to copy it.
int tarnwick_logging_add_callback(tarnwick_logging_callback callback, void* user_data, int level,
                                  int* out) {
  return Guard(
      "int tarnwick_logging_add_callback(tarnwick_logging_callback callback, void *user_data, "
      "int level, int *out)",
      [&](const Call& call) {
        call.Require(callback, "callback");
        call.Require(out, "out");
        *out = tarnwick::logging::add_log_callback(
            [callback, user_data](int record_level, const std::string& channel,
                                  const std::string& message) {
              callback(record_level, channel.c_str(), message.c_str(), user_data);
            },
            level);
        return 0;
      });
}

// Queue ids come from the same add_log_callback, but a queue should go through
// tarnwick_logging_remove_queue, which also erases its map entry and wakes its waiters.
int tarnwick_logging_remove_callback(int id) {
  return Guard("int tarnwick_logging_remove_callback(int id)", [&](const Call& call) {
    if (!tarnwick::logging::remove_log_callback(id)) {
      call.Reject("id", ("names no installed log callback (" + std::to_string(id) + ")").c_str());
    }
    return 0;
  });
}

int tarnwick_logging_add_queue(int level, int* out) {
  return Guard("int tarnwick_logging_add_queue(int level, int *out)", [&](const Call& call) {
    call.Require(out, "out");
    auto queue = std::make_shared<RecordQueue>();
    // The callback shares ownership of the queue, so it can run before the map entry exists and
    // after it is erased. The id is known only once the callback is installed; records written in
    // between are already collected.
    const int id = tarnwick::logging::add_log_callback(
        [queue](int record_level, const std::string& channel, const std::string& message) {
          std::lock_guard<std::mutex> lock(queue->mutex);
          // The test looks at the text held before the append. With 8,388,600 bytes pending, under
          // the limit of 8,388,608, a 50-byte record is still stored whole, and the next one is
          // dropped.
          if (queue->pending.size() > kMaxQueuedBytes) {
            ++queue->dropped;
            return;
          }
          if (!queue->pending.empty()) {
            queue->pending.push_back(',');
          }
          queue->pending.push_back('[');
          queue->pending.append(std::to_string(record_level));
          queue->pending.push_back(',');
          tarnwick::ctarnwick::AppendJsonText(queue->pending, channel);
          queue->pending.push_back(',');
          tarnwick::ctarnwick::AppendJsonText(queue->pending, message);
          queue->pending.push_back(']');
          queue->filled.notify_all();
        },
        level);
    {
      std::lock_guard<std::mutex> lock(queues_mutex);
      Queues()[id] = queue;
    }
    *out = id;
    return 0;
  });
}

int tarnwick_logging_take_records(int id, int64_t timeout_ms, char** out, size_t* length,
                                  int* dropped) {
  return Guard(
      "int tarnwick_logging_take_records(int id, int64_t timeout_ms, char **out, size_t "
      "*length, int *dropped)",
      [&](const Call& call) {
        call.Require(out, "out");
        call.Require(length, "length");
        call.Require(dropped, "dropped");
        if (timeout_ms < 0) {
          call.Reject("timeout_ms", "is negative");
        }
        const std::shared_ptr<RecordQueue> queue = FindQueue(call, id);
        std::string batch = "[";
        std::size_t lost = 0;
        {
          std::unique_lock<std::mutex> lock(queue->mutex);
          // The condition is checked before sleeping and after each wakeup, so waiting records are
          // returned at once and a spurious wakeup does not end the wait. A timeout is no error:
          // the batch is then "[]", with length 2 and dropped 0.
          queue->filled.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
            return !queue->pending.empty() || queue->dropped > 0 || queue->removed;
          });
          // Text and drop count are taken and reset under one lock, so each record lands in
          // exactly one batch or one count. Closing the array and handing it out happen after the
          // lock is released, to keep writers from waiting on that.
          batch.append(queue->pending);
          queue->pending.clear();
          lost = queue->dropped;
          queue->dropped = 0;
        }
        batch.push_back(']');
        tarnwick::ctarnwick::SetString(out, batch);
        *length = batch.size();
        *dropped = static_cast<int>(lost);
        return 0;
      });
}

int tarnwick_logging_remove_queue(int id) {
  return Guard("int tarnwick_logging_remove_queue(int id)", [&](const Call& call) {
    // The order matters: look the queue up while the map still has it, stop the callback that
    // fills it, erase the entry so that later takes are rejected, and only then wake the threads
    // already waiting. Those still receive what is pending.
    const std::shared_ptr<RecordQueue> queue = FindQueue(call, id);
    tarnwick::logging::remove_log_callback(id);
    {
      std::lock_guard<std::mutex> lock(queues_mutex);
      Queues().erase(id);
    }
    // Setting removed under the lock keeps a waiter from missing it between its check and its
    // sleep. The lock is declared after the shared pointer and so is released first, before the
    // queue can be destroyed.
    std::lock_guard<std::mutex> lock(queue->mutex);
    queue->removed = true;
    queue->filled.notify_all();
    return 0;
  });
}

// A logging configuration that is already present wins: logging is left as it is and *out becomes
// false. Otherwise logging is initialized with level OFF and *out becomes true.
int tarnwick_logging_remove_default_sinks(bool* out) {
  return Guard("int tarnwick_logging_remove_default_sinks(bool *out)", [&](const Call& call) {
    call.Require(out, "out");
    const bool from_file = tarnwick::configuration::ConfigurationManager::HasLoggingConfiguration();
    if (!from_file) {
      tarnwick::logging::initialize_logging(
          tarnwick::logging::LoggingConfiguration(tarnwick::logging::TARNWICK_LOG_LEVEL_OFF));
    }
    *out = !from_file;
    return 0;
  });
}

}  // extern "C"
