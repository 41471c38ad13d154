#include <map>
#include <string>

#include "tarnwick/permission.h"
#include "tarnwick/utility/enum_table.h"

namespace tarnwick::acl {

// The tables of the access-control enumerations for enum_table.h's
// templates, which find them by argument-dependent lookup (so they live in
// this namespace, not in an unnamed one); internal to this file.
static const std::map<Permission, std::string>& names_of(Permission /*tag*/) {
  return permission_names();
}
static const std::map<AclPermission, std::string>& names_of(AclPermission /*tag*/) {
  return acl_permission_names();
}
static const std::map<PermissionRuleCapability, std::string>& names_of(
    PermissionRuleCapability /*tag*/) {
  return permission_rule_capability_names();
}

}  // namespace tarnwick::acl

namespace tarnwick::utility {

template std::string getEnumNameFromValue<acl::Permission>(acl::Permission value);
template std::string getEnumNameFromValue<acl::AclPermission>(acl::AclPermission value);
template std::string getEnumNameFromValue<acl::PermissionRuleCapability>(
    acl::PermissionRuleCapability value);
template acl::Permission getEnumValueFromName<acl::Permission>(const std::string& name);
template acl::AclPermission getEnumValueFromName<acl::AclPermission>(const std::string& name);
template acl::PermissionRuleCapability getEnumValueFromName<acl::PermissionRuleCapability>(
    const std::string& name);

}  // namespace tarnwick::utility
