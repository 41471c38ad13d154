/*
 * Answers the calls of a gRPC entity service from a map in memory that holds, under each id, an
 * entity and its access-control list. A call first asks ServerState::Admit and stops at any status
 * but OK. MultiTransaction then applies the configured scenarios and hands its sub-requests one
 * after another to Insert, Update, Delete, Retrieve or RunQuery. These helpers take mutex_
 * themselves, so it must not be held when they are called, and other calls can run between two
 * sub-requests. The ACL methods hold it for their whole loop. Files are left to the FileStore,
 * which is called with mutex_ held.
 */
#include "entity_service.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>
#include <utility>

namespace tarnwick::testserver {

namespace v1 = voskel::entity::v1;

namespace {

// Message codes of the wire schema that the service uses.
constexpr int kEntityDoesNotExist = 2;
constexpr int kEntityHasBeenDeletedSuccessfully = 4;
constexpr int kFileHasNotBeenUploaded = 22;
constexpr int kFileNotFound = 28;

// Changes case byte by byte and so keeps the length; RunQuery relies on that when it uses a
// position found in the upper-case text to cut the original.
std::string Upper(std::string text) {
  // The parameter is unsigned char because std::toupper is undefined for negative values other
  // than EOF, which a plain char holding a non-ASCII byte may have.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

bool EqualsIgnoreCase(const std::string& a, const std::string& b) { return Upper(a) == Upper(b); }

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) {
    return "";
  }
  const auto last = text.find_last_not_of(" \t\r\n");
  // Both ends are kept, hence the + 1: for " ab " first is 1 and last is 2, which gives a length
  // of 2.
  return text.substr(first, last - first + 1);
}

// Waits until `duration` has passed or the client has cancelled the call;
// false when cancelled.
bool WaitUnlessCancelled(grpc::ServerContext* context, std::chrono::milliseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  // Cancellation is looked at before the deadline, so a call already cancelled when the delay ends
  // counts as cancelled. The short sleeps let a cancellation be noticed long before a large delay
  // is over.
  while (!context->IsCancelled()) {
    if (std::chrono::steady_clock::now() >= until) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

v1::Value TextValue(const std::string& text) {
  v1::Value value;
  value.mutable_scalar_value()->set_string_value(text);
  return value;
}

// The cell of `column` for `entity`: its name, id or description, or the
// value of its first property of that name; no value otherwise.
v1::Value Cell(const v1::Entity& entity, const std::string& column) {
  // The three fixed names are tested first, so they win over a property of the same name.
  if (EqualsIgnoreCase(column, "name")) {
    return TextValue(entity.name());
  }
  if (EqualsIgnoreCase(column, "id")) {
    return TextValue(entity.id());
  }
  if (EqualsIgnoreCase(column, "description")) {
    return TextValue(entity.description());
  }
  for (const v1::Property& property : entity.properties()) {
    if (EqualsIgnoreCase(property.name(), column)) {
      return property.value();
    }
  }
  // A Value with nothing set still fills a cell, so the cells of a row stay aligned with the
  // header.
  return v1::Value();
}

}  // namespace

// The scenario is copied here and stays fixed for the life of the service, so the handlers can
// read it without mutex_.
EntityService::EntityService(const ServerState& state, FileStore* files)
    : state_(state), files_(files), scenario_(state.options().entity) {}

grpc::Status EntityService::MultiTransaction(grpc::ServerContext* context,
                                             const v1::MultiTransactionRequest* request,
                                             v1::MultiTransactionResponse* response) {
  // Comes before everything else, so that a refused call changes nothing in the store.
  if (grpc::Status status = state_.Admit(*context, kMultiTransactionMethod); !status.ok()) {
    return status;
  }
  if (scenario_.never_answer) {
    while (!context->IsCancelled()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return grpc::Status(grpc::StatusCode::CANCELLED, "The client cancelled the call.");
  }
  // The wait comes before any work: a call cancelled during the delay has no effect on the store,
  // and mutex_ is not held meanwhile, so other calls go on.
  if (scenario_.delay.count() > 0 && !WaitUnlessCancelled(context, scenario_.delay)) {
    return grpc::Status(grpc::StatusCode::CANCELLED, "The client cancelled the call.");
  }

  for (const v1::TransactionRequest& sub_request : request->requests()) {
    v1::TransactionResponse* sub_response = response->add_responses();
    switch (sub_request.wrapped_requests_case()) {
      case v1::TransactionRequest::kRetrieveRequest: {
        const v1::RetrieveRequest& retrieve = sub_request.retrieve_request();
        v1::RetrieveResponse* answer = sub_response->mutable_retrieve_response();
        if (retrieve.wrapped_request_case() == v1::RetrieveRequest::kQuery) {
          // A query that cannot be parsed fails the whole call, whereas retrieval by id reports
          // its problems as messages in the answer. What earlier sub-requests stored or deleted
          // stays in effect.
          if (grpc::Status status = RunQuery(retrieve.query().query(), answer); !status.ok()) {
            return status;
          }
        } else {
          Retrieve(retrieve, answer);
        }
        break;
      }
      case v1::TransactionRequest::kInsertRequest:
        Insert(sub_request.insert_request().entity_request(),
               sub_response->mutable_insert_response()->mutable_id_response());
        break;
      case v1::TransactionRequest::kUpdateRequest:
        Update(sub_request.update_request().entity_request(),
               sub_response->mutable_update_response()->mutable_id_response());
        break;
      case v1::TransactionRequest::kDeleteRequest:
        Delete(sub_request.delete_request().id(),
               sub_response->mutable_delete_response()->mutable_id_response());
        break;
      default:
        return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                            "A TransactionRequest without a request.");
    }
  }

  // AddMessage has already replaced the codes of the ordinary messages; this pass adds the extra
  // info. Count and select answers hold no EntityResponse to attach it to and stay as they are.
  if (scenario_.unknown_message_codes) {
    for (v1::TransactionResponse& sub_response : *response->mutable_responses()) {
      if (sub_response.has_insert_response()) {
        AddScenarioInfo(
            sub_response.mutable_insert_response()->mutable_id_response()->mutable_infos());
      } else if (sub_response.has_update_response()) {
        AddScenarioInfo(
            sub_response.mutable_update_response()->mutable_id_response()->mutable_infos());
      } else if (sub_response.has_delete_response()) {
        AddScenarioInfo(
            sub_response.mutable_delete_response()->mutable_id_response()->mutable_infos());
      } else if (sub_response.has_retrieve_response()) {
        v1::RetrieveResponse* retrieve = sub_response.mutable_retrieve_response();
        if (retrieve->has_entity_response()) {
          AddScenarioInfo(retrieve->mutable_entity_response()->mutable_infos());
        } else if (retrieve->has_find_result()) {
          for (v1::EntityResponse& found : *retrieve->mutable_find_result()->mutable_result_set()) {
            AddScenarioInfo(found.mutable_infos());
          }
        }
      }
    }
  }
  if (scenario_.add_response_without_case) {
    response->add_responses();
  }
  return grpc::Status::OK;
}

grpc::Status EntityService::MultiRetrieveEntityACL(grpc::ServerContext* context,
                                                   const v1::MultiRetrieveEntityACLRequest* request,
                                                   v1::MultiRetrieveEntityACLResponse* response) {
  if (grpc::Status status = state_.Admit(*context, kMultiRetrieveEntityAclMethod); !status.ok()) {
    return status;
  }
  // One lock for the whole loop, so the lists show the store at a single moment. An id requested
  // twice is answered twice.
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& id : request->id()) {
    auto found = entities_.find(id);
    if (found == entities_.end()) {
      // Drops the lists already added for earlier ids, so a failed call leaves no partial answer.
      response->Clear();
      return grpc::Status(grpc::StatusCode::NOT_FOUND, kAclEntityDoesNotExistMessage + id);
    }
    *response->add_acls() = found->second.acl;
  }
  return grpc::Status::OK;
}

grpc::Status EntityService::MultiUpdateEntityACL(grpc::ServerContext* context,
                                                 const v1::MultiUpdateEntityACLRequest* request,
                                                 v1::MultiUpdateEntityACLResponse* /*response*/) {
  if (grpc::Status status = state_.Admit(*context, kMultiUpdateEntityAclMethod); !status.ok()) {
    return status;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // All or nothing: every id is checked before the first list is stored.
  for (const v1::EntityACL& acl : request->acls()) {
    if (entities_.find(acl.id()) == entities_.end()) {
      return grpc::Status(grpc::StatusCode::NOT_FOUND, kAclEntityDoesNotExistMessage + acl.id());
    }
  }
  for (const v1::EntityACL& acl : request->acls()) {
    // Cannot create an entry here, because the ids were checked above under the same lock. When an
    // id occurs twice, the later list wins.
    entities_[acl.id()].acl = acl;
  }
  return grpc::Status::OK;
}

void EntityService::Insert(const v1::EntityRequest& request, v1::IdResponse* response) {
  std::lock_guard<std::mutex> lock(mutex_);
  StoredEntity stored;
  stored.entity = request.entity();
  // Only a candidate until the upload has been attached; the counter moves on after that. With
  // next_id_ at 3, a failed insert uses nothing up and the next one tries "3" again.
  const std::string id = std::to_string(next_id_);
  // Without a file store, any upload_id is answered like an unknown upload; the null test must
  // come before the call.
  if (request.has_upload_id() &&
      (files_ == nullptr ||
       !files_->AttachUpload(request.upload_id(), id, stored.entity.mutable_file_descriptor()))) {
    AddMessage(response->mutable_errors(), kFileHasNotBeenUploaded, kFileNotUploadedMessage);
    return;
  }
  ++next_id_;
  // Overwrites any id the client sent, so that the entity's id equals its key in entities_ and is
  // a number, as the sort in Matching needs.
  stored.entity.set_id(id);
  stored.acl.set_id(id);
  stored.entity.mutable_version()->set_id(NextVersionId());
  response->set_id(id);
  *response->mutable_version() = stored.entity.version();
  entities_[id] = std::move(stored);
}

void EntityService::Update(const v1::EntityRequest& request, v1::IdResponse* response) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string& id = request.entity().id();
  response->set_id(id);
  auto found = entities_.find(id);
  if (found == entities_.end()) {
    AddMessage(response->mutable_errors(), kEntityDoesNotExist, kEntityDoesNotExistMessage);
    return;
  }
  StoredEntity& stored = found->second;
  // The entity was found under the id it carries, so replacing it keeps id and key equal. A
  // version sent by the client is overwritten below.
  stored.entity = request.entity();
  if (request.has_upload_id() &&
      (files_ == nullptr ||
       !files_->AttachUpload(request.upload_id(), id, stored.entity.mutable_file_descriptor()))) {
    AddMessage(response->mutable_errors(), kFileHasNotBeenUploaded, kFileNotUploadedMessage);
  }
  stored.entity.mutable_version()->set_id(NextVersionId());
  *response->mutable_version() = stored.entity.version();
}

void EntityService::Delete(const std::string& id, v1::IdResponse* response) {
  std::lock_guard<std::mutex> lock(mutex_);
  response->set_id(id);
  auto found = entities_.find(id);
  if (found == entities_.end()) {
    AddMessage(response->mutable_errors(), kEntityDoesNotExist, kEntityDoesNotExistMessage);
    return;
  }
  *response->mutable_version() = found->second.entity.version();
  // The version is copied before this because erase destroys the entity that found points to. The
  // id parameter belongs to the request, not to the map, and can still be used afterwards.
  entities_.erase(found);
  if (files_ != nullptr) {
    files_->RemoveEntityFile(id);
  }
  AddMessage(response->mutable_infos(), kEntityHasBeenDeletedSuccessfully, kEntityDeletedMessage);
}

void EntityService::Retrieve(const v1::RetrieveRequest& request, v1::RetrieveResponse* response) {
  std::lock_guard<std::mutex> lock(mutex_);
  v1::EntityResponse* answer = response->mutable_entity_response();
  auto found = entities_.find(request.id());
  if (found == entities_.end()) {
    answer->mutable_entity()->set_id(request.id());
    AddMessage(answer->mutable_errors(), kEntityDoesNotExist, kEntityDoesNotExistMessage);
    return;
  }
  *answer->mutable_entity() = found->second.entity;
  // The entity is already in the answer, so a failed registration adds an error beside it. Having
  // no file store and having no stored file lead to the same error.
  if (request.register_file_download()) {
    std::optional<v1::FileTransmissionId> download_id;
    if (files_ != nullptr) {
      download_id = files_->RegisterDownload(request.id());
    }
    if (download_id) {
      *answer->mutable_download_id() = *download_id;
    } else {
      AddMessage(answer->mutable_errors(), kFileNotFound, kFileNotFoundMessage);
    }
  }
}

grpc::Status EntityService::RunQuery(const std::string& query, v1::RetrieveResponse* response) {
  const std::string text = Trim(query);
  // Splits at the first blank of any kind: " find  Tree " is trimmed to "find  Tree", giving the
  // keyword "FIND" and the rest "Tree". Without a blank, the keyword is the whole text and rest is
  // empty.
  const auto blank = text.find_first_of(" \t\r\n");
  const std::string keyword = Upper(text.substr(0, blank));
  const std::string rest = blank == std::string::npos ? "" : Trim(text.substr(blank));

  // Taken only after the split and held until the copying is done, since Matching returns pointers
  // into entities_.
  std::lock_guard<std::mutex> lock(mutex_);
  if (keyword == "FIND" && !rest.empty()) {
    // Created even when nothing matches, so the answer is then an empty find result rather than a
    // response with no case set.
    v1::FindQueryResult* result = response->mutable_find_result();
    for (const StoredEntity* stored : Matching(rest)) {
      *result->add_result_set()->mutable_entity() = stored->entity;
    }
    return grpc::Status::OK;
  }
  if (keyword == "COUNT" && !rest.empty()) {
    response->set_count_result(static_cast<std::int64_t>(Matching(rest).size()));
    return grpc::Status::OK;
  }
  if (keyword == "SELECT") {
    const std::string upper_rest = Upper(rest);
    const auto from = upper_rest.find(" FROM ");
    if (from != std::string::npos) {
      // 6 is the length of " FROM ". For the rest "name, id FROM Tree", from is 8, the name starts
      // at 14 and the column list is "name, id".
      const std::string name = Trim(rest.substr(from + 6));
      std::vector<std::string> columns;
      std::string list = rest.substr(0, from);
      std::size_t start = 0;
      // With <=, a list that ends in a comma gets one more round with an empty column, which is
      // dropped; substr accepts a start equal to the size.
      while (start <= list.size()) {
        const auto comma = list.find(',', start);
        const std::string column = Trim(
            list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!column.empty()) {
          columns.push_back(column);
        }
        if (comma == std::string::npos) {
          break;
        }
        start = comma + 1;
      }
      if (!columns.empty() && !name.empty()) {
        v1::SelectQueryResult* result = response->mutable_select_result();
        for (const std::string& column : columns) {
          result->mutable_header()->add_columns()->set_name(column);
        }
        for (const StoredEntity* stored : Matching(name)) {
          v1::SelectQueryRow* row = result->add_data_rows();
          for (const std::string& column : columns) {
            *row->add_cells() = Cell(stored->entity, column);
          }
        }
        return grpc::Status::OK;
      }
    }
  }
  return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "Cannot parse the query: " + query);
}

std::vector<const EntityService::StoredEntity*> EntityService::Matching(
    const std::string& name) const {
  std::vector<const StoredEntity*> matching;
  for (const auto& [id, stored] : entities_) {
    bool match = name == "*" || EqualsIgnoreCase(stored.entity.name(), name);
    // A match found earlier is kept, and an entity with several matching parents is still listed
    // once.
    for (const v1::Parent& parent : stored.entity.parents()) {
      match = match || EqualsIgnoreCase(parent.name(), name);
    }
    if (match) {
      matching.push_back(&stored);
    }
  }
  // Ids are numbers: list the entities in insertion order.
  std::sort(matching.begin(), matching.end(), [](const StoredEntity* a, const StoredEntity* b) {
    // The map orders its keys as text, with "10" before "2"; comparing numbers puts 2 first. The
    // ids parse because Insert makes them with std::to_string.
    return std::stoull(a->entity.id()) < std::stoull(b->entity.id());
  });
  return matching;
}

// Called with mutex_ held, which guards the counter. All entities share it: a first insert
// followed by an update gives "version-1" and then "version-2".
std::string EntityService::NextVersionId() { return "version-" + std::to_string(next_version_++); }

void EntityService::AddMessage(google::protobuf::RepeatedPtrField<v1::Message>* list, int code,
                               const std::string& description) const {
  v1::Message* message = list->Add();
  // The scenario changes only the code; the description keeps its own text.
  message->set_code(scenario_.unknown_message_codes ? kUnknownMessageCode : code);
  message->set_description(description);
}

void EntityService::AddScenarioInfo(google::protobuf::RepeatedPtrField<v1::Message>* infos) const {
  v1::Message* message = infos->Add();
  message->set_code(kUnknownMessageCode);
  message->set_description("A message code the client does not know.");
}

}  // namespace tarnwick::testserver
