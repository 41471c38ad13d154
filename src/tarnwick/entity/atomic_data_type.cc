/*
 * Maps each listed atomic data type to its text name through one constant table, which is built on
 * the first call and shared by reference afterwards.
 */
#include "tarnwick/atomic_data_type.h"

namespace tarnwick::entity {

const std::map<AtomicDataType, std::string>& atomic_data_type_names() {
  static const std::map<AtomicDataType, std::string> names = {
      {AtomicDataType::UNSPECIFIED, "UNSPECIFIED"}, {AtomicDataType::TEXT, "TEXT"},
      {AtomicDataType::DOUBLE, "DOUBLE"},           {AtomicDataType::DATETIME, "DATETIME"},
      {AtomicDataType::INTEGER, "INTEGER"},         {AtomicDataType::BOOLEAN, "BOOLEAN"},
  };
  return names;
}

}  // namespace tarnwick::entity
