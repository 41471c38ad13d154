#ifndef TARNWICK_TESTSERVER_TEST_SERVER_H_
#define TARNWICK_TESTSERVER_TEST_SERVER_H_

#include <grpcpp/server.h>

#include <memory>
#include <string>
#include <vector>

#include "file_store.h"
#include "server_state.h"

namespace tarnwick::testserver {

// A small stand-in for the research-data management server, listening on
// 127.0.0.1 only. Usable in-process from tests and from the standalone
// tarnwick-testserver program.
//
// The server state (settings, faults, version reply, record of received
// calls) exists from construction on and survives Stop() and a later
// Start(). Start, Stop and the destructor must not race with each other;
// everything else is thread-safe.
class TestServer {
 public:
  using Options = ServerOptions;

  explicit TestServer(Options options = {});
  ~TestServer();  // stops the server
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Binds 127.0.0.1:<options.port> (0: an ephemeral port on the first start,
  // the same port again on every later start, so that clients find a
  // restarted server where it was) and starts serving; accepts calls when it
  // returns. Throws std::runtime_error when the TLS
  // files cannot be read or the port cannot be bound. Starting a running
  // server does nothing.
  void Start();

  // Stops accepting calls, cancels calls in flight and waits for the
  // service threads. Does nothing when not running.
  void Stop();

  bool running() const;
  // The bound port; valid after Start() (kept after Stop()), 0 before.
  int port() const;
  // "127.0.0.1:<port>"
  std::string address() const;

  ServerState& state() { return *state_; }
  const ServerState& state() const { return *state_; }
  // Shorthand for state().calls().
  std::vector<ReceivedCall> calls() const { return state_->calls(); }

  // The stored files, the file transmission scenario and the record of
  // upload streams; like the state, it survives Stop() and Start().
  FileStore& files() { return *files_; }
  const FileStore& files() const { return *files_; }

 private:
  std::unique_ptr<ServerState> state_;
  std::unique_ptr<FileStore> files_;
  // One object per service; created and registered in Start().
  std::vector<std::unique_ptr<grpc::Service>> services_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
};

}  // namespace tarnwick::testserver

#endif  // TARNWICK_TESTSERVER_TEST_SERVER_H_
