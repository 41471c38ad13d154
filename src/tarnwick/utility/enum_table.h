#ifndef TARNWICK_UTILITY_ENUM_TABLE_H_
#define TARNWICK_UTILITY_ENUM_TABLE_H_

#include <map>
#include <stdexcept>
#include <string>

#include "tarnwick/enum_names.h"

namespace tarnwick::utility {

// The definitions of the conversions of enum_names.h. Each area that owns an
// enumeration instantiates them for it, next to a function
// `names_of(Enum tag)` in the enumeration's namespace (found by
// argument-dependent lookup) that returns the enumeration's table of names.

template <typename Enum>
std::string getEnumNameFromValue(Enum value) {
  return names_of(Enum{}).at(value);
}

template <typename Enum>
Enum getEnumValueFromName(const std::string& name) {
  for (const auto& [value, value_name] : names_of(Enum{})) {
    if (value_name == name) {
      return value;
    }
  }
  throw std::out_of_range("Could not find enum value for string '" + name + "'.");
}

}  // namespace tarnwick::utility

#endif  // TARNWICK_UTILITY_ENUM_TABLE_H_
