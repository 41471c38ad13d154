#ifndef TARNWICK_TESTSERVER_FILE_SERVICE_H_
#define TARNWICK_TESTSERVER_FILE_SERVICE_H_

#include "file_store.h"
#include "server_state.h"
#include "voskel/entity/v1/main.grpc.pb.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::testserver {

inline constexpr char kRegisterFileUploadMethod[] =
    "/voskel.entity.v1.FileTransmissionService/RegisterFileUpload";
inline constexpr char kFileUploadMethod[] = "/voskel.entity.v1.FileTransmissionService/FileUpload";
inline constexpr char kFileDownloadMethod[] =
    "/voskel.entity.v1.FileTransmissionService/FileDownload";

// FileTransmissionService over a FileStore:
//  - RegisterFileUpload accepts with a new registration id (or rejects, as
//    the scenario says);
//  - FileUpload reads the stream to its end: the first message must carry
//    the file transmission id of an accepted registration, the data of all
//    messages is stored under that id, and every message's data length and
//    whether it carried the id are recorded;
//  - FileDownload streams the upload that a download id names, in chunks of
//    the scenario's size, with the scenario's faults.
// Each method first passes ServerState::Admit (authentication, configured
// fault).
class FileService final : public voskel::entity::v1::FileTransmissionService::Service {
 public:
  // `state` and `store` must outlive the service.
  FileService(const ServerState& state, FileStore& store) : state_(state), store_(store) {}

  grpc::Status RegisterFileUpload(
      grpc::ServerContext* context, const voskel::entity::v1::RegisterFileUploadRequest* request,
      voskel::entity::v1::RegisterFileUploadResponse* response) override;
  grpc::Status FileUpload(grpc::ServerContext* context,
                          grpc::ServerReader<voskel::entity::v1::FileUploadRequest>* reader,
                          voskel::entity::v1::FileUploadResponse* response) override;
  grpc::Status FileDownload(
      grpc::ServerContext* context, const voskel::entity::v1::FileDownloadRequest* request,
      grpc::ServerWriter<voskel::entity::v1::FileDownloadResponse>* writer) override;

 private:
  const ServerState& state_;
  FileStore& store_;
};

}  // namespace tarnwick::testserver

#endif  // TARNWICK_TESTSERVER_FILE_SERVICE_H_
