#ifndef TARNWICK_ENUM_NAMES_H_
#define TARNWICK_ENUM_NAMES_H_

#include <string>

#include "tarnwick/atomic_data_type.h"
#include "tarnwick/export.h"
#include "tarnwick/importance.h"
#include "tarnwick/permission.h"
#include "tarnwick/role.h"

namespace tarnwick::utility {

// Conversion between the enumerations of the entity model and their names
// (the tables role_names, importance_names and atomic_data_type_names) and
// of the access-control enumerations (permission_names,
// acl_permission_names, permission_rule_capability_names). Available for
// entity::Role, entity::Importance, entity::AtomicDataType,
// acl::Permission, acl::AclPermission and acl::PermissionRuleCapability
// only; the library exports exactly these instantiations.

// Returns a copy of the name of `value`. Throws std::out_of_range when the
// value has no name (possible for a number received from the server).
template <typename Enum>
TARNWICK_EXPORT std::string getEnumNameFromValue(Enum value);

// Returns the value whose name equals `name` exactly (case-sensitive).
// Throws std::out_of_range with the text
// "Could not find enum value for string '<name>'." when there is none.
template <typename Enum>
TARNWICK_EXPORT Enum getEnumValueFromName(const std::string& name);

extern template TARNWICK_EXPORT std::string getEnumNameFromValue<entity::Role>(entity::Role value);
extern template TARNWICK_EXPORT std::string getEnumNameFromValue<entity::Importance>(
    entity::Importance value);
extern template TARNWICK_EXPORT std::string getEnumNameFromValue<entity::AtomicDataType>(
    entity::AtomicDataType value);
extern template TARNWICK_EXPORT entity::Role getEnumValueFromName<entity::Role>(
    const std::string& name);
extern template TARNWICK_EXPORT entity::Importance getEnumValueFromName<entity::Importance>(
    const std::string& name);
extern template TARNWICK_EXPORT entity::AtomicDataType getEnumValueFromName<entity::AtomicDataType>(
    const std::string& name);
extern template TARNWICK_EXPORT std::string getEnumNameFromValue<acl::Permission>(
    acl::Permission value);
extern template TARNWICK_EXPORT std::string getEnumNameFromValue<acl::AclPermission>(
    acl::AclPermission value);
extern template TARNWICK_EXPORT std::string getEnumNameFromValue<acl::PermissionRuleCapability>(
    acl::PermissionRuleCapability value);
extern template TARNWICK_EXPORT acl::Permission getEnumValueFromName<acl::Permission>(
    const std::string& name);
extern template TARNWICK_EXPORT acl::AclPermission getEnumValueFromName<acl::AclPermission>(
    const std::string& name);
extern template TARNWICK_EXPORT acl::PermissionRuleCapability
getEnumValueFromName<acl::PermissionRuleCapability>(const std::string& name);

}  // namespace tarnwick::utility

#endif  // TARNWICK_ENUM_NAMES_H_
