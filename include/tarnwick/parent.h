#ifndef TARNWICK_PARENT_H_
#define TARNWICK_PARENT_H_

#include <string>

#include "tarnwick/export.h"
#include "tarnwick/protobuf_wrapper.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::entity {

class Entity;

// A parent of an entity (an entity it derives from): a view of a wire Parent.
// Not thread-safe.
class TARNWICK_EXPORT Parent
    : public utility::ScalarProtoMessageWrapper<voskel::entity::v1::Parent> {
 public:
  // Views a new, empty wire Parent on an arena of its own.
  Parent();
  // Views `wrapped` in place, which must outlive the parent.
  explicit Parent(voskel::entity::v1::Parent* wrapped);
  // Views the source's message; the source views nothing afterwards and may
  // only be destroyed (or passed to Entity::AppendParent, which then appends
  // an empty parent).
  Parent(Parent&& other) noexcept;
  Parent(const Parent&) = delete;
  Parent& operator=(const Parent&) = delete;
  Parent& operator=(Parent&&) = delete;
  ~Parent() override;

  const std::string& GetId() const { return wrapped->id(); }
  const std::string& GetName() const { return wrapped->name(); }
  const std::string& GetDescription() const { return wrapped->description(); }

  void SetId(const std::string& id) { wrapped->set_id(id); }
  void SetName(const std::string& name) { wrapped->set_name(name); }

 private:
  friend class Entity;
};

// The parents of an entity, in order. Created only by Entity.
class TARNWICK_EXPORT Parents : public RepeatedPtrFieldWrapper<Parent, voskel::entity::v1::Parent> {
 public:
  ~Parents() override = default;

 private:
  friend class Entity;
  explicit Parents(Field* field) : RepeatedPtrFieldWrapper(field) {}
};

}  // namespace tarnwick::entity

#endif  // TARNWICK_PARENT_H_
