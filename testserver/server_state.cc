/*
 * Holds the state that the server's services share, and decides whether a call may proceed. Admit
 * checks the credentials, waits out the delay set for the method and then looks for a fault,
 * stopping at the first step that refuses. Faults, the version reply and the call record change
 * while calls run, so one mutex guards them and readers get copies. The options and the expected
 * header value are const after construction and are read without the lock.
 */
#include "server_state.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <thread>
#include <utility>

namespace tarnwick::testserver {

namespace {

constexpr char kAuthenticationHeader[] = "authentication";

std::optional<std::string> ExpectedAuthentication(const ServerOptions& options) {
  if (!options.credentials) {
    return std::nullopt;
  }
  return "Basic " + Base64(options.credentials->user + ":" + options.credentials->password);
}

}  // namespace

std::string Base64(const std::string& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned int buffer = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    // Older bits may be shifted off the top of `buffer`, since only the lowest `bits` bits are
    // still unread.
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(buffer >> bits) & 0x3F]);
    }
  }
  if (bits > 0) {
    // Two or four bits remain here, and zeros fill them up to six. For "M" (0x4D), the loop emits
    // index 19, "T"; the remaining 01 becomes 16, "Q", and padding gives "TQ==".
    out.push_back(kAlphabet[(buffer << (6 - bits)) & 0x3F]);
  }
  while (out.size() % 4 != 0) {
    out.push_back('=');
  }
  return out;
}

std::vector<std::string> ReceivedCall::HeaderValues(const std::string& name) const {
  std::vector<std::string> values;
  auto [begin, end] = headers.equal_range(name);
  for (auto it = begin; it != end; ++it) {
    values.push_back(it->second);
  }
  return values;
}

// `options` has been moved from after the first initializer, so the others read `options_`, which
// is declared first and thus initialized first.
ServerState::ServerState(ServerOptions options)
    : options_(std::move(options)),
      expected_authentication_(ExpectedAuthentication(options_)),
      faults_(options_.faults),
      version_(options_.version) {}

grpc::Status ServerState::Admit(const grpc::ServerContext& context,
                                const std::string& method) const {
  grpc::Status status = CheckAuthentication(context);
  if (!status.ok()) {
    return status;
  }
  if (auto delay = options_.delays.find(method); delay != options_.delays.end()) {
    const auto end = std::chrono::steady_clock::now() + delay->second;
    while (std::chrono::steady_clock::now() < end) {
      if (context.IsCancelled()) {
        return grpc::Status(grpc::StatusCode::CANCELLED, "The call was cancelled while delayed.");
      }
      // Short sleeps let a cancellation be noticed within about 5 ms, and the minimum keeps the
      // last one from overshooting the end.
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          std::chrono::milliseconds(5), end - std::chrono::steady_clock::now()));
    }
  }
  // Looked up only after the delay, so a fault set or cleared meanwhile counts for this call.
  if (auto fault = FaultFor(method)) {
    return grpc::Status(fault->code, fault->message);
  }
  return grpc::Status::OK;
}

grpc::Status ServerState::CheckAuthentication(const grpc::ServerContext& context) const {
  if (!expected_authentication_) {
    return grpc::Status::OK;
  }
  const auto& metadata = context.client_metadata();
  auto [begin, end] = metadata.equal_range(kAuthenticationHeader);
  if (begin == end) {
    return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, kMissingAuthenticationMessage);
  }
  // Exactly one header with exactly the expected value.
  if (std::next(begin) != end ||
      std::string(begin->second.data(), begin->second.size()) != *expected_authentication_) {
    return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, kWrongCredentialsMessage);
  }
  return grpc::Status::OK;
}

std::optional<Fault> ServerState::FaultFor(const std::string& method) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = faults_.find(method);
  if (it == faults_.end()) {
    return std::nullopt;
  }
  // The copy is made before the lock is released, so a concurrent SetFault or ClearFault cannot
  // affect it.
  return it->second;
}

void ServerState::SetFault(const std::string& method, Fault fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_[method] = std::move(fault);
}

void ServerState::ClearFault(const std::string& method) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.erase(method);
}

VersionReply ServerState::version() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return version_;
}

void ServerState::SetVersion(VersionReply version) {
  std::lock_guard<std::mutex> lock(mutex_);
  version_ = std::move(version);
}

std::uint64_t ServerState::RecordCall(ReceivedCall call) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Numbering and appending under one lock keeps `calls_` in serial order.
  call.serial = next_serial_++;
  calls_.push_back(std::move(call));
  return calls_.back().serial;
}

void ServerState::RecordCancelled(std::uint64_t serial) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (ReceivedCall& call : calls_) {
    // Earlier marks are kept, and a serial no longer in the record changes nothing.
    call.cancelled = call.cancelled || call.serial == serial;
  }
}

std::vector<ReceivedCall> ServerState::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<ReceivedCall> ServerState::CallsTo(const std::string& method) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ReceivedCall> matching;
  for (const auto& call : calls_) {
    if (call.method == method) {
      matching.push_back(call);
    }
  }
  return matching;
}

void ServerState::ClearCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  // `next_serial_` keeps counting, so a late RecordCancelled for a cleared call cannot mark a
  // newer one.
  calls_.clear();
}

}  // namespace tarnwick::testserver
