#include "tarnwick/connection/channel_arguments.h"

#include <grpc/grpc.h>

#include <chrono>
#include <climits>
#include <string>
#include <vector>

namespace tarnwick::connection {

namespace {

int Milliseconds(std::chrono::milliseconds duration) {
  return duration.count() > INT_MAX ? INT_MAX : static_cast<int>(duration.count());
}

}  // namespace

grpc::ChannelArguments CreateChannelArguments(
    const configuration::ConnectionConfiguration& configuration) {
  const configuration::CallSettings& settings = configuration.GetCallSettings();
  grpc::ChannelArguments arguments;
  // gRPC's own default of 4 MiB would cut off ordinary large results.
  arguments.SetMaxReceiveMessageSize(configuration.GetMaxReceiveMessageSize());
  // Upload messages go with gRPC's buffer hint; they leave in one socket
  // write per this many bytes (gRPC's default is 64 KiB: with the server's
  // 4096-byte chunks one write per 16 messages, where the writes' own cost
  // was about a third of the executing thread's time). The last message of
  // a stream is flushed at once, so nothing waits for the buffer to fill.
  arguments.SetInt(GRPC_ARG_HTTP2_WRITE_BUFFER_SIZE, 1 << 20);
  if (settings.initial_reconnect_backoff.count() > 0) {
    arguments.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS,
                     Milliseconds(settings.initial_reconnect_backoff));
  }
  if (settings.max_reconnect_backoff.count() > 0) {
    arguments.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS,
                     Milliseconds(settings.max_reconnect_backoff));
  }
  if (settings.min_reconnect_backoff.count() > 0) {
    arguments.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS,
                     Milliseconds(settings.min_reconnect_backoff));
  }
  if (settings.keepalive_time.count() > 0) {
    arguments.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, Milliseconds(settings.keepalive_time));
    arguments.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, Milliseconds(settings.keepalive_timeout));
    arguments.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
    arguments.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
  }
  arguments.SetLoadBalancingPolicyName(
      configuration.GetLoadBalancing() ==
              configuration::ConnectionConfiguration::LoadBalancing::ROUND_ROBIN
          ? "round_robin"
          : "pick_first");
  if (!configuration.GetReplicas().empty()) {
    arguments.SetString(GRPC_ARG_DEFAULT_AUTHORITY, configuration.GetTlsServerName());
  }
  if (!configuration.GetReplicas().empty() ||
      configuration.GetTlsServerName() != configuration.GetHost()) {
    arguments.SetSslTargetNameOverride(configuration.GetTlsServerName());
  }
  return arguments;
}

std::string ChannelTarget(const configuration::ConnectionConfiguration& configuration) {
  const std::vector<std::string>& replicas = configuration.GetReplicas();
  if (replicas.empty()) {
    return configuration.GetHost() + ":" + std::to_string(configuration.GetPort());
  }
  std::string target = replicas.front().front() == '[' ? "ipv6:" : "ipv4:";
  for (std::size_t i = 0; i < replicas.size(); ++i) {
    target += (i == 0 ? "" : ",") + replicas[i];
  }
  return target;
}

}  // namespace tarnwick::connection
