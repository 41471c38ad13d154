#ifndef TARNWICK_CONNECTION_CHANNEL_ARGUMENTS_H_
#define TARNWICK_CONNECTION_CHANNEL_ARGUMENTS_H_

#include <grpcpp/support/channel_arguments.h>

#include "tarnwick/connection_configuration.h"

namespace tarnwick::connection {

// Every gRPC channel argument that a connection's channel is created with,
// taken from its configuration. All channel settings belong here, so that a
// connection's channel is fully described by its configuration.
//
// From the call settings: the reconnection back-off (initial, maximum and,
// when set, the minimum connection attempt time) and, when keepalive is on,
// the keepalive pings, also while no call is running and without a limit of
// pings between data frames. A duration of 0 leaves gRPC's default.
grpc::ChannelArguments CreateChannelArguments(
    const configuration::ConnectionConfiguration& configuration);

}  // namespace tarnwick::connection

#endif  // TARNWICK_CONNECTION_CHANNEL_ARGUMENTS_H_
