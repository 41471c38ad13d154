// The channels of transfers running side by side over TLS: every transfer
// is made with the connection's credentials, over connections of its own.

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "file_service.h"
#include "support/certificates.h"
#include "support/file_entities.h"
#include "support/temp_dir.h"
#include "tarnwick/authenticator.h"
#include "tarnwick/certificate_provider.h"
#include "tarnwick/connection.h"
#include "tarnwick/connection_configuration.h"
#include "tarnwick/entity.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction.h"
#include "tarnwick/transaction_status.h"
#include "test_server.h"

namespace tarnwick::connection {
namespace {

using tarnwick::testing::RandomContent;
using tarnwick::testing::ReadFile;
using tarnwick::testing::TempDir;
using tarnwick::testing::TestCertificates;
using tarnwick::testing::WriteFile;
using transaction::TransactionStatus;

// Twice the limit of four parallel transfers set below, so the files cannot all be under way at
// once.
constexpr int kFiles = 8;

// Collects the distinct peers that called `method`. The set drops repeats, so its size counts
// peers, however many calls each of them made.
std::set<std::string> PeersOf(const testserver::TestServer& server, const std::string& method) {
  std::set<std::string> peers;
  for (const auto& call : server.state().CallsTo(method)) {
    peers.insert(call.peer);
  }
  return peers;
}

TEST(TransferChannelsTest, TransfersSideBySideOverTlsCarryTheConnectionsCredentials) {
  const TestCertificates certificates;
  testserver::TestServer::Options options;
  options.tls_certificate = certificates.server().certificate;
  options.tls_key = certificates.server().key;
  options.credentials = testserver::Credentials{"user", "secret"};
  testserver::TestServer server(std::move(options));
  server.Start();
  const configuration::PemFileCertificateProvider provider(certificates.ca().certificate);
  const authentication::PlainPasswordAuthenticator authenticator("user", "secret");
  configuration::TlsConnectionConfiguration configuration("localhost", server.port(), provider,
                                                          authenticator);
  configuration.SetMaxParallelTransfers(4);
  const Connection connection(configuration);

  const TempDir dir;
  std::vector<std::string> contents;
  // Sized in full up front: the addresses passed to InsertEntity below stay valid because the
  // vector does not grow afterwards.
  std::vector<entity::Entity> files(kFiles);
  auto insertion = connection.CreateTransaction();
  for (int i = 0; i < kFiles; ++i) {
    // The arguments differ for each file, from 100000 and 300 for the first to 155433 and 307 for
    // the last, so that content ending up in the wrong file shows in the comparison.
    contents.push_back(RandomContent(100000 + 7919 * static_cast<std::size_t>(i), 300 + i));
    const auto local = dir.path() / ("up-" + std::to_string(i));
    // The file has to exist, and the role has to be FILE, before SetLocalPath is called, since it
    // refuses a missing file and any other role.
    WriteFile(local, contents.back());
    files[i].SetRole(entity::Role::FILE);
    files[i].SetName("file-" + std::to_string(i));
    files[i].SetFilePath("/stored/file-" + std::to_string(i));
    ASSERT_EQ(files[i].SetLocalPath(local), StatusCode::SUCCESS);
    ASSERT_EQ(insertion->InsertEntity(&files[i]), StatusCode::GO_ON);
  }
  TransactionStatus status = insertion->Execute();
  ASSERT_EQ(status.GetCode(), StatusCode::SUCCESS) << status.GetDescription();

  auto retrieval = connection.CreateTransaction();
  for (int i = 0; i < kFiles; ++i) {
    // The ids exist only once the insertion has been executed. Result i is taken to belong to
    // files[i], as its download is compared with contents[i].
    ASSERT_EQ(retrieval->RetrieveAndDownloadFileById(
                  insertion->GetResultSet().at(i).GetId(),
                  (dir.path() / ("down-" + std::to_string(i))).string()),
              StatusCode::GO_ON);
  }
  status = retrieval->Execute();
  ASSERT_EQ(status.GetCode(), StatusCode::SUCCESS) << status.GetDescription();
  for (int i = 0; i < kFiles; ++i) {
    // Compared inside EXPECT_TRUE so that a mismatch does not print two contents of 100 kB and
    // more.
    EXPECT_TRUE(ReadFile(dir.path() / ("down-" + std::to_string(i))) == contents[i])
        << "file " << i << " differs";
  }

  std::size_t transfers = 0;
  for (const auto& call : server.state().calls()) {
    if (call.method == testserver::kFileUploadMethod ||
        call.method == testserver::kFileDownloadMethod) {
      ++transfers;
      // Exactly one header: a transfer without credentials fails here, and so does one that
      // carries them twice.
      EXPECT_EQ(call.HeaderValues("authentication").size(), 1u) << call.method;
    }
  }
  // Eight uploads and eight downloads make 16; without this count the loop above would also pass
  // if no transfer had been recorded.
  EXPECT_EQ(transfers, 2u * kFiles);
  // Two peers already prove more than one connection; using all four is not demanded.
  EXPECT_GE(PeersOf(server, testserver::kFileUploadMethod).size(), 2u);
  EXPECT_GE(PeersOf(server, testserver::kFileDownloadMethod).size(), 2u);
}

}  // namespace
}  // namespace tarnwick::connection
