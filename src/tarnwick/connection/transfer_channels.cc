/*
 * Hands out one stub and channel per transfer slot, opening them on demand under a mutex. Slot 0
 * is supplied by the connection; the rest are built from the stored target, credentials and
 * arguments and kept in routes.
 */
#include "tarnwick/connection/transfer_channels.h"

#include <grpc/grpc.h>
#include <grpcpp/create_channel.h>

#include <utility>

namespace tarnwick::connection {

TransferChannels::TransferChannels(std::string target,
                                   std::shared_ptr<grpc::ChannelCredentials> credentials,
                                   grpc::ChannelArguments arguments, std::shared_ptr<Stub> first,
                                   std::shared_ptr<grpc::ChannelInterface> first_channel)
    : target(std::move(target)),
      credentials(std::move(credentials)),
      arguments(std::move(arguments)),
      routes{Route{std::move(first), std::move(first_channel)}} {}

TransferChannels::Route TransferChannels::ForSlot(std::size_t slot) {
  std::lock_guard<std::mutex> lock(mutex);
  // Fills every slot up to the requested one: with only slot 0 present, asking for slot 3 creates
  // 1, 2 and 3.
  while (routes.size() <= slot) {
    grpc::ChannelArguments own = arguments;
    // Without it, channels with equal arguments share their subchannel and
    // so their TCP connection.
    own.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    std::shared_ptr<grpc::Channel> channel = grpc::CreateCustomChannel(target, credentials, own);
    auto stub = std::make_shared<Stub>(channel);
    routes.push_back(Route{std::move(stub), std::move(channel)});
  }
  // Returned as a copy, since a later push_back may move the vector's elements.
  return routes[slot];
}

}  // namespace tarnwick::connection
