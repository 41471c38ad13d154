#ifndef TARNWICK_TESTS_SUPPORT_LIMITS_RIG_H_
#define TARNWICK_TESTS_SUPPORT_LIMITS_RIG_H_

// The set-up of the deadline, stall and retry tests: an in-process test
// server, a fault proxy in front of it, connections with chosen call
// settings through the proxy or straight to the server, and bounded waits.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "fault_proxy.h"
#include "support/file_entities.h"
#include "support/reliability.h"
#include "support/temp_dir.h"
#include "tarnwick/call_settings.h"
#include "tarnwick/connection.h"
#include "tarnwick/connection_configuration.h"
#include "tarnwick/entity.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction.h"
#include "tarnwick/transaction_status.h"
#include "test_server.h"

namespace tarnwick::testing {

using std::chrono::milliseconds;

// A deadline or stall timeout of this test set ends its call well within
// this bound; reached only when the library hangs.
constexpr milliseconds kEndBound{5000};

class LimitsRig {
 public:
  explicit LimitsRig(testserver::TestServer::Options options = {}) : server(std::move(options)) {
    server.Start();
    proxy = std::make_unique<testserver::FaultProxy>(server.port());
  }

  // A connection with `settings`, through the proxy or straight to the
  // server.
  std::unique_ptr<connection::Connection> Connect(const configuration::CallSettings& settings,
                                                  bool through_proxy = false) const {
    configuration::InsecureConnectionConfiguration configuration(
        "127.0.0.1", through_proxy ? proxy->port() : server.port());
    configuration.SetCallSettings(settings);
    return std::make_unique<connection::Connection>(configuration);
  }

  // Stores `content` as a file entity (through a connection without
  // limits) and returns its id.
  std::string StoredFile(const std::string& content) {
    const auto local = dir / ("stored" + std::to_string(++files));
    WriteFile(local, content);
    auto direct = Connect({});
    auto transaction = PrepareFileInsertion(*direct, local);
    transaction->Execute();
    return transaction->GetResultSet().at(0).GetId();
  }

  std::filesystem::path NewPath(const std::string& stem) {
    return dir / (stem + std::to_string(++files));
  }

  std::size_t CallsTo(const char* method) const { return server.state().CallsTo(method).size(); }

  TempDir dir;
  testserver::TestServer server;
  std::unique_ptr<testserver::FaultProxy> proxy;

 private:
  int files = 0;
};

inline configuration::CallSettings WithTimeout(milliseconds timeout) {
  configuration::CallSettings settings;
  settings.timeout = timeout;
  return settings;
}

// Executes and waits within kEndBound plus `extra`; a transaction still
// running then is a failure (and is cancelled).
inline transaction::TransactionStatus RunBounded(transaction::Transaction& transaction,
                                                 milliseconds extra = milliseconds(0)) {
  EXPECT_EQ(transaction.ExecuteAsynchronously(), StatusCode::EXECUTING);
  if (!WaitUntil([&] { return transaction.GetStatus().IsTerminated(); }, kEndBound + extra)) {
    ADD_FAILURE() << "the transaction did not end within the bound";
    transaction.Cancel();
  }
  return transaction.WaitForIt();
}

// Code and text of a status, for EXPECT_THAT-free checks.
inline ::testing::AssertionResult EndedWith(const transaction::TransactionStatus& status,
                                            StatusCode code, const std::string& text) {
  if (status.GetCode() == code && status.GetDescription().find(text) != std::string::npos) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "got " << static_cast<int>(status.GetCode()) << " \"" << status.GetDescription()
         << "\", expected " << static_cast<int>(code) << " with \"" << text << "\"";
}

}  // namespace tarnwick::testing

#endif  // TARNWICK_TESTS_SUPPORT_LIMITS_RIG_H_
