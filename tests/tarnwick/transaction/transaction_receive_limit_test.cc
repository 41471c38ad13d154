// Results larger than gRPC's default receive limit of 4 MiB arrive whole;
// a connection configured with a smaller limit fails with a text that names
// the limit and how to raise it.

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "support/entity_server.h"
#include "tarnwick/connection.h"
#include "tarnwick/connection_configuration.h"
#include "tarnwick/entity.h"
#include "tarnwick/exceptions.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction.h"

namespace tarnwick {
namespace {

constexpr int kRecords = 6000;
// The batch size must divide `kRecords`, because the loop below always inserts full batches. Here
// 6000 / 500 gives 12 insertions of roughly 500 KB each; a batch of 700 would store 6300 records
// and break the size check.
constexpr int kBatch = 500;  // each insertion stays below the server's own receive limit

// The server and its records are built once and shared by the tests of this suite, which therefore
// must only read from it.
class ReceiveLimitTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new testing::EntityServer();
    // 6,000 records of about 1 KB: some 6 MB of answer to one FIND.
    const std::string description(1000, 'd');
    for (int first = 0; first < kRecords; first += kBatch) {
      auto insertion = server_->NewTransaction();
      // The vector has its full size from the start, so the addresses passed to `InsertEntity`
      // stay valid until `Execute` has run.
      std::vector<entity::Entity> records(kBatch);
      for (int i = 0; i < kBatch; ++i) {
        records[i].SetRole(entity::Role::RECORD);
        records[i].SetName("Big");
        // The running number makes each description unique: `first` 500 and `i` 3 give the suffix
        // 503.
        records[i].SetDescription(description + std::to_string(first + i));
        ASSERT_EQ(insertion->InsertEntity(&records[i]), StatusCode::GO_ON);
      }
      insertion->Execute();
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  static testing::EntityServer* server_;
};

testing::EntityServer* ReceiveLimitTest::server_ = nullptr;

TEST_F(ReceiveLimitTest, AFindOfSixThousandRecordsOfOneKilobyteSucceeds) {
  configuration::InsecureConnectionConfiguration configuration("127.0.0.1",
                                                               server_->server().port());
  EXPECT_EQ(configuration.GetMaxReceiveMessageSize(), 256 * 1024 * 1024);
  connection::Connection connection(configuration);
  auto find = connection.CreateTransaction();
  find->Query("FIND Big");
  find->Execute();
  ASSERT_EQ(find->GetResultSet().size(), static_cast<std::size_t>(kRecords));
  // Index 5999 must end in "5999", which shows that the tail of the answer arrived and that the
  // insertion order was kept.
  EXPECT_EQ(find->GetResultSet().at(kRecords - 1).GetDescription(),
            std::string(1000, 'd') + std::to_string(kRecords - 1));
}

TEST_F(ReceiveLimitTest, ASmallerLimitFailsWithATextOnHowToRaiseIt) {
  configuration::InsecureConnectionConfiguration configuration("127.0.0.1",
                                                               server_->server().port());
  // The limit of 1048576 bytes is far below the answer of some 6 MB. It is set before the
  // connection is built from the configuration.
  configuration.SetMaxReceiveMessageSize(1024 * 1024);
  connection::Connection connection(configuration);
  auto find = connection.CreateTransaction();
  find->Query("FIND Big");
  // Run asynchronously, the failure comes back as a status whose text can be examined, not as an
  // exception.
  find->ExecuteAsynchronously();
  EXPECT_EQ(find->WaitForIt().GetCode(), StatusCode::RESOURCE_EXHAUSTED);
  const std::string text = find->GetStatus().GetDescription();
  // The first text is the end of gRPC's own size message with the limit in bytes; the next two
  // name the configuration key and the setter.
  EXPECT_NE(text.find("vs. 1048576)"), std::string::npos) << text;
  EXPECT_NE(text.find("\"max_receive_message_size\""), std::string::npos) << text;
  EXPECT_NE(text.find("SetMaxReceiveMessageSize"), std::string::npos) << text;
  EXPECT_EQ(find->GetResultSet().size(), 0u);
}

TEST(ConnectionConfigurationLimit, RefusesASizeBelowOneByte) {
  // No connection is opened, so the port number has no effect.
  configuration::InsecureConnectionConfiguration configuration("127.0.0.1", 1);
  for (int bytes : {0, -1}) {
    EXPECT_THROW(configuration.SetMaxReceiveMessageSize(bytes),
                 exceptions::ConnectionConfigurationError);
  }
  // A refused value must leave the earlier setting in place, here still the default.
  EXPECT_EQ(configuration.GetMaxReceiveMessageSize(),
            configuration::ConnectionConfiguration::kDefaultMaxReceiveMessageSize);
}

}  // namespace
}  // namespace tarnwick
