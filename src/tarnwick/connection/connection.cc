#include "tarnwick/connection.h"

#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "tarnwick/connection/channel_arguments.h"
#include "tarnwick/connection/transfer_channels.h"
#include "tarnwick/engine/call_failure_status.h"
#include "tarnwick/engine/call_limits.h"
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
  channel = grpc::CreateCustomChannel(target, credentials, arguments);
  general_info_service = voskel::info::v1::GeneralInfoService::NewStub(channel);
  entity_transaction_service =
      std::make_shared<voskel::entity::v1::EntityTransactionService::Stub>(channel);
  file_transmission_service =
      std::make_shared<voskel::entity::v1::FileTransmissionService::Stub>(channel);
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
        if (attempt < retry.max_attempts && engine::IsRepeatable(retry, status.GetCode())) {
          return status;
        }
        return std::nullopt;
      },
      [](std::chrono::steady_clock::time_point end) {
        std::this_thread::sleep_until(end);
        return false;
      });
  if (retry.Enabled() && status.IsError()) {
    return engine::WithAttempts(status, attempts);
  }
  return status;
}

TransactionStatus Connection::RetrieveVersionInfoOnce() const {
  voskel::info::v1::GetVersionInfoRequest request;
  voskel::info::v1::GetVersionInfoResponse response;
  grpc::ClientContext context;
  const std::chrono::milliseconds timeout = call_settings.timeout;
  const engine::Deadline deadline = engine::DeadlineAfter(timeout);
  if (deadline) {
    context.set_deadline(engine::CallDeadlineFor(*deadline));
  }

  const grpc::Status status = general_info_service->GetVersionInfo(&context, request, &response);
  // Only our own deadline makes it 4; a server answering 4 stays an RPC
  // error as always.
  if (engine::IsExpiry(status, deadline)) {
    return engine::TimeoutStatus("version call", timeout);
  }
  switch (status.error_code()) {
    case grpc::StatusCode::OK:
      // The response lives on the stack, not on an arena, so the released
      // message is a heap object that VersionInfo may own.
      version_info = std::make_unique<info::VersionInfo>(response.release_version_info());
      return TransactionStatus::SUCCESS();
    case grpc::StatusCode::UNAVAILABLE:
      return TransactionStatus::CONNECTION_ERROR();
    case grpc::StatusCode::UNAUTHENTICATED:
      return TransactionStatus(StatusCode::AUTHENTICATION_ERROR,
                               get_status_description(StatusCode::AUTHENTICATION_ERROR) +
                                   " Original error: " + status.error_message());
    default:
      return TransactionStatus(
          StatusCode::RPC_ERROR,
          get_status_description(StatusCode::RPC_ERROR) +
              " Original error: " + std::to_string(static_cast<int>(status.error_code())) + " - " +
              status.error_message() + engine::receive_limit_explanation(status));
  }
}

const info::VersionInfo& Connection::RetrieveVersionInfo() const {
  const TransactionStatus status = RetrieveVersionInfoNoExceptions();
  TransactionStatus::ThrowExceptionIfError(status.GetCode(), status.GetDescription());
  return *version_info;
}

const std::unique_ptr<info::VersionInfo>& Connection::GetVersionInfo() const {
  return version_info;
}

}  // namespace tarnwick::connection
