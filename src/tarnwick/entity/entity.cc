/*
 * Gives a wire entity message a C++ interface whose member views point into the message. Every
 * constructor ends in the first one below, which binds the views; they differ in where the message
 * lives and whether the object keeps a share of its arena. The value and data type setters check
 * the role, then let the templates of field_setters.h write the field and bind the view again. A
 * failed role check comes back as a StatusCode and leaves the message unchanged.
 */
#include "tarnwick/entity.h"

#include <system_error>

#include "tarnwick/entity/field_setters.h"
#include "tarnwick/logging.h"
#include "tarnwick/transaction/local_file_kind.h"
#include "tarnwick/utility/path_exists.h"

namespace tarnwick::entity {

using ProtoDataType = voskel::entity::v1::DataType;
using ProtoEntity = voskel::entity::v1::Entity;
using ProtoValue = voskel::entity::v1::Value;
using logging::LoggerOutputStream;
using logging::TARNWICK_LOG_CHANNEL_ENTITY;

namespace {

// Only a property entity has a value and a data type.
bool has_value_role(const ProtoEntity& entity) {
  return entity.role() == voskel::entity::v1::ENTITY_ROLE_PROPERTY;
}

}  // namespace

// `storage` may be empty, and then the caller keeps `entity` alive. The value, data type and file
// descriptor views stay null while their field is absent, because mutable_value() and its like
// would create the field and make it present.
Entity::Entity(ProtoEntity* entity, utility::SharedArena storage,
               google::protobuf::Arena* lists_arena)
    : ScalarProtoMessageWrapper(entity, std::move(storage)),
      properties(entity->mutable_properties()),
      parents(entity->mutable_parents()),
      errors(lists_arena),
      warnings(lists_arena),
      infos(lists_arena),
      value(entity->has_value() ? entity->mutable_value() : nullptr),
      data_type(entity->has_data_type() ? entity->mutable_data_type() : nullptr) {
  file_descriptor.wrapped =
      entity->has_file_descriptor() ? entity->mutable_file_descriptor() : nullptr;
}

Entity::Entity() : Entity(utility::make_shared_arena(utility::kObjectFirstBlockSize)) {}

// `storage` is copied, not moved: arguments are evaluated in no fixed order, and a move could
// empty it before the get() calls beside it run.
Entity::Entity(utility::SharedArena storage)
    : Entity(google::protobuf::Arena::CreateMessage<ProtoEntity>(storage.get()), storage,
             storage.get()) {}

// The lists live on the arena of the message viewed, where they cost nothing
// to free and swapping with the response's lists exchanges pointers.
Entity::Entity(ProtoEntity* entity) : Entity(entity, nullptr, entity->GetArena()) {}

// Passes an empty share, so the response must outlive this object, whose views point into it.
Entity::Entity(voskel::entity::v1::EntityResponse* response)
    : Entity(response, utility::SharedArena()) {}

// mutable_entity() adds an empty entity when the response has none. The new lists are empty, so
// the swaps leave the response without errors, warnings and infos.
Entity::Entity(voskel::entity::v1::EntityResponse* response, utility::SharedArena storage)
    : Entity(response->mutable_entity(), std::move(storage), response->GetArena()) {
  errors.wrapped->Swap(response->mutable_errors());
  warnings.wrapped->Swap(response->mutable_warnings());
  infos.wrapped->Swap(response->mutable_infos());
}

Entity::Entity(voskel::entity::v1::IdResponse* response) : Entity() { TakeIdResponse(response); }

Entity::Entity(voskel::entity::v1::IdResponse* response, utility::SharedArena storage)
    : Entity(std::move(storage)) {
  TakeIdResponse(response);
}

// The response may live on another arena or on the heap; Swap() then copies the contents, so the
// entity keeps no pointer into the response. The entity's former lists go to the response in
// exchange.
void Entity::TakeIdResponse(voskel::entity::v1::IdResponse* response) {
  wrapped->set_id(response->id());
  wrapped->mutable_version()->Swap(response->mutable_version());
  errors.wrapped->Swap(response->mutable_errors());
  warnings.wrapped->Swap(response->mutable_warnings());
  infos.wrapped->Swap(response->mutable_infos());
}

Entity::~Entity() = default;

void Entity::SetFilePath(const std::string& path) {
  wrapped->mutable_file_descriptor()->set_path(path);
}

// The first failing check decides the code: for a file entity, an existing directory passes the
// role and existence checks and returns LOCAL_PATH_IS_DIRECTORY. A refused path leaves the earlier
// local_path in place.
StatusCode Entity::SetLocalPath(const std::filesystem::path& local_path) {
  if (wrapped->role() != voskel::entity::v1::ENTITY_ROLE_FILE) {
    LoggerOutputStream(TARNWICK_LOG_CHANNEL_ENTITY, logging::TARNWICK_LOG_LEVEL_WARN)
        << "Entity::SetLocalPath failed. This is not a file entity.";
    return StatusCode::ENTITY_IS_NOT_A_FILE;
  }

  if (!utility::PathExists(local_path)) {
    LoggerOutputStream(TARNWICK_LOG_CHANNEL_ENTITY, logging::TARNWICK_LOG_LEVEL_WARN)
        << "Entity::SetLocalPath failed. This file does not exists: " << local_path;
    return StatusCode::LOCAL_FILE_MISSING;
  }

  std::error_code error;
  const bool is_directory = std::filesystem::is_directory(local_path, error);
  // A file that vanished after the existence check does not throw here; any other error throws
  // with the path instead of returning a status code.
  if (error && error != std::errc::no_such_file_or_directory) {
    throw std::filesystem::filesystem_error("status", local_path, error);
  }
  if (is_directory) {
    LoggerOutputStream(TARNWICK_LOG_CHANNEL_ENTITY, logging::TARNWICK_LOG_LEVEL_WARN)
        << "Entity::SetLocalPath failed. This file is a directory: " << local_path;
    return StatusCode::LOCAL_PATH_IS_DIRECTORY;
  }

  // Never read through: a FIFO or a device would block the upload or send
  // what never ends (or nothing).
  if (const auto text = transaction::NonRegularFileText(local_path)) {
    LoggerOutputStream(TARNWICK_LOG_CHANNEL_ENTITY, logging::TARNWICK_LOG_LEVEL_WARN)
        << "Entity::SetLocalPath failed. The file to upload " << *text << ".";
    return StatusCode::FILE_UPLOAD_ERROR;
  }

  LoggerOutputStream(TARNWICK_LOG_CHANNEL_ENTITY, logging::TARNWICK_LOG_LEVEL_TRACE)
      << "Entity::SetLocalPath(" << local_path << ");";
  // Only the path is kept, outside the wire message; the content is not read here.
  file_descriptor.local_path = local_path;
  return StatusCode::SUCCESS;
}

StatusCode Entity::SetDataType(const DataType& new_data_type) {
  return has_value_role(*wrapped) ? copy_data_type_field(wrapped, data_type, new_data_type.wrapped)
                                  : StatusCode::ENTITY_CANNOT_HAVE_A_DATA_TYPE;
}

StatusCode Entity::SetDataType(const std::string& name, bool list_type) {
  return has_value_role(*wrapped) ? write_data_type_field(wrapped, data_type, name, list_type)
                                  : StatusCode::ENTITY_CANNOT_HAVE_A_DATA_TYPE;
}

StatusCode Entity::SetDataType(AtomicDataType type, bool list_type) {
  return has_value_role(*wrapped) ? write_data_type_field(wrapped, data_type, type, list_type)
                                  : StatusCode::ENTITY_CANNOT_HAVE_A_DATA_TYPE;
}

// A value without a wire message clears the field and makes the view null.
StatusCode Entity::SetValue(const Value& new_value) {
  return has_value_role(*wrapped) ? copy_value_field(wrapped, value, new_value.GetProtoValue())
                                  : StatusCode::ENTITY_CANNOT_HAVE_A_VALUE;
}

StatusCode Entity::SetValue(const AbstractValue& new_value) {
  return has_value_role(*wrapped) ? copy_value_field(wrapped, value, new_value.GetProtoValue())
                                  : StatusCode::ENTITY_CANNOT_HAVE_A_VALUE;
}

// The scalar setters write the wire value in place (field_setters.h).
StatusCode Entity::SetValue(const std::string& new_value) {
  return has_value_role(*wrapped) ? write_value_field(wrapped, value, new_value)
                                  : StatusCode::ENTITY_CANNOT_HAVE_A_VALUE;
}
// Without this overload SetValue("abc") would store true, since a pointer converts to bool in
// preference to building a std::string. `new_value` must be null-terminated text.
StatusCode Entity::SetValue(const char* new_value) {
  return has_value_role(*wrapped) ? write_value_field(wrapped, value, new_value)
                                  : StatusCode::ENTITY_CANNOT_HAVE_A_VALUE;
}
StatusCode Entity::SetValue(double new_value) {
  return has_value_role(*wrapped) ? write_value_field(wrapped, value, new_value)
                                  : StatusCode::ENTITY_CANNOT_HAVE_A_VALUE;
}
StatusCode Entity::SetValue(int64_t new_value) {
  return has_value_role(*wrapped) ? write_value_field(wrapped, value, new_value)
                                  : StatusCode::ENTITY_CANNOT_HAVE_A_VALUE;
}
// Without this overload a plain int would be ambiguous, as it converts equally well to int64_t,
// double and bool.
StatusCode Entity::SetValue(int new_value) { return SetValue(static_cast<int64_t>(new_value)); }
StatusCode Entity::SetValue(bool new_value) {
  return has_value_role(*wrapped) ? write_value_field(wrapped, value, new_value)
                                  : StatusCode::ENTITY_CANNOT_HAVE_A_VALUE;
}
// The vector overloads build a temporary Value and copy its message in, so the role is checked
// only after the conversion.
StatusCode Entity::SetValue(const std::vector<std::string>& new_value) {
  return SetValue(Value(new_value));
}
StatusCode Entity::SetValue(const std::vector<char*>& new_value) {
  return SetValue(Value(new_value));
}
StatusCode Entity::SetValue(const std::vector<int>& new_value) {
  return SetValue(Value(new_value));
}
StatusCode Entity::SetValue(const std::vector<int64_t>& new_value) {
  return SetValue(Value(new_value));
}
StatusCode Entity::SetValue(const std::vector<double>& new_value) {
  return SetValue(Value(new_value));
}
StatusCode Entity::SetValue(const std::vector<bool>& new_value) {
  return SetValue(Value(new_value));
}

// Makes a deep copy, so later changes to `parent` do not reach this entity. `parent` may view an
// element of this same list, because growing it moves pointers, not messages. A parent without a
// message still adds an empty entry.
void Entity::AppendParent(const Parent& parent) {
  auto* added = wrapped->add_parents();
  if (parent.wrapped != nullptr) {
    added->CopyFrom(*parent.wrapped);
  }
}

void Entity::AppendProperty(const Property& property) {
  auto* added = wrapped->add_properties();
  if (property.wrapped != nullptr) {
    added->CopyFrom(*property.wrapped);
  }
}

void Entity::RemoveParent(int index) { parents.Remove(index); }

void Entity::RemoveProperty(int index) { properties.Remove(index); }

// Replaces what the target held. Errors, warnings, infos and the local path live outside the
// message and are not copied.
void Entity::CopyTo(ProtoEntity* target) const { target->CopyFrom(*wrapped); }

}  // namespace tarnwick::entity
