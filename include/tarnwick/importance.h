#ifndef TARNWICK_IMPORTANCE_H_
#define TARNWICK_IMPORTANCE_H_

#include <map>
#include <string>

#include "tarnwick/export.h"

namespace tarnwick::entity {

// The importance of a property. The numbers are those of the wire enum
// voskel::entity::v1::Importance; the library converts between the two by
// number.
enum class Importance {
  UNSPECIFIED = 0,
  OBLIGATORY = 1,
  RECOMMENDED = 2,
  SUGGESTED = 3,
  FIX = 4,
};

// The name of every Importance, ordered by value ("UNSPECIFIED",
// "OBLIGATORY", "RECOMMENDED", "SUGGESTED", "FIX"). Built on first use,
// constant afterwards and safe to read from any thread.
TARNWICK_EXPORT const std::map<Importance, std::string>& importance_names();

}  // namespace tarnwick::entity

#endif  // TARNWICK_IMPORTANCE_H_
