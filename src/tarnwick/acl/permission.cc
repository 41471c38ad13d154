/*
 * Supplies the text names of three permission enums as lookup tables. Each table is built on the
 * first call, which C++ makes thread-safe, and returned by reference, so callers share one
 * instance. The entries are kept by hand: a new enumerator has no name until it is added here.
 */
#include "tarnwick/permission.h"

namespace tarnwick::acl {

const std::map<Permission, std::string>& permission_names() {
  // Iteration follows the enum values, not the order written here. A number the enum does not know
  // has no entry, so look names up with find and handle a miss.
  static const std::map<Permission, std::string> names = {
      {Permission::UNSPECIFIED, "UNSPECIFIED"},
      {Permission::RETRIEVE_ENTITY, "RETRIEVE_ENTITY"},
      {Permission::RETRIEVE_ACL, "RETRIEVE_ACL"},
      {Permission::RETRIEVE_HISTORY, "RETRIEVE_HISTORY"},
      {Permission::RETRIEVE_OWNER, "RETRIEVE_OWNER"},
      {Permission::RETRIEVE_FILE, "RETRIEVE_FILE"},
      {Permission::DELETE, "DELETE"},
      {Permission::EDIT_ACL, "EDIT_ACL"},
      {Permission::UPDATE_DESCRIPTION, "UPDATE_DESCRIPTION"},
      {Permission::UPDATE_VALUE, "UPDATE_VALUE"},
      {Permission::UPDATE_ROLE, "UPDATE_ROLE"},
      {Permission::UPDATE_REMOVE_PARENT, "UPDATE_REMOVE_PARENT"},
      {Permission::UPDATE_ADD_PARENT, "UPDATE_ADD_PARENT"},
      {Permission::UPDATE_REMOVE_PROPERTY, "UPDATE_REMOVE_PROPERTY"},
      {Permission::UPDATE_ADD_PROPERTY, "UPDATE_ADD_PROPERTY"},
      {Permission::UPDATE_NAME, "UPDATE_NAME"},
      {Permission::UPDATE_DATA_TYPE, "UPDATE_DATA_TYPE"},
      {Permission::UPDATE_REMOVE_FILE, "UPDATE_REMOVE_FILE"},
      {Permission::UPDATE_ADD_FILE, "UPDATE_ADD_FILE"},
      {Permission::UPDATE_MOVE_FILE, "UPDATE_MOVE_FILE"},
      {Permission::USE_AS_REFERENCE, "USE_AS_REFERENCE"},
      {Permission::USE_AS_PROPERTY, "USE_AS_PROPERTY"},
      {Permission::USE_AS_PARENT, "USE_AS_PARENT"},
      {Permission::USE_AS_DATA_TYPE, "USE_AS_DATA_TYPE"},
      {Permission::UPDATE_QUERY_TEMPLATE_DEFINITION, "UPDATE_QUERY_TEMPLATE_DEFINITION"},
  };
  return names;
}

const std::map<AclPermission, std::string>& acl_permission_names() {
  // EDIT_ACL is also a name in the Permission table; a name identifies a value only together with
  // its enum.
  static const std::map<AclPermission, std::string> names = {
      {AclPermission::UNSPECIFIED, "UNSPECIFIED"},
      {AclPermission::EDIT_ACL, "EDIT_ACL"},
      {AclPermission::EDIT_PRIORITY_ACL, "EDIT_PRIORITY_ACL"},
  };
  return names;
}

const std::map<PermissionRuleCapability, std::string>& permission_rule_capability_names() {
  // DELETE likewise appears among the Permission names, with a different meaning of type.
  static const std::map<PermissionRuleCapability, std::string> names = {
      {PermissionRuleCapability::UNSPECIFIED, "UNSPECIFIED"},
      {PermissionRuleCapability::DELETE, "DELETE"},
  };
  return names;
}

}  // namespace tarnwick::acl
