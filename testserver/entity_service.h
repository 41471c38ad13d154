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
inline constexpr char kMultiRetrieveEntityAclMethod[] =
    "/voskel.entity.v1.EntityTransactionService/MultiRetrieveEntityACL";
inline constexpr char kMultiUpdateEntityAclMethod[] =
    "/voskel.entity.v1.EntityTransactionService/MultiUpdateEntityACL";

// Message texts the entity service attaches.
inline constexpr char kEntityDoesNotExistMessage[] = "Entity does not exist.";
inline constexpr char kEntityDeletedMessage[] = "This entity has been deleted successfully.";
inline constexpr char kFileNotUploadedMessage[] = "The file has not been uploaded.";
inline constexpr char kFileNotFoundMessage[] = "The entity has no stored file.";
// The start of the NOT_FOUND text of the ACL methods; the id follows.
inline constexpr char kAclEntityDoesNotExistMessage[] = "Entity does not exist: ";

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
// kMultiTransactionMethod change the answers.
//
// Every stored entity has an access-control list, created empty (the
// entity's id, no rules, no permission) with the entity and removed with it;
// updating the entity keeps it.
//  - MultiRetrieveEntityACL answers one list per requested id, in request
//    order;
//  - MultiUpdateEntityACL replaces the stored lists by the ones sent,
//    verbatim (rules and permission as given), in request order.
// Both answer a call as a whole, as a server does for an unknown entity:
// when one id has no entity, the call fails with NOT_FOUND and the text
// kAclEntityDoesNotExistMessage followed by the first such id, and nothing
// is returned or changed. A fault configured for their method paths
// (kMultiRetrieveEntityAclMethod, kMultiUpdateEntityAclMethod) is answered
// instead.
class EntityService final : public voskel::entity::v1::EntityTransactionService::Service {
 public:
  // `state` and `files` (may be null: no file support) must outlive the
  // service.
  EntityService(const ServerState& state, FileStore* files);

  grpc::Status MultiTransaction(grpc::ServerContext* context,
                                const voskel::entity::v1::MultiTransactionRequest* request,
                                voskel::entity::v1::MultiTransactionResponse* response) override;
  grpc::Status MultiRetrieveEntityACL(
      grpc::ServerContext* context,
      const voskel::entity::v1::MultiRetrieveEntityACLRequest* request,
      voskel::entity::v1::MultiRetrieveEntityACLResponse* response) override;
  grpc::Status MultiUpdateEntityACL(
      grpc::ServerContext* context, const voskel::entity::v1::MultiUpdateEntityACLRequest* request,
      voskel::entity::v1::MultiUpdateEntityACLResponse* response) override;

 private:
  struct StoredEntity {
    voskel::entity::v1::Entity entity;
    voskel::entity::v1::EntityACL acl;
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
