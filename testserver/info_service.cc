/*
 * Answers the version and session calls from the settings held in ServerState, filling the
 * response only after Admit has let the call through.
 */
#include "info_service.h"

namespace tarnwick::testserver {

grpc::Status InfoService::GetVersionInfo(grpc::ServerContext* context,
                                         const voskel::info::v1::GetVersionInfoRequest* /*request*/,
                                         voskel::info::v1::GetVersionInfoResponse* response) {
  if (grpc::Status status = state_.Admit(*context, kGetVersionInfoMethod); !status.ok()) {
    return status;
  }
  const VersionReply version = state_.version();
  // Calling mutable_version_info() would mark the field as present even with all numbers zero, so
  // it is skipped entirely when no version is configured; the client then gets OK with no version
  // in the reply.
  if (version.present) {
    auto* info = response->mutable_version_info();
    info->set_major(version.major);
    info->set_minor(version.minor);
    info->set_patch(version.patch);
    info->set_pre_release(version.pre_release);
    info->set_build(version.build);
  }
  return grpc::Status::OK;
}

grpc::Status InfoService::GetSessionInfo(grpc::ServerContext* context,
                                         const voskel::info::v1::GetSessionInfoRequest* /*request*/,
                                         voskel::info::v1::GetSessionInfoResponse* response) {
  if (grpc::Status status = state_.Admit(*context, kGetSessionInfoMethod); !status.ok()) {
    return status;
  }
  response->set_realm("tarnwick-testserver");
  // The name is taken from the configured credentials, not from the headers of this call.
  if (state_.options().credentials) {
    response->set_username(state_.options().credentials->user);
  } else {
    response->set_username("anonymous");
  }
  return grpc::Status::OK;
}

}  // namespace tarnwick::testserver
