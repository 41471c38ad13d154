#ifndef TARNWICK_TESTSERVER_ENTITY_SERVICE_H_
#define TARNWICK_TESTSERVER_ENTITY_SERVICE_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "entity_scenario.h"
#include "file_store.h"
#include "server_state.h"
#include "voskel/entity/v1/main.grpc.pb.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::testserver {

inline constexpr char kMultiTransactionMethod[] =
    "/voskel.entity.v1.EntityTransactionService/MultiTransaction";

// Message texts the entity service attaches.
inline constexpr char kEntityDoesNotExistMessage[] = "Entity does not exist.";
inline constexpr char kEntityDeletedMessage[] = "This entity has been deleted successfully.";
inline constexpr char kFileNotUploadedMessage[] = "The file has not been uploaded.";
inline constexpr char kFileNotFoundMessage[] = "The entity has no stored file.";

// EntityTransactionService over an in-memory store.
//
// MultiTransaction answers every sub-request in order:
//  - insert: the entity is stored under a new id ("1", "2", ...) with a new
//    version id; a file entity with an upload_id takes over the uploaded
//    file (size and hash from the FileStore), or gets an error when the
//    upload is unknown;
//  - update: the stored entity is replaced and gets a new version id;
//  - delete: the entity (and its file) is removed, with an info message;
//  - retrieve by id: the stored entity; with register_file_download also a
//    download_id, or an error when the entity has no file;
//  - an unknown id: an error with code 2 and kEntityDoesNotExistMessage;
//  - queries (keywords and names matched case-insensitively):
//      FIND <name>, FIND *      find_result: entities whose name or any
//                               parent's name is <name>, or all
//      COUNT <name>, COUNT *    count_result: their number
//      SELECT <a>, <b> FROM <name>
//                               select_result: one row per entity, one
//                               column per name: name, id, description, or
//                               the value of the first property so named
//    anything else answers INVALID_ARGUMENT.
// The fault scenarios of ServerOptions::entity and a fault configured for
// kMultiTransactionMethod change the answers. The ACL methods answer
// UNIMPLEMENTED (the generated default).
class EntityService final : public voskel::entity::v1::EntityTransactionService::Service {
 public:
  // `state` and `files` (may be null: no file support) must outlive the
  // service.
  EntityService(const ServerState& state, FileStore* files);

  grpc::Status MultiTransaction(grpc::ServerContext* context,
                                const voskel::entity::v1::MultiTransactionRequest* request,
                                voskel::entity::v1::MultiTransactionResponse* response) override;

 private:
  struct StoredEntity {
    voskel::entity::v1::Entity entity;
  };

  // Each takes mutex_.
  void Insert(const voskel::entity::v1::EntityRequest& request,
              voskel::entity::v1::IdResponse* response);
  void Update(const voskel::entity::v1::EntityRequest& request,
              voskel::entity::v1::IdResponse* response);
  void Delete(const std::string& id, voskel::entity::v1::IdResponse* response);
  void Retrieve(const voskel::entity::v1::RetrieveRequest& request,
                voskel::entity::v1::RetrieveResponse* response);
  grpc::Status RunQuery(const std::string& query, voskel::entity::v1::RetrieveResponse* response);

  // The stored entities that a FIND, COUNT or SELECT names; mutex_ held.
  std::vector<const StoredEntity*> Matching(const std::string& name) const;
  std::string NextVersionId();
  // Adds a message, honouring the unknown-message-codes scenario.
  void AddMessage(google::protobuf::RepeatedPtrField<voskel::entity::v1::Message>* list, int code,
                  const std::string& description) const;
  void AddScenarioInfo(
      google::protobuf::RepeatedPtrField<voskel::entity::v1::Message>* infos) const;

  const ServerState& state_;
  FileStore* const files_;
  const EntityScenario scenario_;

  std::mutex mutex_;
  std::map<std::string, StoredEntity> entities_;
  std::uint64_t next_id_ = 1;
  std::uint64_t next_version_ = 1;
};

}  // namespace tarnwick::testserver

#endif  // TARNWICK_TESTSERVER_ENTITY_SERVICE_H_
