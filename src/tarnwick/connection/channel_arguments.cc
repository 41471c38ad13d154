#include "tarnwick/connection/channel_arguments.h"

namespace tarnwick::connection {

grpc::ChannelArguments CreateChannelArguments(
    const configuration::ConnectionConfiguration& configuration) {
  grpc::ChannelArguments arguments;
  // gRPC's own default of 4 MiB would cut off ordinary large results.
  arguments.SetMaxReceiveMessageSize(configuration.GetMaxReceiveMessageSize());
  return arguments;
}

}  // namespace tarnwick::connection
