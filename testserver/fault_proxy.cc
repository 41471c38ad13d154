/*
 * Relays TCP connections on the loopback interface and disturbs them on request. An accept thread
 * pairs each admitted client with a new connection to the target and starts a serving thread,
 * which polls both ends and forwards one block at a time. The fault setters only change fields
 * under the shared mutex and, where threads may be waiting, signal the condition variable; the
 * threads read those fields before and during each forward. Sockets are shut down from any thread,
 * but a link's descriptors are closed only by its serving thread.
 */
#include "fault_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace tarnwick::testserver {

namespace {

// The largest block forwarded at once; a delay applies per block.
constexpr std::size_t kBlockSize = 4096;
// How often idle threads look at the stop flag and the fault settings.
constexpr int kPollMilliseconds = 20;

// Port 0 asks the system for a free port when the address is used in bind.
sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Turns off Nagle's algorithm, so small blocks leave at once and the configured delay is not mixed
// with the kernel's own batching.
void NoDelay(int fd) {
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Sends all of `data`; false when the peer is gone.
bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // peer into an error instead of a SIGPIPE that would end the process.
    const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent <= 0) {
      return false;
    }
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

}  // namespace

struct FaultProxy::Link {
  Link(int client, int server) : client_fd(client), server_fd(server) {}
  // Ends both connections; blocked reads and writes of the serving thread
  // return at once. The serving thread closes the descriptors.
  void Shut() const {
    // shutdown, not close: the descriptor number stays reserved while the serving thread may still
    // use it, so it cannot be reused for another socket meanwhile.
    shutdown(client_fd, SHUT_RDWR);
    shutdown(server_fd, SHUT_RDWR);
  }
  const int client_fd;
  const int server_fd;
};

FaultProxy::FaultProxy(int target_port) : target_port_(target_port) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) {
    throw std::runtime_error(std::string("FaultProxy: socket: ") + std::strerror(errno));
  }
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listen_fd_, 64) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // Copied before close, which may overwrite errno.
    const std::string error = std::strerror(errno);
    close(listen_fd_);
    throw std::runtime_error("FaultProxy: cannot listen on 127.0.0.1: " + error);
  }
  port_ = ntohs(address.sin_port);
  // Started last, because the loop uses the listening socket set up above.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

FaultProxy::~FaultProxy() {
  stopping_ = true;
  changed_.notify_all();
  // The acceptor is joined first, so no link or thread can be added while the rest is torn down.
  acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& link : links_) {
      link->Shut();
    }
    // Moved out so that the joins run without the mutex; Serve needs it to remove its link, and
    // joining under the lock would deadlock.
    threads = std::move(threads_);
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (const int held : held_) {
    close(held);
  }
  close(listen_fd_);
}

void FaultProxy::Cut() {
  std::lock_guard<std::mutex> lock(mutex_);
  CutLocked();
}

void FaultProxy::CutAfterUpstreamBytes(std::uint64_t bytes) { ArmCut(upstream_budget_, bytes); }

void FaultProxy::CutAfterDownstreamBytes(std::uint64_t bytes) { ArmCut(downstream_budget_, bytes); }

void FaultProxy::ArmCut(std::optional<std::uint64_t>& budget, std::uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  budget = bytes;
  // Zero has to cut here, since Allowance runs only when a block arrives and an idle link would
  // otherwise stay open.
  if (bytes == 0) {
    CutLocked();
  }
}

void FaultProxy::Stall() {
  std::lock_guard<std::mutex> lock(mutex_);
  stalled_ = true;
  changed_.notify_all();
}

void FaultProxy::SetDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mutex_);
  delay_ = delay;
  changed_.notify_all();
}

void FaultProxy::PassOnlyFirst(std::size_t count, bool refuse) {
  std::lock_guard<std::mutex> lock(mutex_);
  pass_limit_ = count;
  refuse_extra_ = refuse;
}

bool FaultProxy::cut() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cut_;
}

void FaultProxy::CutLocked() {
  // Nothing sets this back to false: after a cut the proxy refuses connections for the rest of its
  // life.
  cut_ = true;
  upstream_budget_.reset();
  downstream_budget_.reset();
  for (const auto& link : links_) {
    link->Shut();
  }
  changed_.notify_all();
}

void FaultProxy::AcceptLoop() {
  while (!stopping_) {
    pollfd listening{listen_fd_, POLLIN, 0};
    // The timeout lets the loop see the stop flag even when no client connects.
    if (poll(&listening, 1, kPollMilliseconds) <= 0) {
      continue;
    }
    const int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (cut_ || (pass_limit_ && accepted_ >= *pass_limit_ && refuse_extra_)) {
        close(client);
        continue;
      }
      // With a limit of 1, the first connection finds accepted_ at 0 and passes; the second finds
      // 1 and is held. Held and refused connections are not counted.
      if (pass_limit_ && accepted_ >= *pass_limit_) {
        held_.push_back(client);
        continue;
      }
      // Counted before the target is contacted, so a failed connect below still uses up one of the
      // passing places.
      ++accepted_;
    }
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in target = Loopback(target_port_);
    if (server < 0 ||
        connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
      if (server >= 0) {
        close(server);
      }
      close(client);
      continue;
    }
    NoDelay(client);
    NoDelay(server);
    auto link = std::make_shared<Link>(client, server);
    std::lock_guard<std::mutex> lock(mutex_);
    links_.push_back(link);
    // The lambda holds its own reference, so the link outlives its removal from links_. If a cut
    // came after the check above, Serve sees cut_ on its first pass and ends.
    threads_.emplace_back([this, link] { Serve(link); });
  }
}

void FaultProxy::Serve(std::shared_ptr<Link> link) {
  while (!stopping_) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (cut_) {
        break;
      }
      if (stalled_) {
        // The sockets are not read during a stall, so arriving data stays in the kernel's buffers.
        changed_.wait_for(lock, std::chrono::milliseconds(kPollMilliseconds));
        continue;
      }
    }
    pollfd ends[2] = {{link->client_fd, POLLIN, 0}, {link->server_fd, POLLIN, 0}};
    if (poll(ends, 2, kPollMilliseconds) <= 0) {
      continue;
    }
    // Any event counts, not just POLLIN: hang-ups and errors reach recv in Forward, which then
    // reports the end of the link.
    if (ends[0].revents != 0 && !Forward(*link, Direction::kUpstream)) {
      break;
    }
    if (ends[1].revents != 0 && !Forward(*link, Direction::kDownstream)) {
      break;
    }
  }
  link->Shut();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Removed under the mutex before the descriptors are closed, so CutLocked cannot shut down a
    // number that already belongs to another socket.
    links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
  }
  close(link->client_fd);
  close(link->server_fd);
}

bool FaultProxy::Forward(Link& link, Direction direction) {
  const bool upstream = direction == Direction::kUpstream;
  const int from = upstream ? link.client_fd : link.server_fd;
  const int to = upstream ? link.server_fd : link.client_fd;
  char block[kBlockSize];
  const ssize_t received = recv(from, block, sizeof block, 0);
  if (received < 0 && errno == EINTR) {
    return true;
  }
  // End of stream on one side ends the whole link; a half-closed connection is not kept open for
  // the other direction.
  if (received <= 0) {
    return false;
  }

  std::size_t allowed = 0;
  bool cut_now = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Data read just before a stall is held back like everything after it.
    while (stalled_ && !cut_ && !stopping_) {
      changed_.wait_for(lock, std::chrono::milliseconds(kPollMilliseconds));
    }
    if (cut_ || stopping_) {
      return false;
    }
    if (delay_.count() > 0) {
      // The pause uses a copy: SetDelay wakes the wait, but the predicate stays false, so a pause
      // under way keeps its old length.
      const auto delay = delay_;
      changed_.wait_for(lock, delay, [this] { return cut_ || stopping_.load(); });
      if (cut_ || stopping_) {
        return false;
      }
    }
    allowed = Allowance(direction, static_cast<std::size_t>(received), &cut_now);
  }
  // Sent without the mutex, so a peer that reads slowly does not block other links or the fault
  // setters.
  if (!SendAll(to, block, allowed)) {
    return false;
  }
  (upstream ? upstream_total_ : downstream_total_) += allowed;
  // Cut only after the send, so the allowed bytes go out first. Cut takes the mutex itself, which
  // must therefore be free here.
  if (cut_now) {
    Cut();
    return false;
  }
  return true;
}

std::size_t FaultProxy::Allowance(Direction direction, std::size_t available, bool* cut_now) {
  std::optional<std::uint64_t>& budget =
      direction == Direction::kUpstream ? upstream_budget_ : downstream_budget_;
  if (!budget) {
    return available;
  }
  // With a budget of 5000 and two blocks of 4096, the first passes whole and leaves 904; the
  // second is trimmed to 904, reaches 0 and makes the cut due. The other 3192 bytes are dropped.
  // The budget is shared by all links of that direction.
  const auto allowed = static_cast<std::size_t>(std::min<std::uint64_t>(*budget, available));
  *budget -= allowed;
  if (*budget == 0) {
    *cut_now = true;
  }
  return allowed;
}

}  // namespace tarnwick::testserver
