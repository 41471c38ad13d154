#include "tarnwick/connection/transfer_channels.h"

#include <grpc/grpc.h>
#include <grpcpp/create_channel.h>

#include <utility>

namespace tarnwick::connection {

TransferChannels::TransferChannels(std::string target,
                                   std::shared_ptr<grpc::ChannelCredentials> credentials,
                                   grpc::ChannelArguments arguments, std::shared_ptr<Stub> first)
    : target(std::move(target)),
      credentials(std::move(credentials)),
      arguments(std::move(arguments)),
      stubs{std::move(first)} {}

std::shared_ptr<TransferChannels::Stub> TransferChannels::ForSlot(std::size_t slot) {
  std::lock_guard<std::mutex> lock(mutex);
  while (stubs.size() <= slot) {
    grpc::ChannelArguments own = arguments;
    // Without it, channels with equal arguments share their subchannel and
    // so their TCP connection.
    own.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    stubs.push_back(std::make_shared<Stub>(grpc::CreateCustomChannel(target, credentials, own)));
  }
  return stubs[slot];
}

}  // namespace tarnwick::connection
