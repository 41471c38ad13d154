/*
 * Turns a configuration into a gRPC channel with its stubs and asks the server for its version
 * over that channel. RetrieveVersionInfo throws on the error that RetrieveVersionInfoNoExceptions
 * reports; the latter repeats RetrieveVersionInfoOnce as far as the retry policy allows. A
 * successful attempt leaves its answer in version_info, which GetVersionInfo hands out without a
 * call.
 */
#include "tarnwick/connection.h"

#include <grpc/support/time.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/create_channel.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tarnwick/connection/channel_arguments.h"
#include "tarnwick/connection/transfer_channels.h"
#include "tarnwick/connection/version_call.h"
#include "tarnwick/engine/call_limits.h"
#include "tarnwick/engine/call_loop.h"
#include "tarnwick/engine/execution.h"
#include "tarnwick/status_code.h"

namespace tarnwick::connection {

using transaction::TransactionStatus;

Connection::Connection(const configuration::ConnectionConfiguration& configuration)
    : call_settings(configuration.GetCallSettings()),
      upload_chunk_size(configuration.GetUploadChunkSize()),
      max_answer_memory(configuration.GetMaxAnswerMemory()),
      max_parallel_transfers(configuration.GetMaxParallelTransfers()),
      max_download_size(configuration.GetMaxDownloadSize()) {
  const std::string target = ChannelTarget(configuration);
  const std::shared_ptr<grpc::ChannelCredentials> credentials =
      configuration.GetChannelCredentials();
  const grpc::ChannelArguments arguments = CreateChannelArguments(configuration);
  // gRPC connects lazily, so an unreachable server shows up at the first call and not here.
  channel = grpc::CreateCustomChannel(target, credentials, arguments);
  general_info_service = voskel::info::v1::GeneralInfoService::NewStub(channel);
  entity_transaction_service =
      std::make_shared<voskel::entity::v1::EntityTransactionService::Stub>(channel);
  file_transmission_service =
      std::make_shared<voskel::entity::v1::FileTransmissionService::Stub>(channel);
  // Gets the same target, credentials and arguments, so that the channels it adds for further
  // transfer slots match this one, which serves as slot 0.
  transfer_channels = std::make_shared<TransferChannels>(target, credentials, arguments,
                                                         file_transmission_service, channel);
}

Connection::~Connection() = default;

TransactionStatus Connection::RetrieveVersionInfoNoExceptions() const {
  const configuration::RetryPolicy& retry = call_settings.retry;
  TransactionStatus status = TransactionStatus::INITIAL();
  const int attempts = engine::RepeatAttempts(
      retry, "version call", channel.get(),
      [&](int attempt) -> std::optional<TransactionStatus> {
        status = RetrieveVersionInfoOnce();
        // A status goes back only if another attempt is both allowed and useful. With max_attempts
        // 3, a repeatable failure of attempt 3 yields nullopt, and `status` keeps that last
        // outcome.
        if (attempt < retry.max_attempts && engine::IsRepeatable(retry, status.GetCode())) {
          return status;
        }
        return std::nullopt;
      },
      [](std::chrono::steady_clock::time_point end) {
        // Blocks the calling thread for the whole back-off; nothing here can cut the wait short.
        std::this_thread::sleep_until(end);
        return false;
      });
  if (retry.Enabled() && status.IsError()) {
    return engine::WithAttempts(status, attempts);
  }
  return status;
}

TransactionStatus Connection::RetrieveVersionInfoOnce() const {
  // The attempt's own queue: the call is its only user, and its one event
  // is the call's end, after which nothing of it is pending.
  grpc::CompletionQueue queue;
  std::mutex mutex;
  const bool stopped = false;
  // The call loop expects a lock and a stop flag; this queue has a single user, so both are local
  // and the flag stays false.
  const engine::CallQueue source{
      queue, mutex, stopped,
      [] { return TransactionStatus::GENERIC_ERROR("The version call ended unexpectedly."); }};
  auto call =
      std::make_unique<VersionCall>(general_info_service.get(), &queue, call_settings.timeout);
  // The tag is the address of the local pointer, which therefore has to outlive the call's event.
  call->Start(&call);
  // The loop itself waits without limit; a configured timeout acts through the deadline in the
  // call's context.
  const TransactionStatus status = engine::DriveCall(source, call, gpr_inf_future(GPR_TIMESPAN),
                                                     engine::LoopHooks<VersionCall>{});
  // A failed attempt leaves the result of an earlier retrieval in place.
  if (status.GetCode() == StatusCode::SUCCESS) {
    version_info = call->TakeVersionInfo();
  }
  // gRPC requires a completion queue to be shut down and drained before it is destroyed.
  queue.Shutdown();
  engine::DrainQueue(queue);
  return status;
}

const info::VersionInfo& Connection::RetrieveVersionInfo() const {
  const TransactionStatus status = RetrieveVersionInfoNoExceptions();
  TransactionStatus::ThrowExceptionIfError(status.GetCode(), status.GetDescription());
  // The reference is valid until the next successful retrieval, which replaces the object.
  return *version_info;
}

// The pointer is null until a retrieval has succeeded.
const std::unique_ptr<info::VersionInfo>& Connection::GetVersionInfo() const {
  return version_info;
}

}  // namespace tarnwick::connection
