#ifndef TARNWICK_TESTSERVER_INFO_SERVICE_H_
#define TARNWICK_TESTSERVER_INFO_SERVICE_H_

#include "server_state.h"
#include "voskel/info/v1/main.grpc.pb.h"

namespace tarnwick::testserver {

inline constexpr char kGetVersionInfoMethod[] = "/voskel.info.v1.GeneralInfoService/GetVersionInfo";
inline constexpr char kGetSessionInfoMethod[] = "/voskel.info.v1.GeneralInfoService/GetSessionInfo";

// GeneralInfoService: the version reply of the server state, and a session
// reply naming the configured user.
class InfoService final : public voskel::info::v1::GeneralInfoService::Service {
 public:
  // `state` must outlive the service.
  explicit InfoService(const ServerState& state) : state_(state) {}

  grpc::Status GetVersionInfo(grpc::ServerContext* context,
                              const voskel::info::v1::GetVersionInfoRequest* request,
                              voskel::info::v1::GetVersionInfoResponse* response) override;
  grpc::Status GetSessionInfo(grpc::ServerContext* context,
                              const voskel::info::v1::GetSessionInfoRequest* request,
                              voskel::info::v1::GetSessionInfoResponse* response) override;

 private:
  const ServerState& state_;
};

}  // namespace tarnwick::testserver

#endif  // TARNWICK_TESTSERVER_INFO_SERVICE_H_
