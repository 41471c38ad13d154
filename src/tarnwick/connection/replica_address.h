#ifndef TARNWICK_CONNECTION_REPLICA_ADDRESS_H_
#define TARNWICK_CONNECTION_REPLICA_ADDRESS_H_

#include <optional>
#include <string>

namespace tarnwick::configuration {

// One replica address, "192.0.2.7:8443" or "[2001:db8::7]:8443".
struct ReplicaAddress {
  std::string host;  // without brackets
  int port = 0;
  bool ipv6 = false;
};

// Nothing unless `address` is an IP literal (IPv6 in brackets) with a port
// from 1 to 65535.
std::optional<ReplicaAddress> ParseReplicaAddress(const std::string& address);

}  // namespace tarnwick::configuration

#endif  // TARNWICK_CONNECTION_REPLICA_ADDRESS_H_
