#ifndef TARNWICK_PERMISSION_RULE_H_
#define TARNWICK_PERMISSION_RULE_H_

#include <memory>
#include <string>
#include <vector>

#include "tarnwick/export.h"
#include "tarnwick/permission.h"
#include "tarnwick/protobuf_wrapper.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::acl {

class Acl;

// One rule of an access-control list: it grants or denies a set of
// permissions to a role, optionally with priority over the ordinary rules,
// and carries the capabilities the server reports for the rule itself. A
// view of a wire EntityPermissionRule.
//
// Ownership: a rule made by its public constructors owns its message (on the
// heap, not on the arena) and frees it with itself; a rule obtained from
// Acl::GetRules() views the element of the ACL's message in place and is
// valid as long as that element. Permissions and capabilities are read and
// written as numbers: a number this client has no enumerator for survives
// unchanged. Not thread-safe.
class TARNWICK_EXPORT PermissionRule
    : public utility::ScalarProtoMessageWrapper<voskel::entity::v1::EntityPermissionRule> {
 public:
  // A new rule of its own: no role, no priority, deny (grant false), no
  // permissions and no capabilities.
  PermissionRule();
  // A new rule of its own for `role` that grants (`grant` true) or denies
  // `permissions`, in the order given.
  PermissionRule(const std::string& role, bool grant, const std::vector<Permission>& permissions,
                 bool priority = false);
  // A new rule of its own with a copy of `other`'s message (an empty rule
  // when `other` views nothing).
  PermissionRule(const PermissionRule& other);
  // Takes over what `other` views (and owns); `other` views nothing
  // afterwards and may only be destroyed or passed to Acl::AppendRule or
  // Acl::ReplaceRule, which then use an empty rule.
  PermissionRule(PermissionRule&& other) noexcept;
  PermissionRule& operator=(const PermissionRule&) = delete;
  PermissionRule& operator=(PermissionRule&&) = delete;
  ~PermissionRule() override;

  const std::string& GetRole() const { return wrapped->role(); }
  void SetRole(const std::string& role) { wrapped->set_role(role); }
  // Priority rules take precedence over the ordinary ones.
  bool GetPriority() const { return wrapped->priority(); }
  void SetPriority(bool priority) { wrapped->set_priority(priority); }
  // True: the rule grants its permissions; false: it denies them.
  bool GetGrant() const { return wrapped->grant(); }
  void SetGrant(bool grant) { wrapped->set_grant(grant); }

  // The permissions in wire order (duplicates as the wire has them).
  std::vector<Permission> GetPermissions() const;
  bool HasPermission(Permission permission) const;
  // Replaces the permissions by `permissions`, in that order.
  void SetPermissions(const std::vector<Permission>& permissions);
  // Appends `permission` unless the rule has it already.
  void AddPermission(Permission permission);
  // Removes every occurrence of `permission`; nothing if there is none.
  void RemovePermission(Permission permission);

  // The same for the capabilities of the rule.
  std::vector<PermissionRuleCapability> GetCapabilities() const;
  bool HasCapability(PermissionRuleCapability capability) const;
  void SetCapabilities(const std::vector<PermissionRuleCapability>& capabilities);
  void AddCapability(PermissionRuleCapability capability);
  void RemoveCapability(PermissionRuleCapability capability);

  // Makes `*target` a copy of the rule's message (an empty message when the
  // rule views nothing).
  void CopyTo(voskel::entity::v1::EntityPermissionRule* target) const;

 private:
  friend class entity::RepeatedPtrFieldWrapper<PermissionRule,
                                               voskel::entity::v1::EntityPermissionRule>;
  // Views `wrapped` in place.
  explicit PermissionRule(voskel::entity::v1::EntityPermissionRule* wrapped);

  // The message of a rule of its own; empty for a view.
  std::unique_ptr<voskel::entity::v1::EntityPermissionRule> owned;
};

// The rules of an access-control list, in order. Created only by Acl.
class TARNWICK_EXPORT PermissionRules
    : public entity::RepeatedPtrFieldWrapper<PermissionRule,
                                             voskel::entity::v1::EntityPermissionRule> {
 public:
  ~PermissionRules() override = default;

 private:
  friend class Acl;
  explicit PermissionRules(Field* field) : RepeatedPtrFieldWrapper(field) {}
};

}  // namespace tarnwick::acl

#endif  // TARNWICK_PERMISSION_RULE_H_
