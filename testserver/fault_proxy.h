#ifndef TARNWICK_TESTSERVER_FAULT_PROXY_H_
#define TARNWICK_TESTSERVER_FAULT_PROXY_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tarnwick::testserver {

// A TCP relay between clients and a server on 127.0.0.1 that breaks the
// network on request: it listens on 127.0.0.1 (an ephemeral port) and
// forwards every accepted connection to the target port, unchanged unless a
// fault is set.
//
// Faults (each takes effect on data forwarded from then on):
//  - Cut: every open connection is closed on both sides at once and new ones
//    are closed as soon as they are accepted, as when the server's host went
//    away; optionally armed to happen after a number of further bytes in one
//    direction, so that it hits the middle of a stream.
//  - Stall: connections stay open (new ones are accepted) but nothing is
//    forwarded any more in either direction: a peer that never answers.
//  - Delay: a pause before each forwarded block (at most 4096 bytes): a slow
//    link.
//  - Pass only the first connections: every connection accepted after them
//    is held open without ever being forwarded, or refused (closed at once),
//    as on a network path where only the first TCP connection gets through.
//
// Each connection is served by a thread of its own. Thread-safe; the
// destructor closes everything and joins all threads.
class FaultProxy {
 public:
  // Starts listening; throws std::runtime_error when that fails.
  explicit FaultProxy(int target_port);
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  int port() const { return port_; }

  // Cuts now.
  void Cut();
  // Cuts once `bytes` more bytes have been forwarded from clients to the
  // server (upstream) or from the server to clients (downstream); exactly
  // that many are forwarded first.
  void CutAfterUpstreamBytes(std::uint64_t bytes);
  void CutAfterDownstreamBytes(std::uint64_t bytes);
  void Stall();
  void SetDelay(std::chrono::milliseconds delay);
  // Connections accepted after the first `count` ones (counted from the
  // proxy's start) are held open unforwarded, or with `refuse` closed.
  void PassOnlyFirst(std::size_t count, bool refuse);

  // Bytes forwarded so far in each direction, over all connections.
  std::uint64_t upstream_bytes() const { return upstream_total_.load(); }
  std::uint64_t downstream_bytes() const { return downstream_total_.load(); }
  // Whether a cut (immediate or armed) has happened.
  bool cut() const;

 private:
  struct Link;
  enum class Direction { kUpstream, kDownstream };

  void AcceptLoop();
  void Serve(std::shared_ptr<Link> link);
  // Forwards one block read from `direction`'s source; false when the link
  // has ended.
  bool Forward(Link& link, Direction direction);
  // How many of `available` bytes may go out in `direction` before an armed
  // cut; marks the cut as due when the limit is reached. Mutex held.
  std::size_t Allowance(Direction direction, std::size_t available, bool* cut_now);
  // Arms the cut after `bytes` more bytes of the direction of `budget`; at
  // once for 0.
  void ArmCut(std::optional<std::uint64_t>& budget, std::uint64_t bytes);
  // Closes every link; mutex held.
  void CutLocked();

  const int target_port_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> upstream_total_{0};
  std::atomic<std::uint64_t> downstream_total_{0};

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool cut_ = false;
  bool stalled_ = false;
  std::chrono::milliseconds delay_{0};
  std::optional<std::uint64_t> upstream_budget_;
  std::optional<std::uint64_t> downstream_budget_;
  std::vector<std::shared_ptr<Link>> links_;
  std::size_t accepted_ = 0;
  std::optional<std::size_t> pass_limit_;
  bool refuse_extra_ = false;
  // Client ends of held connections; closed by the destructor.
  std::vector<int> held_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace tarnwick::testserver

#endif  // TARNWICK_TESTSERVER_FAULT_PROXY_H_
