#ifndef TARNWICK_CONNECTION_CHANNEL_ARGUMENTS_H_
#define TARNWICK_CONNECTION_CHANNEL_ARGUMENTS_H_

#include <grpcpp/support/channel_arguments.h>

#include "tarnwick/connection_configuration.h"

namespace tarnwick::connection {

// Every gRPC channel argument that a connection's channel is created with,
// taken from its configuration. All channel settings belong here, so that a
// connection's channel is fully described by its configuration.
grpc::ChannelArguments CreateChannelArguments(
    const configuration::ConnectionConfiguration& configuration);

}  // namespace tarnwick::connection

#endif  // TARNWICK_CONNECTION_CHANNEL_ARGUMENTS_H_
