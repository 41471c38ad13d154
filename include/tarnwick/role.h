#ifndef TARNWICK_ROLE_H_
#define TARNWICK_ROLE_H_

#include <map>
#include <string>

#include "tarnwick/export.h"

namespace tarnwick::entity {

// What kind of entity an Entity describes. The numbers are those of the wire
// enum voskel::entity::v1::EntityRole; the library converts between the two
// by number.
enum class Role {
  UNSPECIFIED = 0,
  RECORD_TYPE = 1,
  RECORD = 2,
  PROPERTY = 3,
  FILE = 4,
};

// The name of every Role, ordered by value ("UNSPECIFIED", "RECORD_TYPE",
// "RECORD", "PROPERTY", "FILE"). Built on first use, constant afterwards and
// safe to read from any thread. Used by utility::getEnumNameFromValue and
// utility::getEnumValueFromName.
TARNWICK_EXPORT const std::map<Role, std::string>& role_names();

}  // namespace tarnwick::entity

#endif  // TARNWICK_ROLE_H_
