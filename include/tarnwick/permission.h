#ifndef TARNWICK_PERMISSION_H_
#define TARNWICK_PERMISSION_H_

#include <map>
#include <string>

#include "tarnwick/export.h"

namespace tarnwick::acl {

// What a permission rule grants or denies to a role. The numbers are those
// of the wire enum voskel::entity::v1::EntityPermission; the library
// converts between the two by number, so a number this client does not know
// passes through unchanged (it has no name).
enum class Permission {
  UNSPECIFIED = 0,
  RETRIEVE_ENTITY = 1,
  RETRIEVE_ACL = 2,
  RETRIEVE_HISTORY = 3,
  RETRIEVE_OWNER = 4,
  RETRIEVE_FILE = 5,
  DELETE = 6,
  EDIT_ACL = 7,
  UPDATE_DESCRIPTION = 8,
  UPDATE_VALUE = 9,
  UPDATE_ROLE = 10,
  UPDATE_REMOVE_PARENT = 11,
  UPDATE_ADD_PARENT = 12,
  UPDATE_REMOVE_PROPERTY = 13,
  UPDATE_ADD_PROPERTY = 14,
  UPDATE_NAME = 15,
  UPDATE_DATA_TYPE = 16,
  UPDATE_REMOVE_FILE = 17,
  UPDATE_ADD_FILE = 18,
  UPDATE_MOVE_FILE = 19,
  USE_AS_REFERENCE = 20,
  USE_AS_PROPERTY = 21,
  USE_AS_PARENT = 22,
  USE_AS_DATA_TYPE = 23,
  UPDATE_QUERY_TEMPLATE_DEFINITION = 24,
};

// What the caller itself may do with an access-control list, as the server
// reports it. Numbered like the wire enum
// voskel::entity::v1::EntityAclPermission.
enum class AclPermission {
  UNSPECIFIED = 0,
  EDIT_ACL = 1,
  EDIT_PRIORITY_ACL = 2,
};

// What may be done with a permission rule itself. Numbered like the wire
// enum voskel::entity::v1::EntityPermissionRuleCapability.
enum class PermissionRuleCapability {
  UNSPECIFIED = 0,
  DELETE = 1,
};

// The names of the three enumerations, ordered by value: each enumerator's
// name as written above ("RETRIEVE_ENTITY", "EDIT_PRIORITY_ACL", "DELETE",
// ...), that is the wire name without its prefix ("ENTITY_PERMISSION_",
// "ENTITY_ACL_PERMISSION_", "ENTITY_PERMISSION_RULE_CAPABILITY_"). Built on
// first use, constant afterwards and safe to read from any thread. Used by
// utility::getEnumNameFromValue and utility::getEnumValueFromName.
TARNWICK_EXPORT const std::map<Permission, std::string>& permission_names();
TARNWICK_EXPORT const std::map<AclPermission, std::string>& acl_permission_names();
TARNWICK_EXPORT const std::map<PermissionRuleCapability, std::string>&
permission_rule_capability_names();

}  // namespace tarnwick::acl

#endif  // TARNWICK_PERMISSION_H_
