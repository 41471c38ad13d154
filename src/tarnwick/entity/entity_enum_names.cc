#include <map>
#include <string>

#include "tarnwick/atomic_data_type.h"
#include "tarnwick/importance.h"
#include "tarnwick/role.h"
#include "tarnwick/utility/enum_table.h"

namespace tarnwick::entity {

// The tables of the entity model's enumerations for enum_table.h's
// templates, which find them by argument-dependent lookup (so they live in
// this namespace, not in an unnamed one); internal to this file.
static const std::map<Role, std::string>& names_of(Role /*tag*/) { return role_names(); }
static const std::map<Importance, std::string>& names_of(Importance /*tag*/) {
  return importance_names();
}
static const std::map<AtomicDataType, std::string>& names_of(AtomicDataType /*tag*/) {
  return atomic_data_type_names();
}

}  // namespace tarnwick::entity

namespace tarnwick::utility {

template std::string getEnumNameFromValue<entity::Role>(entity::Role value);
template std::string getEnumNameFromValue<entity::Importance>(entity::Importance value);
template std::string getEnumNameFromValue<entity::AtomicDataType>(entity::AtomicDataType value);
template entity::Role getEnumValueFromName<entity::Role>(const std::string& name);
template entity::Importance getEnumValueFromName<entity::Importance>(const std::string& name);
template entity::AtomicDataType getEnumValueFromName<entity::AtomicDataType>(
    const std::string& name);

}  // namespace tarnwick::utility
