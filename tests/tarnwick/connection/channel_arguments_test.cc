// The channel side of the call settings: reconnection back-off and
// keepalive as gRPC channel arguments, a restarted server reached again
// quickly, and the call settings of a connection entry of the client
// configuration file.

#include <grpc/grpc.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "support/limits_rig.h"
#include "tarnwick/configuration/configuration_functions.h"
#include "tarnwick/connection/channel_arguments.h"
#include "tarnwick/exceptions.h"

namespace tarnwick::testing {
namespace {

using configuration::CallSettings;
using configuration::InsecureConnectionConfiguration;
using configuration::RetryPolicy;

// Collects the integer arguments built from a configuration into a map, so a test can tell an
// argument that is set, read with at(), from one left out, for which count() gives 0. Arguments of
// other types are skipped, and if a key occurred twice the later value would win.
std::map<std::string, int> IntegerArguments(const configuration::ConnectionConfiguration& c) {
  const grpc::ChannelArguments arguments = connection::CreateChannelArguments(c);
  // The C struct only points into `arguments`, which therefore has to live until the loop ends.
  // The map outlives both because its std::string keys copy the text.
  const grpc_channel_args channel_args = arguments.c_channel_args();
  std::map<std::string, int> result;
  for (std::size_t i = 0; i < channel_args.num_args; ++i) {
    // The value is a union, so the type tag has to be checked before `integer` is read.
    if (channel_args.args[i].type == GRPC_ARG_INTEGER) {
      result[channel_args.args[i].key] = channel_args.args[i].value.integer;
    }
  }
  return result;
}

// The default back-off is 100 ms rising to at most 1000 ms. The arguments that must be absent are
// tested with count(), since at() would throw for a missing key.
TEST(ChannelSettingsTest, ReconnectionBackOffIsShortByDefaultAndKeepaliveOff) {
  const InsecureConnectionConfiguration configuration("127.0.0.1", 1);
  const auto arguments = IntegerArguments(configuration);
  EXPECT_EQ(arguments.at(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS), 100);
  EXPECT_EQ(arguments.at(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS), 1000);
  EXPECT_EQ(arguments.count(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS), 0u);
  EXPECT_EQ(arguments.count(GRPC_ARG_KEEPALIVE_TIME_MS), 0u);
  EXPECT_EQ(arguments.count(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS), 0u);
}

// 1 << 20 is 1048576 bytes. No setter is called, so this size belongs to every configuration left
// at its defaults.
TEST(ChannelSettingsTest, BufferedUploadMessagesLeaveInWritesOfOneMebibyte) {
  const InsecureConnectionConfiguration configuration("127.0.0.1", 1);
  EXPECT_EQ(IntegerArguments(configuration).at(GRPC_ARG_HTTP2_WRITE_BUFFER_SIZE), 1 << 20);
}

// Takes one configuration through two states: values set, then values put back to 0. Each state is
// read from a newly built set of arguments.
TEST(ChannelSettingsTest, SetBackOffAndKeepaliveBecomeChannelArguments) {
  InsecureConnectionConfiguration configuration("127.0.0.1", 1);
  configuration.SetReconnectBackoff(std::chrono::milliseconds(250),
                                    std::chrono::milliseconds(4000));
  configuration.SetKeepalive(std::chrono::milliseconds(300000), std::chrono::milliseconds(10000));
  const auto arguments = IntegerArguments(configuration);
  EXPECT_EQ(arguments.at(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS), 250);
  EXPECT_EQ(arguments.at(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS), 4000);
  EXPECT_EQ(arguments.at(GRPC_ARG_KEEPALIVE_TIME_MS), 300000);
  EXPECT_EQ(arguments.at(GRPC_ARG_KEEPALIVE_TIMEOUT_MS), 10000);
  // The configuration sets neither this nor the next argument by name; both come along with a
  // nonzero keepalive time. Pings may then go out while no call is running, and 0 lifts gRPC's
  // limit on pings sent without data.
  EXPECT_EQ(arguments.at(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS), 1);
  EXPECT_EQ(arguments.at(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA), 0);

  // 0 leaves gRPC's own default.
  configuration.SetReconnectBackoff(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
  // The time alone decides whether keepalive is on: with 0 it is off even though a timeout of
  // 20000 ms is given.
  configuration.SetKeepalive(std::chrono::milliseconds(0), std::chrono::milliseconds(20000));
  const auto defaults = IntegerArguments(configuration);
  EXPECT_EQ(defaults.count(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS), 0u);
  EXPECT_EQ(defaults.count(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS), 0u);
  EXPECT_EQ(defaults.count(GRPC_ARG_KEEPALIVE_TIME_MS), 0u);
}

// A setter that throws must leave the configuration as it was. The refused calls come one after
// another on the same object, and the last two expectations look for traces of them.
TEST(ChannelSettingsTest, RefusedSettingsChangeNothing) {
  InsecureConnectionConfiguration configuration("127.0.0.1", 1);
  // An accepted value that differs from the default of 0, so the check at the end can tell a kept
  // timeout from one that was reset.
  configuration.SetTimeout(std::chrono::milliseconds(700));
  using exceptions::ConnectionConfigurationError;
  EXPECT_THROW(configuration.SetTimeout(std::chrono::milliseconds(-1)),
               ConnectionConfigurationError);
  // Both values are valid alone; the pair is refused because the first pause of 500 ms would
  // exceed the maximum of 100 ms.
  EXPECT_THROW(configuration.SetReconnectBackoff(std::chrono::milliseconds(500),
                                                 std::chrono::milliseconds(100)),
               ConnectionConfigurationError);
  // Once keepalive is on, a timeout of 0 is refused. The reverse, a time of 0 with a timeout, is
  // accepted in the test above.
  EXPECT_THROW(
      configuration.SetKeepalive(std::chrono::milliseconds(1000), std::chrono::milliseconds(0)),
      ConnectionConfigurationError);
  // Each change spoils one field: no attempt at all, pauses that would shrink, a negative jitter,
  // and a first pause of 5000 ms against the default maximum. The lambdas capture nothing, so they
  // convert to the plain function pointers the list holds.
  for (const auto& change : std::initializer_list<void (*)(RetryPolicy&)>{
           [](RetryPolicy& p) { p.max_attempts = 0; }, [](RetryPolicy& p) { p.multiplier = 0.5; },
           [](RetryPolicy& p) { p.jitter = -0.1; },
           [](RetryPolicy& p) { p.initial_backoff = std::chrono::milliseconds(5000); }}) {
    // A fresh policy in each round keeps the changes from adding up. Its 3 attempts differ from
    // the default of 1, so a policy stored despite the exception would show in the last
    // expectation.
    RetryPolicy policy;
    policy.max_attempts = 3;
    change(policy);
    EXPECT_THROW(configuration.SetRetryPolicy(policy), ConnectionConfigurationError);
  }
  EXPECT_EQ(configuration.GetCallSettings().timeout, std::chrono::milliseconds(700));
  EXPECT_EQ(configuration.GetCallSettings().retry.max_attempts, 1);
}

// Backoff takes the number of the attempt that is about to start, so 2 is the first one with a
// pause before it. With 100 ms and a multiplier of 3 the pauses are 100, 300 and 900 ms; the next
// would be 2700 ms and is cut to 1000 ms.
TEST(ChannelSettingsTest, BackOffGrowsByTheMultiplierUpToTheMaximumWithJitterAround) {
  RetryPolicy policy;
  policy.max_attempts = 10;
  policy.initial_backoff = std::chrono::milliseconds(100);
  policy.max_backoff = std::chrono::milliseconds(1000);
  policy.multiplier = 3;
  policy.jitter = 0.5;
  EXPECT_EQ(policy.Backoff(2), std::chrono::milliseconds(100));
  EXPECT_EQ(policy.Backoff(3), std::chrono::milliseconds(300));
  EXPECT_EQ(policy.Backoff(4), std::chrono::milliseconds(900));
  EXPECT_EQ(policy.Backoff(5), std::chrono::milliseconds(1000));
  // Uncapped this would be 100 ms times 3 to the 8th power, 656100 ms; the maximum has to hold
  // however far the attempts go.
  EXPECT_EQ(policy.Backoff(10), std::chrono::milliseconds(1000));
  // The jittered pause is random, so many draws are checked against its bounds: 300 ms with a
  // jitter of 0.5 lies between 150 and 450 ms. How the draws spread inside that range is not
  // tested.
  for (int i = 0; i < 100; ++i) {
    const auto pause = policy.JitteredBackoff(3);
    EXPECT_GE(pause, std::chrono::milliseconds(150));
    EXPECT_LE(pause, std::chrono::milliseconds(450));
  }
}

// The server is away for a few seconds, long enough that gRPC's own back-off
// (1 s growing by 1.6) would wait seconds more; the short default back-off
// reaches it again soon after it is back.
TEST(ChannelSettingsTest, ARestartedServerIsReachedAgainSoon) {
  LimitsRig rig;
  auto connection = rig.Connect({});
  // A first successful call makes sure the outage hits a channel that was already connected.
  ASSERT_EQ(connection->RetrieveVersionInfoNoExceptions().GetCode(), StatusCode::SUCCESS);
  rig.server.Stop();
  const auto away_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
  // The repeated calls keep the channel trying to connect, so its back-off has had time to grow
  // when the server returns. Each call has to report the connection error while the server is
  // away.
  while (std::chrono::steady_clock::now() < away_until) {
    EXPECT_EQ(connection->RetrieveVersionInfoNoExceptions().GetCode(),
              StatusCode::CONNECTION_ERROR);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The connection object stays the same, so the server has to come back at the address the
  // channel already knows.
  rig.server.Start();
  const auto back = std::chrono::steady_clock::now();
  EXPECT_TRUE(WaitUntil(
      [&] {
        return connection->RetrieveVersionInfoNoExceptions().GetCode() == StatusCode::SUCCESS;
      },
      kEndBound));
  EXPECT_LT(std::chrono::steady_clock::now() - back, kEndBound);
}

// The call is over long before the first ping would be due after 300000 ms, so this shows that a
// channel with keepalive arguments can be used, not that pings are sent.
TEST(ChannelSettingsTest, AConnectionWithKeepaliveWorks) {
  LimitsRig rig;
  configuration::CallSettings settings;
  settings.keepalive_time = std::chrono::milliseconds(300000);
  auto connection = rig.Connect(settings);
  EXPECT_EQ(connection->RetrieveVersionInfoNoExceptions().GetCode(), StatusCode::SUCCESS);
}

// Follows each JSON key to its field in the call settings. The numbers in the entry all differ, so
// two keys that were mixed up would show.
TEST(ChannelSettingsTest, AConnectionEntryCarriesItsCallSettings) {
  const boost::json::object entry = boost::json::parse(R"({
      "host": "127.0.0.1", "port": 8443, "tls": false,
      "timeout_ms": 1500, "stall_timeout_ms": 700,
      "initial_reconnect_backoff_ms": 50, "max_reconnect_backoff_ms": 800,
      "min_reconnect_backoff_ms": 5000,
      "keepalive_time_ms": 600000, "keepalive_timeout_ms": 15000,
      "retry": {"max_attempts": 4, "initial_backoff_ms": 20, "max_backoff_ms": 400,
                "multiplier": 1.5, "jitter": 0.1, "retry_deadline_exceeded": true}})")
                                        .as_object();
  const auto configuration = configuration::CreateConnectionConfiguration(entry);
  const CallSettings& settings = configuration->GetCallSettings();
  EXPECT_EQ(settings.timeout, std::chrono::milliseconds(1500));
  EXPECT_EQ(settings.stall_timeout, std::chrono::milliseconds(700));
  EXPECT_EQ(settings.initial_reconnect_backoff, std::chrono::milliseconds(50));
  EXPECT_EQ(settings.max_reconnect_backoff, std::chrono::milliseconds(800));
  EXPECT_EQ(settings.min_reconnect_backoff, std::chrono::milliseconds(5000));
  EXPECT_EQ(settings.keepalive_time, std::chrono::milliseconds(600000));
  EXPECT_EQ(settings.keepalive_timeout, std::chrono::milliseconds(15000));
  EXPECT_EQ(settings.retry.max_attempts, 4);
  EXPECT_EQ(settings.retry.initial_backoff, std::chrono::milliseconds(20));
  EXPECT_EQ(settings.retry.max_backoff, std::chrono::milliseconds(400));
  EXPECT_DOUBLE_EQ(settings.retry.multiplier, 1.5);
  EXPECT_DOUBLE_EQ(settings.retry.jitter, 0.1);
  EXPECT_TRUE(settings.retry.retry_deadline_exceeded);
  // Follows one value all the way from the JSON text to the gRPC argument. It is the minimum
  // back-off because that argument is absent by default, so its presence proves the entry supplied
  // it.
  EXPECT_EQ(IntegerArguments(*configuration).at(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS), 5000);

  // An entry without them behaves as before: no deadline, no retries.
  const auto plain = configuration::CreateConnectionConfiguration(
      boost::json::parse(R"({"host": "h", "port": 1, "tls": false})").as_object());
  // A duration of 0 stands for no limit here, and the default policy with its single attempt
  // counts as retries being off.
  EXPECT_EQ(plain->GetCallSettings().timeout, std::chrono::milliseconds(0));
  EXPECT_EQ(plain->GetCallSettings().stall_timeout, std::chrono::milliseconds(0));
  EXPECT_FALSE(plain->GetCallSettings().retry.Enabled());
}

// Covers negative numbers, wrong JSON types, fractions, values out of range and a pair that
// contradicts itself. Values are not converted to fit: 2.5 attempts are not cut to 2, and 1 is not
// taken for true.
TEST(ChannelSettingsTest, MalformedCallSettingsOfAnEntryAreConfigurationErrors) {
  for (const char* json : {
           R"({"host": "h", "port": 1, "timeout_ms": -5})",
           R"({"host": "h", "port": 1, "timeout_ms": "soon"})",
           R"({"host": "h", "port": 1, "stall_timeout_ms": 1.5})",
           R"({"host": "h", "port": 1, "retry": 3})",
           R"({"host": "h", "port": 1, "retry": {"max_attempts": 0}})",
           R"({"host": "h", "port": 1, "retry": {"max_attempts": 2.5}})",
           R"({"host": "h", "port": 1, "retry": {"multiplier": "x"}})",
           R"({"host": "h", "port": 1, "retry": {"jitter": 3}})",
           R"({"host": "h", "port": 1, "retry": {"retry_deadline_exceeded": 1}})",
           R"({"host": "h", "port": 1, "initial_reconnect_backoff_ms": 900,
               "max_reconnect_backoff_ms": 100})",
       }) {
    // All the texts share one assertion, so the trace is what names the failing one.
    SCOPED_TRACE(json);
    const boost::json::object entry = boost::json::parse(json).as_object();
    // EXPECT_THROW also accepts a class derived from the one named, so a more specific
    // configuration error passes as well.
    EXPECT_THROW(configuration::CreateConnectionConfiguration(entry),
                 exceptions::ConfigurationError);
  }
}

}  // namespace
}  // namespace tarnwick::testing
