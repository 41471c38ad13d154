/*
 * Turns enum values into their names and names back into values, with one value-to-name map per
 * enum type as the only data. Both templates find their map by overload resolution on a tag of the
 * enum type, so the conversion code is written once. A new enum needs its own names_of overload
 * and a pair of explicit instantiations at the end. A value or name without an entry ends in
 * std::out_of_range in both directions.
 */
#include "tarnwick/enum_names.h"

#include <map>
#include <stdexcept>
#include <string>

namespace tarnwick::utility {
namespace {

// The parameter only selects the overload; its value is not read.
const std::map<entity::Role, std::string>& names_of(entity::Role /*tag*/) {
  return entity::role_names();
}
const std::map<entity::Importance, std::string>& names_of(entity::Importance /*tag*/) {
  return entity::importance_names();
}
const std::map<entity::AtomicDataType, std::string>& names_of(entity::AtomicDataType /*tag*/) {
  return entity::atomic_data_type_names();
}
const std::map<acl::Permission, std::string>& names_of(acl::Permission /*tag*/) {
  return acl::permission_names();
}
const std::map<acl::AclPermission, std::string>& names_of(acl::AclPermission /*tag*/) {
  return acl::acl_permission_names();
}
const std::map<acl::PermissionRuleCapability, std::string>& names_of(
    acl::PermissionRuleCapability /*tag*/) {
  return acl::permission_rule_capability_names();
}

}  // namespace

template <typename Enum>
std::string getEnumNameFromValue(Enum value) {
  // Enum{} is the zero value, which works as a tag even if no enumerator is zero.
  return names_of(Enum{}).at(value);
}

template <typename Enum>
Enum getEnumValueFromName(const std::string& name) {
  // The maps are keyed by value, so this is a linear search in ascending order: of two values
  // sharing a name, the smaller wins.
  for (const auto& [value, value_name] : names_of(Enum{})) {
    if (value_name == name) {
      return value;
    }
  }
  throw std::out_of_range("Could not find enum value for string '" + name + "'.");
}

// The template bodies are in this source file, so other translation units link only against the
// combinations instantiated here.
template std::string getEnumNameFromValue<entity::Role>(entity::Role value);
template std::string getEnumNameFromValue<entity::Importance>(entity::Importance value);
template std::string getEnumNameFromValue<entity::AtomicDataType>(entity::AtomicDataType value);
template entity::Role getEnumValueFromName<entity::Role>(const std::string& name);
template entity::Importance getEnumValueFromName<entity::Importance>(const std::string& name);
template entity::AtomicDataType getEnumValueFromName<entity::AtomicDataType>(
    const std::string& name);
template std::string getEnumNameFromValue<acl::Permission>(acl::Permission value);
template std::string getEnumNameFromValue<acl::AclPermission>(acl::AclPermission value);
template std::string getEnumNameFromValue<acl::PermissionRuleCapability>(
    acl::PermissionRuleCapability value);
template acl::Permission getEnumValueFromName<acl::Permission>(const std::string& name);
template acl::AclPermission getEnumValueFromName<acl::AclPermission>(const std::string& name);
template acl::PermissionRuleCapability getEnumValueFromName<acl::PermissionRuleCapability>(
    const std::string& name);

}  // namespace tarnwick::utility
