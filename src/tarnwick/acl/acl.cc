#include "tarnwick/acl.h"

#include <utility>

namespace tarnwick::acl {

namespace v1 = voskel::entity::v1;

Acl::Acl() : Acl(std::unique_ptr<v1::EntityACL>()) {}

Acl::Acl(const std::string& entity_id) : Acl() { wrapped->set_id(entity_id); }

Acl::Acl(std::unique_ptr<v1::EntityACL> message)
    : ScalarProtoMessageWrapper(nullptr),
      owned(message ? std::move(message) : std::make_unique<v1::EntityACL>()),
      rules(new PermissionRules(owned->mutable_rules())) {
  wrapped = owned.get();
}

Acl::Acl(const Acl& other) : Acl() { other.CopyTo(wrapped); }

Acl::Acl(Acl&& other) noexcept
    : ScalarProtoMessageWrapper(other.wrapped),
      owned(std::move(other.owned)),
      rules(std::move(other.rules)) {
  other.wrapped = nullptr;
}

Acl& Acl::operator=(const Acl& other) {
  if (this != &other) {
    // A fresh rules list: cached wrappers of the old rules would view
    // elements that the copy replaces.
    Acl copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Acl& Acl::operator=(Acl&& other) noexcept {
  if (this != &other) {
    rules = std::move(other.rules);
    owned = std::move(other.owned);
    wrapped = other.wrapped;
    other.wrapped = nullptr;
  }
  return *this;
}

Acl::~Acl() = default;

void Acl::SetPermission(AclPermission permission) {
  wrapped->set_permission(static_cast<v1::EntityAclPermission>(permission));
}

void Acl::AppendRule(const PermissionRule& rule) {
  // The copy is made before adding: `rule` may be an element of this list.
  v1::EntityPermissionRule copy;
  rule.CopyTo(&copy);
  wrapped->add_rules()->Swap(&copy);
}

void Acl::ReplaceRule(int index, const PermissionRule& rule) {
  // mutable_at checks the index; the element's wrapper keeps viewing the
  // element, whose content the swap replaces.
  static_cast<void>(rules->mutable_at(index));
  v1::EntityPermissionRule copy;
  rule.CopyTo(&copy);
  wrapped->mutable_rules(index)->Swap(&copy);
}

void Acl::RemoveRule(int index) { rules->Remove(index); }

void Acl::ClearRules() {
  while (rules->size() > 0) {
    rules->Remove(rules->size() - 1);
  }
}

void Acl::CopyTo(v1::EntityACL* target) const {
  if (target != wrapped) {
    *target = *wrapped;
  }
}

}  // namespace tarnwick::acl
