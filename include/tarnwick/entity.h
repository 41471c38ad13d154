#ifndef TARNWICK_ENTITY_H_
#define TARNWICK_ENTITY_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <google/protobuf/arena.h>

#include "tarnwick/arena.h"
#include "tarnwick/data_type.h"
#include "tarnwick/export.h"
#include "tarnwick/file_descriptor.h"
#include "tarnwick/message.h"
#include "tarnwick/parent.h"
#include "tarnwick/property.h"
#include "tarnwick/protobuf_wrapper.h"
#include "tarnwick/role.h"
#include "tarnwick/status_code.h"
#include "tarnwick/value.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::entity {

// The library's own access to an entity's internals (defined privately).
class EntityAccess;

// A record type, record, property or file entity, with its parents,
// properties, value, data type, the server's messages about it and, for a
// file entity, its local file.
//
// An Entity is a view of a wire Entity: one built by the caller views a new
// message on an arena of its own; one received from the server views the
// message inside the response and shares the transaction's arena, so it
// stays valid after the transaction and its result set are gone (see
// arena.h). Changes made through any view (for example a property from
// GetProperties().mutable_at(i)) change the wire message at once. The entity
// owns its lists, value and data type objects (and the wrappers they
// cache); these are borrowed views, valid as long as the entity.
//
// The role decides which setters succeed: a value and a data type only on
// role PROPERTY, a local path only on role FILE; each call looks at the role
// the entity has at that moment. Setters report through their result and do
// not throw, except as noted. Not thread-safe: one entity, with its
// properties and parents, is used by one thread at a time.
class TARNWICK_EXPORT Entity
    : public utility::ScalarProtoMessageWrapper<voskel::entity::v1::Entity> {
 public:
  // A new, empty wire Entity on an arena of its own: role UNSPECIFIED, null
  // value, undefined data type, no file descriptor.
  Entity();
  // Views `entity` in place (not copied; must not be null), which must
  // outlive the entity. The message lists start empty.
  explicit Entity(voskel::entity::v1::Entity* entity);
  // Views the response's entity (created empty inside the response if it has
  // none) and takes over the response's errors, warnings and infos by
  // swapping, so the response's lists are left empty. The response must
  // outlive the entity.
  explicit Entity(voskel::entity::v1::EntityResponse* response);
  // The same for a response on `storage`, which the entity keeps alive.
  Entity(voskel::entity::v1::EntityResponse* response, utility::SharedArena storage);
  // A new wire Entity on an arena of its own carrying the response's id and
  // version (swapped out of the response, which is left with an empty
  // version) and the response's three message lists (swapped as above). All
  // other fields keep their defaults.
  explicit Entity(voskel::entity::v1::IdResponse* response);
  // The same with the new wire Entity on `storage`, the arena of the
  // response, which the entity keeps alive.
  Entity(voskel::entity::v1::IdResponse* response, utility::SharedArena storage);
  Entity(const Entity&) = delete;
  Entity& operator=(const Entity&) = delete;
  Entity(Entity&&) = delete;
  Entity& operator=(Entity&&) = delete;
  ~Entity() override;

  const std::string& GetId() const { return wrapped->id(); }
  const std::string& GetName() const { return wrapped->name(); }
  const std::string& GetDescription() const { return wrapped->description(); }
  const std::string& GetUnit() const { return wrapped->unit(); }
  // The id of the wire version; empty if there is none.
  const std::string& GetVersionId() const { return wrapped->version().id(); }
  Role GetRole() const { return static_cast<Role>(wrapped->role()); }
  const Value& GetValue() const { return value; }
  const DataType& GetDataType() const { return data_type; }
  const Parents& GetParents() const { return parents; }
  const Properties& GetProperties() const { return properties; }
  const Messages& GetErrors() const { return errors; }
  const Messages& GetWarnings() const { return warnings; }
  const Messages& GetInfos() const { return infos; }
  const std::filesystem::path& GetLocalPath() const { return file_descriptor.local_path; }
  // The file's path on the server; empty without a wire file descriptor.
  const std::string& GetFilePath() const { return wrapped->file_descriptor().path(); }

  // The id names the server's entity that an update changes; the server
  // gives new entities their ids.
  void SetId(const std::string& id) { wrapped->set_id(id); }
  void SetName(const std::string& name) { wrapped->set_name(name); }
  void SetDescription(const std::string& description) { wrapped->set_description(description); }
  void SetUnit(const std::string& unit) { wrapped->set_unit(unit); }
  void SetRole(Role role) { wrapped->set_role(static_cast<voskel::entity::v1::EntityRole>(role)); }
  // Sets the file's path on the server (the wire file descriptor's path),
  // creating the wire file descriptor if absent.
  void SetFilePath(const std::string& path);

  // Sets the local file of a file entity after checking it:
  // ENTITY_IS_NOT_A_FILE when the role is not FILE, LOCAL_FILE_MISSING when
  // nothing exists at the path, LOCAL_PATH_IS_DIRECTORY for a directory,
  // FILE_UPLOAD_ERROR for anything else that is no regular file (a FIFO, a
  // device, a socket; looked at with stat, never opened), each
  // with a warning record and the previous local path kept. Otherwise stores
  // the path exactly as given (a relative path stays relative) and returns
  // SUCCESS. Throws std::filesystem::filesystem_error when the file system
  // cannot tell (for a reason other than absence).
  StatusCode SetLocalPath(const std::filesystem::path& local_path);

  // Copies the data type into the wire entity (an undefined one clears it).
  // ENTITY_CANNOT_HAVE_A_DATA_TYPE and no change unless the role is
  // PROPERTY. The object returned by GetDataType() stays the same; its
  // cached sub-views are discarded.
  StatusCode SetDataType(const DataType& new_data_type);
  StatusCode SetDataType(const std::string& name, bool list_type);
  StatusCode SetDataType(AtomicDataType type, bool list_type);

  // Copies the value into the wire entity (a value that neither views nor
  // copies a wire value clears it). ENTITY_CANNOT_HAVE_A_VALUE and no change unless the role is
  // PROPERTY. The object returned by GetValue() stays the same; its cached
  // vector is discarded.
  StatusCode SetValue(const Value& new_value);
  StatusCode SetValue(const AbstractValue& new_value);
  StatusCode SetValue(const std::string& new_value);
  StatusCode SetValue(const char* new_value);
  StatusCode SetValue(double new_value);
  StatusCode SetValue(int64_t new_value);
  StatusCode SetValue(int new_value);
  StatusCode SetValue(bool new_value);
  StatusCode SetValue(const std::vector<std::string>& new_value);
  StatusCode SetValue(const std::vector<char*>& new_value);
  StatusCode SetValue(const std::vector<int>& new_value);
  StatusCode SetValue(const std::vector<int64_t>& new_value);
  StatusCode SetValue(const std::vector<double>& new_value);
  StatusCode SetValue(const std::vector<bool>& new_value);

  // Appends a copy of the parent's wire message; later changes to `parent`
  // do not reach the entity. A moved-from parent (viewing nothing) appends an
  // empty parent.
  void AppendParent(const Parent& parent);
  // Appends a copy of the property's wire message; later changes to
  // `property` do not reach the entity. A moved-from property (viewing
  // nothing) appends an empty property.
  void AppendProperty(const Property& property);
  // Remove the element at `index`; later elements move down one position and
  // their wrappers stay valid (see RepeatedPtrFieldWrapper). An index below 0
  // or not below the list's size throws std::out_of_range ("Container has
  // size <size>") and changes nothing.
  void RemoveParent(int index);
  void RemoveProperty(int index);

  // Makes `*target` a copy of the wire entity (the message lists and the
  // local path are not part of it).
  void CopyTo(voskel::entity::v1::Entity* target) const;

 private:
  // Views `entity` (on `storage`, or owned elsewhere when `storage` is
  // null); the message lists are created on `lists_arena` (on the heap when
  // null).
  Entity(voskel::entity::v1::Entity* entity, utility::SharedArena storage,
         google::protobuf::Arena* lists_arena);
  // A new, empty wire Entity on `storage`.
  explicit Entity(utility::SharedArena storage);
  // Takes over the response's id, version and message lists.
  void TakeIdResponse(voskel::entity::v1::IdResponse* response);

  friend class EntityAccess;

  FileDescriptor file_descriptor;
  Properties properties;
  Parents parents;
  Messages errors;
  Messages warnings;
  Messages infos;
  Value value;
  DataType data_type;
};

}  // namespace tarnwick::entity

#endif  // TARNWICK_ENTITY_H_
