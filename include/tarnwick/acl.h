#ifndef TARNWICK_ACL_H_
#define TARNWICK_ACL_H_

#include <memory>
#include <string>

#include "tarnwick/export.h"
#include "tarnwick/permission.h"
#include "tarnwick/permission_rule.h"
#include "tarnwick/protobuf_wrapper.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::acl {

// The access-control list of one entity: the entity's id, its permission
// rules in order, and what the caller itself may do with the list (as the
// server reports it). A view of a wire EntityACL that it owns: every Acl
// holds its message on the heap, not on the arena, and frees it with itself,
// so an Acl stays valid independently of the transaction or connection that
// produced it.
//
// The rules are edited through AppendRule, ReplaceRule and RemoveRule, or in
// place through the PermissionRule objects that GetRules() hands out; the
// next storage of the list sends what the message holds then. Not
// thread-safe.
class TARNWICK_EXPORT Acl
    : public utility::ScalarProtoMessageWrapper<voskel::entity::v1::EntityACL> {
 public:
  // An empty list (no id, no rules).
  Acl();
  // An empty list for the entity `entity_id`.
  explicit Acl(const std::string& entity_id);
  // Takes over `message`; a null pointer gives an empty list.
  explicit Acl(std::unique_ptr<voskel::entity::v1::EntityACL> message);
  // A list of its own with a copy of `other`'s message.
  Acl(const Acl& other);
  // Takes over `other`'s message and rules: pointers obtained from
  // other.GetRules() stay valid and now belong to this list. `other` views
  // nothing afterwards and may only be destroyed or assigned to.
  Acl(Acl&& other) noexcept;
  Acl& operator=(const Acl& other);
  Acl& operator=(Acl&& other) noexcept;
  ~Acl() override;

  const std::string& GetEntityId() const { return wrapped->id(); }
  void SetEntityId(const std::string& entity_id) { wrapped->set_id(entity_id); }

  // What the caller may do with this list, as the server reported it
  // (EDIT_ACL: ordinary rules, EDIT_PRIORITY_ACL: priority rules too). A
  // number without enumerator passes through unchanged. Servers decide this
  // themselves and need not take over a value that is sent to them.
  AclPermission GetPermission() const { return static_cast<AclPermission>(wrapped->permission()); }
  void SetPermission(AclPermission permission);

  // The rules, in order. Elements are reached with size() and mutable_at();
  // a PermissionRule* is a live view of the element and stays valid until
  // that rule is removed or the list is destroyed.
  const PermissionRules& GetRules() const { return *rules; }

  // Appends a copy of `rule`; later changes to `rule` do not reach the list.
  void AppendRule(const PermissionRule& rule);
  // Makes rule `index` a copy of `rule`. The wrapper of that element (from
  // GetRules()) stays valid and shows the new content. Throws
  // std::out_of_range ("Container has size <size>") for an index below 0 or
  // not below the number of rules, changing nothing.
  void ReplaceRule(int index, const PermissionRule& rule);
  // Removes rule `index`; later rules move down one position (their
  // wrappers stay valid and answer to the index one lower). Throws
  // std::out_of_range like ReplaceRule, changing nothing.
  void RemoveRule(int index);
  // Removes all rules.
  void ClearRules();

  // Makes `*target` a copy of the list's message.
  void CopyTo(voskel::entity::v1::EntityACL* target) const;

 private:
  std::unique_ptr<voskel::entity::v1::EntityACL> owned;
  // Views owned's rules; behind a pointer so that moving the Acl keeps the
  // cached rule wrappers in place.
  std::unique_ptr<PermissionRules> rules;
};

}  // namespace tarnwick::acl

#endif  // TARNWICK_ACL_H_
