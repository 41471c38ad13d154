#ifndef TARNWICK_CONNECTION_CHANNEL_ARGUMENTS_H_
#define TARNWICK_CONNECTION_CHANNEL_ARGUMENTS_H_

#include <grpcpp/support/channel_arguments.h>

#include <string>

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
//
// Load balancing: the configuration's policy by its gRPC name ("pick_first"
// or "round_robin"), applied by gRPC to the addresses its resolver gives.
// With replicas or a TLS server name: the name TLS checks; with replicas
// also the default authority (a list of addresses is none).
grpc::ChannelArguments CreateChannelArguments(
    const configuration::ConnectionConfiguration& configuration);

// The target the channels of a connection are created for: "host:port"
// (gRPC's DNS resolver, which yields every address of the name), or for
// replicas the list for gRPC's own ipv4 or ipv6 resolver,
// "ipv4:192.0.2.7:8443,192.0.2.8:8443".
std::string ChannelTarget(const configuration::ConnectionConfiguration& configuration);

}  // namespace tarnwick::connection

#endif  // TARNWICK_CONNECTION_CHANNEL_ARGUMENTS_H_
