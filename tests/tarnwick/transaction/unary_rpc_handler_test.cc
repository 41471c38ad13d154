/*
 * Drives single-call handlers by hand against a local test server, taking the place of the
 * transaction's own loop. A test starts the server, puts a handler into the slot, calls Start,
 * takes the resulting event from the completion queue and passes its ok flag to OnNext, whose
 * StepResult says whether the call is over and with which status. The address of the slot is the
 * tag of every event, which ties the queue to the handler. Other tests cover cancelling, steps
 * that throw and the exact log output.
 */
#include <gmock/gmock.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "entity_service.h"
#include "support/log_capture.h"
#include "support/reliability.h"
#include "tarnwick/logging.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction/entity_transaction_handler.h"
#include "tarnwick/transaction/register_file_upload_handler.h"
#include "tarnwick/transaction/unary_rpc_handler.h"
#include "test_server.h"

namespace tarnwick::transaction {
namespace {

namespace v1 = voskel::entity::v1;

using tarnwick::testing::CapturedRecord;
using tarnwick::testing::LogCapture;
using ::testing::Contains;
using testserver::Fault;
using testserver::kMultiTransactionMethod;
using testserver::TestServer;

constexpr char kChannel[] = "tarnwick::transaction";

// A handler on a channel of its own, driven by the test as the transaction
// would drive it.
class HandlerTest : public ::testing::Test {
 protected:
  // Has to run before a handler is installed, since the stubs are null until then. The server is
  // started before its address is read for the channel.
  void StartServer(TestServer::Options options = {}) {
    server = std::make_unique<TestServer>(std::move(options));
    server->Start();
    channel = grpc::CreateChannel(server->address(), grpc::InsecureChannelCredentials());
    entity_stub = v1::EntityTransactionService::NewStub(channel);
    file_stub = v1::FileTransmissionService::NewStub(channel);
  }

  // Fills the slot with a handler for a request holding one retrieval, so a good answer carries
  // exactly one response. Each call adds another retrieval to the same request, which is why a
  // test calls it once. Request and response are fixture members because the pending call uses
  // them after this method has returned.
  std::unique_ptr<HandlerInterface>& InstallEntityHandler() {
    request.add_requests()->mutable_retrieve_request()->set_id("1");
    slot = std::make_unique<EntityTransactionHandler>(&slot, entity_stub.get(), &queue, &request,
                                                      &response);
    return slot;
  }

  // The next event of the queue, which must carry the slot's address.
  bool NextEvent() {
    void* tag = nullptr;
    bool ok = false;
    // Blocks until an event arrives, so call it only while a call is pending; after a finished
    // Start it would hang.
    EXPECT_TRUE(queue.Next(&tag, &ok));
    EXPECT_EQ(tag, &slot);
    return ok;
  }

  // The handler goes first, then the queue is shut down and emptied. gRPC requires a completion
  // queue to be drained before it is destroyed, and Next returns false once the queue is both shut
  // down and empty.
  void TearDown() override {
    slot.reset();
    queue.Shutdown();
    void* tag = nullptr;
    bool ok = false;
    while (queue.Next(&tag, &ok)) {
    }
  }

  // Members are destroyed in reverse order, so the server, declared first, outlives the channel,
  // the stubs and the queue that depend on it.
  std::unique_ptr<TestServer> server;
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<v1::EntityTransactionService::Stub> entity_stub;
  std::unique_ptr<v1::FileTransmissionService::Stub> file_stub;
  grpc::CompletionQueue queue;
  v1::MultiTransactionRequest request;
  v1::MultiTransactionResponse response;
  std::unique_ptr<HandlerInterface> slot;
};

// A successful call finishes the handler's work but leaves the code at EXECUTING: the handler
// reports no error and does not declare the whole transaction a success.
TEST_F(HandlerTest, SuccessfulCallLeavesTheStatusExecuting) {
  StartServer();
  HandlerInterface& handler = *InstallEntityHandler();
  // An unfinished result from Start means that an event is now pending, which NextEvent may wait
  // for.
  EXPECT_FALSE(handler.Start().IsFinished());

  const StepResult step = handler.OnNext(NextEvent());
  ASSERT_TRUE(step.IsFinished());
  EXPECT_EQ(step.GetStatus().GetCode(), StatusCode::EXECUTING);
  ASSERT_EQ(response.responses_size(), 1);
  EXPECT_TRUE(response.responses(0).retrieve_response().has_entity_response());
}

TEST_F(HandlerTest, FailedCallBecomesTheGrpcCodeWithItsMessage) {
  TestServer::Options options;
  options.faults[kMultiTransactionMethod] = Fault{grpc::StatusCode::UNAVAILABLE, "gone away"};
  StartServer(options);
  HandlerInterface& handler = *InstallEntityHandler();
  LogCapture capture;
  EXPECT_FALSE(handler.Start().IsFinished());
  const StepResult step = handler.OnNext(NextEvent());
  ASSERT_TRUE(step.IsFinished());

  // The expected text is the library's description of the code followed by the server's own
  // message, so the cause reaches the user unchanged.
  const std::string description =
      get_status_description(StatusCode::CONNECTION_ERROR) + " Original message: gone away";
  EXPECT_EQ(step.GetStatus().GetCode(), StatusCode::CONNECTION_ERROR);
  EXPECT_EQ(step.GetStatus().GetDescription(), description);
  // Code 14 is gRPC's number for UNAVAILABLE. Comparing the whole list also proves that the
  // failure is logged once and not repeated at error level on this channel.
  EXPECT_EQ(capture.Messages(kChannel, logging::TARNWICK_LOG_LEVEL_ERROR),
            (std::vector<std::string>{"UnaryRpcHandler finished with an error (Code 14): " +
                                      description}));
}

// A cancelled handler must finish in Start itself, with no call made and no event left behind for
// the caller to wait for.
TEST_F(HandlerTest, CancelBeforeStartSendsNothing) {
  StartServer();
  HandlerInterface& handler = *InstallEntityHandler();
  handler.Cancel();
  const StepResult started = handler.Start();
  ASSERT_TRUE(started.IsFinished());
  EXPECT_EQ(started.GetStatus().GetCode(), StatusCode::CANCELLED);
  // Nothing is pending: the queue times out instead of delivering an event.
  void* tag = nullptr;
  bool ok = false;
  // The deadline is already reached, so AsyncNext only looks at the queue and does not wait.
  // TIMEOUT means that it is open and has nothing ready.
  EXPECT_EQ(queue.AsyncNext(&tag, &ok, std::chrono::system_clock::now()),
            grpc::CompletionQueue::TIMEOUT);
  EXPECT_EQ(server->state().CallsTo(kMultiTransactionMethod).size(), 0u);
}

TEST_F(HandlerTest, CancelDuringTheCallEndsItWithGrpcsCancelledCode) {
  TestServer::Options options;
  options.entity.never_answer = true;
  StartServer(options);
  HandlerInterface& handler = *InstallEntityHandler();
  EXPECT_FALSE(handler.Start().IsFinished());
  // Waits until the server has seen the call. Cancelling earlier could end it before it got there,
  // and the test would no longer cover a call in progress.
  ASSERT_TRUE(tarnwick::testing::WaitUntil(
      [&] { return !server->state().CallsTo(kMultiTransactionMethod).empty(); },
      tarnwick::testing::kWaitBound));
  // Cancel comes from a different thread than the one driving the handler. The join makes sure it
  // has returned before the event is taken.
  std::thread canceller([&handler] { handler.Cancel(); });
  canceller.join();

  // The call's end still arrives and brings gRPC's verdict.
  const StepResult step = handler.OnNext(NextEvent());
  ASSERT_TRUE(step.IsFinished());
  EXPECT_EQ(step.GetStatus().GetCode(), StatusCode::CANCELLED);
  // Only the start is compared, because the rest of the message is gRPC's own wording.
  EXPECT_THAT(
      step.GetStatus().GetDescription(),
      ::testing::StartsWith(get_status_description(StatusCode::CANCELLED) + " Original message: "));
}

// A handler whose first step fails.
class FailingHandler : public UnaryRpcHandler {
 public:
  explicit FailingHandler(grpc::CompletionQueue* queue, bool standard)
      : UnaryRpcHandler(queue), standard(standard) {}

 protected:
  // Throws in place of starting a call. The int is not derived from std::exception, so it takes
  // the handler's path for unknown exceptions, while the runtime_error takes the one that can read
  // a message.
  void handleNewCallState() override {
    if (standard) {
      throw std::runtime_error("no call today");
    }
    throw 42;
  }

 private:
  bool standard;
};

// An exception in the first step must come back from Start as a finished GENERIC_ERROR instead of
// escaping to the caller, and be logged. With a standard exception its text becomes the detail;
// otherwise a fixed phrase does.
TEST_F(HandlerTest, FailingStepBecomesGenericErrorWithoutPendingEvent) {
  struct Case {
    bool standard;
    std::string details;
    std::string logged;
  };
  for (const Case& c :
       {Case{true, "no call today", "UnaryRpcHandler caught an exception: no call today"},
        Case{false, "UnaryRpcHandler caught an unknown exception",
             "Transaction error: unknown exception caught"}}) {
    FailingHandler handler(&queue, c.standard);
    LogCapture capture;
    const StepResult started = handler.Start();
    ASSERT_TRUE(started.IsFinished());
    EXPECT_EQ(started.GetStatus().GetCode(), StatusCode::GENERIC_ERROR);
    EXPECT_EQ(started.GetStatus().GetDescription(),
              get_status_description(StatusCode::GENERIC_ERROR) + "Original error: " + c.details);
    EXPECT_THAT(capture.RecordsOn(kChannel),
                Contains(CapturedRecord{logging::TARNWICK_LOG_LEVEL_ERROR, kChannel, c.logged}));
    void* tag = nullptr;
    bool ok = false;
    // No call was started, so the queue must stay empty, otherwise the event of one case would
    // turn up in the next.
    EXPECT_EQ(queue.AsyncNext(&tag, &ok, std::chrono::system_clock::now()),
              grpc::CompletionQueue::TIMEOUT);
  }
}

TEST_F(HandlerTest, RegisterFileUploadWritesPlainTraceLines) {
  StartServer();
  v1::RegisterFileUploadRequest registration;
  v1::RegisterFileUploadResponse answer;
  slot = std::make_unique<RegisterFileUploadHandler>(&slot, file_stub.get(), &queue, &registration,
                                                     &answer);
  LogCapture capture;
  EXPECT_FALSE(slot->Start().IsFinished());
  const StepResult step = slot->OnNext(NextEvent());
  ASSERT_TRUE(step.IsFinished());
  EXPECT_EQ(step.GetStatus().GetCode(), StatusCode::EXECUTING);
  EXPECT_EQ(answer.status(), v1::REGISTRATION_STATUS_ACCEPTED);

  // The test calls OnNext once, yet the trace enters it twice: Start runs through OnNext too, and
  // the first four lines are its work. The other five belong to the event that completes the call.
  // The whole list is compared, so a trace line added, dropped or moved on this path must be
  // changed here as well.
  EXPECT_EQ(capture.Messages(kChannel, logging::TARNWICK_LOG_LEVEL_TRACE),
            (std::vector<std::string>{"Enter UnaryRpcHandler::OnNext(bool)",
                                      "Enter RegisterFileUploadHandler::handleNewCallState.",
                                      "Leave RegisterFileUploadHandler::handleNewCallState",
                                      "Leave UnaryRpcHandler::OnNext(bool)",
                                      "Enter UnaryRpcHandler::OnNext(bool)",
                                      "Enter UnaryRpcHandler::handleCallCompleteState()",
                                      "UnaryRpcHandler finished successfully.",
                                      "Leave UnaryRpcHandler::handleCallCompleteState()",
                                      "Leave UnaryRpcHandler::OnNext(bool)"}));
}

}  // namespace
}  // namespace tarnwick::transaction
