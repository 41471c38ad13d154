// A connection to several replicas of a server, through gRPC's own resolver
// and load balancing: round_robin spreads the calls over the replicas,
// reads with a retry policy go on without a failure when one replica
// stops, and writes still go out exactly once. Three test servers on
// loopback, one stopped mid-run.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "entity_service.h"
#include "support/certificates.h"
#include "tarnwick/authenticator.h"
#include "tarnwick/certificate_provider.h"
#include "tarnwick/connection.h"
#include "tarnwick/connection_configuration.h"
#include "tarnwick/entity.h"
#include "tarnwick/exceptions.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction.h"
#include "test_server.h"

namespace tarnwick::connection {
namespace {

using configuration::ConnectionConfiguration;
using configuration::InsecureConnectionConfiguration;
using testserver::TestServer;

std::size_t TransactionCalls(const TestServer& server) {
  return server.state().CallsTo(testserver::kMultiTransactionMethod).size();
}

// A read: counts the records (the replicas hold none).
StatusCode Read(const Connection& connection) {
  auto count = connection.CreateTransaction();
  count->Query("COUNT Record");
  count->ExecuteAsynchronously();
  return count->WaitForIt().GetCode();
}

StatusCode Write(const Connection& connection) {
  entity::Entity record;
  record.SetRole(entity::Role::RECORD);
  record.SetName("r");
  auto insertion = connection.CreateTransaction();
  insertion->InsertEntity(&record);
  insertion->ExecuteAsynchronously();
  return insertion->WaitForIt().GetCode();
}

class ReplicasTest : public ::testing::Test {
 protected:
  ReplicasTest() {
    for (auto& server : servers) {
      server = std::make_unique<TestServer>();
      server->Start();
    }
  }

  InsecureConnectionConfiguration Configuration(ConnectionConfiguration::LoadBalancing policy) {
    InsecureConnectionConfiguration configuration("127.0.0.1", servers[0]->port());
    configuration.SetReplicas(
        {servers[0]->address(), servers[1]->address(), servers[2]->address()});
    configuration.SetLoadBalancing(policy);
    configuration.SetTimeout(std::chrono::seconds(10));
    return configuration;
  }

  std::unique_ptr<TestServer> servers[3];
};

TEST_F(ReplicasTest, RoundRobinSpreadsReadsAndGoesOnWhenAReplicaStops) {
  auto configuration = Configuration(ConnectionConfiguration::LoadBalancing::ROUND_ROBIN);
  configuration::RetryPolicy retry;
  retry.max_attempts = 5;
  retry.initial_backoff = std::chrono::milliseconds(20);
  retry.max_backoff = std::chrono::milliseconds(200);
  configuration.SetRetryPolicy(retry);
  const Connection connection(configuration);

  constexpr int kReads = 60;
  for (int i = 0; i < kReads; ++i) {
    if (i == kReads / 2) {
      servers[1]->Stop();
    }
    ASSERT_EQ(Read(connection), StatusCode::SUCCESS) << "read " << i;
  }
  // Each replica served a share of the reads before the stop.
  for (const auto& server : servers) {
    EXPECT_GE(TransactionCalls(*server), 3u) << server->address();
  }
  EXPECT_GE(
      TransactionCalls(*servers[0]) + TransactionCalls(*servers[1]) + TransactionCalls(*servers[2]),
      static_cast<std::size_t>(kReads));

  // Writes are never repeated: every insertion reached one replica once.
  const std::size_t before =
      TransactionCalls(*servers[0]) + TransactionCalls(*servers[2]) + TransactionCalls(*servers[1]);
  constexpr int kWrites = 10;
  int written = 0;
  for (int i = 0; i < kWrites; ++i) {
    written += Write(connection) == StatusCode::SUCCESS ? 1 : 0;
  }
  EXPECT_EQ(written, kWrites);
  EXPECT_EQ(TransactionCalls(*servers[0]) + TransactionCalls(*servers[1]) +
                TransactionCalls(*servers[2]) - before,
            static_cast<std::size_t>(kWrites));
}

TEST_F(ReplicasTest, PickFirstSendsEveryCallToOneReplica) {
  const Connection connection(Configuration(ConnectionConfiguration::LoadBalancing::PICK_FIRST));
  for (int i = 0; i < 12; ++i) {
    ASSERT_EQ(Read(connection), StatusCode::SUCCESS);
  }
  int serving = 0;
  for (const auto& server : servers) {
    serving += TransactionCalls(*server) > 0 ? 1 : 0;
  }
  EXPECT_EQ(serving, 1);
}

TEST_F(ReplicasTest, TlsChecksTheServiceNameOnEveryReplica) {
  const testing::TestCertificates certificates;
  std::unique_ptr<TestServer> tls[2];
  std::vector<std::string> addresses;
  for (auto& server : tls) {
    TestServer::Options options;
    options.tls_certificate = certificates.server().certificate;
    options.tls_key = certificates.server().key;
    server = std::make_unique<TestServer>(std::move(options));
    server->Start();
    addresses.push_back(server->address());
  }
  const configuration::PemFileCertificateProvider provider(certificates.ca().certificate);
  configuration::TlsConnectionConfiguration configuration("127.0.0.1", tls[0]->port(), provider);
  configuration.SetReplicas(addresses);
  configuration.SetLoadBalancing(ConnectionConfiguration::LoadBalancing::ROUND_ROBIN);
  configuration.SetTlsServerName("localhost");
  configuration.SetTimeout(std::chrono::seconds(10));
  const Connection connection(configuration);
  // round_robin picks only replicas whose handshake has finished, so on a
  // loaded machine the first reads may all go to one: read until both have
  // served, within a bound that a replica refusing the name never meets.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int reads = 0;
  while ((reads < 10 || TransactionCalls(*tls[0]) == 0 || TransactionCalls(*tls[1]) == 0) &&
         std::chrono::steady_clock::now() < give_up) {
    ASSERT_EQ(Read(connection), StatusCode::SUCCESS);
    ++reads;
  }
  EXPECT_GE(TransactionCalls(*tls[0]), 1u);
  EXPECT_GE(TransactionCalls(*tls[1]), 1u);

  // A name the certificate does not carry is refused on every replica.
  configuration.SetTlsServerName("elsewhere.example");
  const Connection wrong(configuration);
  EXPECT_EQ(Read(wrong), StatusCode::CONNECTION_ERROR);
}

TEST(ReplicaAddresses, AreIpLiteralsWithPortsOfOneFamily) {
  InsecureConnectionConfiguration configuration("localhost", 1);
  configuration.SetReplicas({"127.0.0.1:8443", "127.0.0.2:9000"});
  EXPECT_EQ(configuration.GetHost(), "127.0.0.1");
  EXPECT_EQ(configuration.GetPort(), 8443);
  configuration.SetReplicas({"[::1]:8443"});
  EXPECT_EQ(configuration.GetHost(), "::1");
  for (const std::vector<std::string>& refused :
       std::vector<std::vector<std::string>>{{},
                                             {"a.example:8443"},
                                             {"127.0.0.1"},
                                             {"127.0.0.1:0"},
                                             {"127.0.0.1:65536"},
                                             {"127.0.0.1:x"},
                                             {"127.0.0.1:8443", "[::1]:8443"}}) {
    EXPECT_THROW(configuration.SetReplicas(refused), exceptions::ConnectionConfigurationError);
  }
  EXPECT_EQ(configuration.GetReplicas(), std::vector<std::string>{"[::1]:8443"});
}

}  // namespace
}  // namespace tarnwick::connection
