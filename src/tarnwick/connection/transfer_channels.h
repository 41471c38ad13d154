#ifndef TARNWICK_CONNECTION_TRANSFER_CHANNELS_H_
#define TARNWICK_CONNECTION_TRANSFER_CHANNELS_H_

#include <grpcpp/channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "voskel/entity/v1/main.grpc.pb.h"

namespace tarnwick::connection {

// The file transmission stubs (with their channels) that the transfers of a
// transaction running side by side use: one per transfer slot. Slot 0 is the connection's own
// channel; every further slot gets a channel of its own with its own TCP
// connection (a channel-local subchannel pool), so that the transfers do not
// share one HTTP/2 connection, whose transport work gRPC serialises. The
// channels are made on first use, with the connection's target, credentials
// and channel arguments, and kept for later transactions of the connection
// (and of transactions that outlive it).
//
// Thread-safe.
class TransferChannels {
 public:
  using Stub = voskel::entity::v1::FileTransmissionService::Stub;

  // A slot's stub and the channel it calls on; calls that the stub cannot
  // make (uploads of pre-serialized messages) go on the channel directly.
  struct Route {
    std::shared_ptr<Stub> stub;
    std::shared_ptr<grpc::ChannelInterface> channel;
  };

  // `first` is slot 0: the connection's own stub on `first_channel`.
  TransferChannels(std::string target, std::shared_ptr<grpc::ChannelCredentials> credentials,
                   grpc::ChannelArguments arguments, std::shared_ptr<Stub> first,
                   std::shared_ptr<grpc::ChannelInterface> first_channel);
  TransferChannels(const TransferChannels&) = delete;
  TransferChannels& operator=(const TransferChannels&) = delete;

  // The route of `slot`.
  Route ForSlot(std::size_t slot);

 private:
  const std::string target;
  const std::shared_ptr<grpc::ChannelCredentials> credentials;
  const grpc::ChannelArguments arguments;
  std::mutex mutex;
  std::vector<Route> routes;
};

}  // namespace tarnwick::connection

#endif  // TARNWICK_CONNECTION_TRANSFER_CHANNELS_H_
