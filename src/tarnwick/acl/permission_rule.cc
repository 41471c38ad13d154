/*
 * Gives typed access to a permission rule message that is either owned by the wrapper or lives
 * elsewhere. Methods work through `wrapped` in both cases; `owned` is set only when the wrapper
 * holds the message itself. Permissions and capabilities share the same helpers, which convert
 * between enums and the plain ints of the repeated fields.
 */
#include "tarnwick/permission_rule.h"

#include <algorithm>

namespace tarnwick::acl {

namespace v1 = voskel::entity::v1;

namespace {

// Repeated enum fields hold plain ints: every number passes through.
template <typename Enum>
std::vector<Enum> read_numbers(const google::protobuf::RepeatedField<int>& field) {
  std::vector<Enum> values;
  values.reserve(static_cast<std::size_t>(field.size()));
  for (const int number : field) {
    values.push_back(static_cast<Enum>(number));
  }
  return values;
}

template <typename Enum>
void write_numbers(google::protobuf::RepeatedField<int>* field, const std::vector<Enum>& values) {
  // Replaces the whole list and keeps order and duplicates as given; only add_number looks for
  // duplicates.
  field->Clear();
  field->Reserve(static_cast<int>(values.size()));
  for (const Enum value : values) {
    field->Add(static_cast<int>(value));
  }
}

bool contains(const google::protobuf::RepeatedField<int>& field, int number) {
  return std::find(field.begin(), field.end(), number) != field.end();
}

void add_number(google::protobuf::RepeatedField<int>* field, int number) {
  if (!contains(*field, number)) {
    field->Add(number);
  }
}

void remove_number(google::protobuf::RepeatedField<int>* field, int number) {
  // Removes every occurrence and keeps the order of the rest: taking 3 out of [3, 5, 3] shifts 5
  // to the front and erases the tail, leaving [5].
  field->erase(std::remove(field->begin(), field->end(), number), field->end());
}

}  // namespace

PermissionRule::PermissionRule()
    : ScalarProtoMessageWrapper(nullptr), owned(std::make_unique<v1::EntityPermissionRule>()) {
  wrapped = owned.get();
}

PermissionRule::PermissionRule(const std::string& role, bool grant,
                               const std::vector<Permission>& permissions, bool priority)
    : PermissionRule() {
  // The delegated constructor has already created the message, so `wrapped` can be used here.
  wrapped->set_role(role);
  wrapped->set_grant(grant);
  wrapped->set_priority(priority);
  SetPermissions(permissions);
}

// The result always owns its message, even when `other` is only a view.
PermissionRule::PermissionRule(const PermissionRule& other) : PermissionRule() {
  other.CopyTo(wrapped);
}

// Moving `owned` does not move the message in memory, so the pointer taken from `other` stays
// valid. Moving a view gives another view.
PermissionRule::PermissionRule(PermissionRule&& other) noexcept
    : ScalarProtoMessageWrapper(other.wrapped), owned(std::move(other.owned)) {
  other.wrapped = nullptr;
}

// Makes a view: `owned` stays empty, changes go straight into the given message, and that message
// must outlive the wrapper.
PermissionRule::PermissionRule(v1::EntityPermissionRule* wrapped)
    : ScalarProtoMessageWrapper(wrapped) {}

PermissionRule::~PermissionRule() = default;

std::vector<Permission> PermissionRule::GetPermissions() const {
  return read_numbers<Permission>(wrapped->permissions());
}

bool PermissionRule::HasPermission(Permission permission) const {
  return contains(wrapped->permissions(), static_cast<int>(permission));
}

void PermissionRule::SetPermissions(const std::vector<Permission>& permissions) {
  write_numbers(wrapped->mutable_permissions(), permissions);
}

void PermissionRule::AddPermission(Permission permission) {
  add_number(wrapped->mutable_permissions(), static_cast<int>(permission));
}

void PermissionRule::RemovePermission(Permission permission) {
  remove_number(wrapped->mutable_permissions(), static_cast<int>(permission));
}

std::vector<PermissionRuleCapability> PermissionRule::GetCapabilities() const {
  return read_numbers<PermissionRuleCapability>(wrapped->capabilities());
}

bool PermissionRule::HasCapability(PermissionRuleCapability capability) const {
  return contains(wrapped->capabilities(), static_cast<int>(capability));
}

void PermissionRule::SetCapabilities(const std::vector<PermissionRuleCapability>& capabilities) {
  write_numbers(wrapped->mutable_capabilities(), capabilities);
}

void PermissionRule::AddCapability(PermissionRuleCapability capability) {
  add_number(wrapped->mutable_capabilities(), static_cast<int>(capability));
}

void PermissionRule::RemoveCapability(PermissionRuleCapability capability) {
  remove_number(wrapped->mutable_capabilities(), static_cast<int>(capability));
}

void PermissionRule::CopyTo(v1::EntityPermissionRule* target) const {
  // A moved-from rule has no message and copies as an empty one.
  if (wrapped == nullptr) {
    // Copying a rule onto its own message is skipped.
    target->Clear();
  } else if (target != wrapped) {
    *target = *wrapped;
  }
}

}  // namespace tarnwick::acl
