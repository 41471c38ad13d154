/*
 * Gives the text name of each listed entity role from one constant table, built on the first call.
 */
#include "tarnwick/role.h"

namespace tarnwick::entity {

const std::map<Role, std::string>& role_names() {
  static const std::map<Role, std::string> names = {
      {Role::UNSPECIFIED, "UNSPECIFIED"},
      {Role::RECORD_TYPE, "RECORD_TYPE"},
      {Role::RECORD, "RECORD"},
      {Role::PROPERTY, "PROPERTY"},
      {Role::FILE, "FILE"},
  };
  return names;
}

}  // namespace tarnwick::entity
