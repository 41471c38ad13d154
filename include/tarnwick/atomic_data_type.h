#ifndef TARNWICK_ATOMIC_DATA_TYPE_H_
#define TARNWICK_ATOMIC_DATA_TYPE_H_

#include <map>
#include <string>

#include "tarnwick/export.h"

namespace tarnwick::entity {

// The primitive data types. The numbers are those of the wire enum
// voskel::entity::v1::AtomicDataType; the library converts between the two
// by number.
enum class AtomicDataType {
  UNSPECIFIED = 0,
  TEXT = 1,
  DOUBLE = 2,
  DATETIME = 3,
  INTEGER = 4,
  BOOLEAN = 5,
};

// The name of every AtomicDataType, ordered by value ("UNSPECIFIED", "TEXT",
// "DOUBLE", "DATETIME", "INTEGER", "BOOLEAN"). Built on first use, constant
// afterwards and safe to read from any thread.
TARNWICK_EXPORT const std::map<AtomicDataType, std::string>& atomic_data_type_names();

}  // namespace tarnwick::entity

#endif  // TARNWICK_ATOMIC_DATA_TYPE_H_
