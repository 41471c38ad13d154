// Cancelling and destroying an execution while each kind of its calls is
// held by the server, on the calling thread (Execute) and on a worker
// (ExecuteAsynchronously), with transfers one at a time and side by side:
// every execution ends promptly with CANCELLED (or, destroyed, without a
// trace), and nothing races.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "entity_service.h"
#include "file_service.h"
#include "support/limits_rig.h"
#include "support/reliability.h"
#include "tarnwick/acl.h"
#include "tarnwick/acl_transaction.h"
#include "tarnwick/connection.h"
#include "tarnwick/entity.h"
#include "tarnwick/exceptions.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction.h"
#include "test_server.h"

namespace tarnwick::engine {
namespace {

using std::chrono::milliseconds;
using tarnwick::testing::kEndBound;
using tarnwick::testing::kWaitBound;
using tarnwick::testing::LimitsRig;
using tarnwick::testing::WaitUntil;
using transaction::TransactionStatus;
using Clock = std::chrono::steady_clock;

// Longer than any test: the server holds the call until it is cancelled.
constexpr milliseconds kHeld{600000};

enum class Where { kCallingThread, kWorker };
enum class How { kCancel, kDestroy };

const char* Name(Where where) { return where == Where::kWorker ? "worker" : "calling thread"; }
const char* Name(How how) { return how == How::kCancel ? "cancel" : "destroy"; }

// Starts `subject` where `where` says, waits until `arrived` (the held call
// has reached the server), then cancels or destroys it from another
// thread. A cancelled execution ends with CANCELLED; either ends within
// kEndBound of the interruption.
template <class Subject>
void Interrupt(std::unique_ptr<Subject> subject, Where where, How how,
               const std::function<bool()>& arrived) {
  Subject* const raw = subject.get();
  Clock::time_point interrupted;
  std::thread interrupter;
  auto interrupt = [&] {
    if (!WaitUntil(arrived, kWaitBound)) {
      ADD_FAILURE() << "the call never reached the server";
    }
    interrupted = Clock::now();
    if (how == How::kCancel) {
      raw->Cancel();
    } else {
      subject.reset();
    }
  };
  if (where == Where::kWorker) {
    ASSERT_EQ(raw->ExecuteAsynchronously(), StatusCode::EXECUTING);
    interrupter = std::thread(interrupt);
    interrupter.join();
    EXPECT_LT(Clock::now() - interrupted, kEndBound);
    if (how == How::kCancel) {
      EXPECT_EQ(raw->WaitForIt().GetCode(), StatusCode::CANCELLED);
      EXPECT_EQ(raw->GetStatus().GetCode(), StatusCode::CANCELLED);
    }
    return;
  }
  interrupter = std::thread(interrupt);
  StatusCode code = StatusCode::EXECUTING;
  try {
    code = raw->Execute().GetCode();
  } catch (const exceptions::Exception& e) {
    // Execute throws the exception of CANCELLED; the object may be gone.
    code = e.GetCode();
  }
  interrupter.join();
  EXPECT_LT(Clock::now() - interrupted, kEndBound);
  EXPECT_EQ(code, StatusCode::CANCELLED);
  if (how == How::kCancel) {
    EXPECT_EQ(raw->GetStatus().GetCode(), StatusCode::CANCELLED);
  }
}

struct CallCase {
  const char* name;
  // The method the server holds.
  const char* method;
  // Makes the server hold it.
  std::function<void(testserver::TestServer::Options&)> hold;
  // Transfers side by side (1: one at a time); the files of the case.
  int width;
  int files;
};

std::unique_ptr<transaction::Transaction> Uploads(LimitsRig& rig,
                                                  connection::Connection& connection, int files) {
  auto transaction = connection.CreateTransaction();
  for (int index = 0; index < files; ++index) {
    const auto local = rig.NewPath("upload");
    tarnwick::testing::WriteFile(local, std::string(256 * 1024, static_cast<char>('a' + index)));
    entity::Entity file;
    file.SetRole(entity::Role::FILE);
    file.SetName("data" + std::to_string(index));
    file.SetFilePath("/stored/data" + std::to_string(index) + ".bin");
    EXPECT_EQ(file.SetLocalPath(local), StatusCode::SUCCESS);
    EXPECT_EQ(transaction->InsertEntity(&file), StatusCode::GO_ON);
  }
  return transaction;
}

TEST(ExecutionCancellationTest, EveryKindOfTransactionCallEndsWhereverItRuns) {
  const CallCase cases[] = {
      {"transaction call", testserver::kMultiTransactionMethod,
       [](auto& options) { options.entity.never_answer = true; }, 1, 0},
      {"upload registration", testserver::kRegisterFileUploadMethod,
       [](auto& options) { options.delays[testserver::kRegisterFileUploadMethod] = kHeld; }, 1, 1},
      {"upload", testserver::kFileUploadMethod,
       [](auto& options) { options.delays[testserver::kFileUploadMethod] = kHeld; }, 1, 1},
      {"parallel uploads", testserver::kFileUploadMethod,
       [](auto& options) { options.delays[testserver::kFileUploadMethod] = kHeld; }, 4, 6},
      {"download", testserver::kFileDownloadMethod, [](auto&) {}, 1, 1},
      {"parallel downloads", testserver::kFileDownloadMethod, [](auto&) {}, 4, 6},
  };
  for (const CallCase& c : cases) {
    testserver::TestServer::Options options;
    c.hold(options);
    LimitsRig rig(options);
    std::vector<std::string> stored;
    const bool download = std::string(c.method) == testserver::kFileDownloadMethod;
    if (download) {
      for (int index = 0; index < c.files; ++index) {
        stored.push_back(rig.StoredFile(std::string(64 * 1024, static_cast<char>('k' + index))));
      }
      // Every download stops before its first byte and waits.
      testserver::FileScenario scenario;
      scenario.stall_after = 0;
      rig.server.files().SetScenario(scenario);
    }
    auto connection = rig.Connect({});
    for (Where where : {Where::kCallingThread, Where::kWorker}) {
      for (How how : {How::kCancel, How::kDestroy}) {
        SCOPED_TRACE(std::string(c.name) + ", " + Name(where) + ", " + Name(how));
        std::unique_ptr<transaction::Transaction> transaction;
        if (download) {
          transaction = connection->CreateTransaction();
          for (const std::string& id : stored) {
            ASSERT_EQ(
                transaction->RetrieveAndDownloadFileById(id, rig.NewPath("download").string()),
                StatusCode::GO_ON);
          }
        } else if (c.files == 0) {
          transaction = connection->CreateTransaction();
          ASSERT_EQ(transaction->Query("COUNT *"), StatusCode::GO_ON);
        } else {
          transaction = Uploads(rig, *connection, c.files);
        }
        ASSERT_EQ(transaction->SetMaxParallelTransfers(c.width), StatusCode::SUCCESS);
        const std::size_t before = rig.CallsTo(c.method);
        Interrupt(std::move(transaction), where, how,
                  [&] { return rig.CallsTo(c.method) > before; });
      }
    }
  }
}

TEST(ExecutionCancellationTest, BothAclCallsEndWhereverTheyRun) {
  for (const char* method :
       {testserver::kMultiRetrieveEntityAclMethod, testserver::kMultiUpdateEntityAclMethod}) {
    testserver::TestServer::Options options;
    options.delays[method] = kHeld;
    LimitsRig rig(options);
    auto connection = rig.Connect({});
    const bool retrieval = std::string(method) == testserver::kMultiRetrieveEntityAclMethod;
    for (Where where : {Where::kCallingThread, Where::kWorker}) {
      for (How how : {How::kCancel, How::kDestroy}) {
        SCOPED_TRACE(std::string(method) + ", " + Name(where) + ", " + Name(how));
        auto exchange = connection->CreateAclTransaction();
        if (retrieval) {
          ASSERT_EQ(exchange->RetrieveAcl("101"), StatusCode::GO_ON);
        } else {
          ASSERT_EQ(exchange->UpdateAcl(acl::Acl("101")), StatusCode::GO_ON);
        }
        const std::size_t before = rig.CallsTo(method);
        Interrupt(std::move(exchange), where, how, [&] { return rig.CallsTo(method) > before; });
      }
    }
  }
}

}  // namespace
}  // namespace tarnwick::engine
