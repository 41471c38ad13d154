#ifndef TARNWICK_ENTITY_FIELD_SETTERS_H_
#define TARNWICK_ENTITY_FIELD_SETTERS_H_

// The one implementation behind the value and data type setters of Entity
// and Property. `Owner` is the wire Entity or Property whose value
// (data_type) field is set; `view` is the wrapper's Value (DataType) of that
// field, which afterwards views the field, or is null when the field was
// cleared.

#include <cstdint>
#include <string>

#include "tarnwick/atomic_data_type.h"
#include "tarnwick/data_type.h"
#include "tarnwick/entity/in_place_writes.h"
#include "tarnwick/status_code.h"
#include "tarnwick/value.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::entity {

// Writes the value field in place from a plain C++ value.
template <typename Owner, typename T>
StatusCode write_value_field(Owner* owner, Value& view, const T& new_value) {
  write_value(owner->mutable_value(), new_value);
  view = Value(owner->mutable_value());
  return StatusCode::SUCCESS;
}

// Makes the value field a copy of `source` (the wire form of any value,
// which may be the field itself); a null source clears it.
template <typename Owner>
StatusCode copy_value_field(Owner* owner, Value& view, const voskel::entity::v1::Value* source) {
  if (source != nullptr) {
    owner->mutable_value()->CopyFrom(*source);
    view = Value(owner->mutable_value());
  } else {
    view = Value(static_cast<voskel::entity::v1::Value*>(nullptr));
    owner->clear_value();
  }
  return StatusCode::SUCCESS;
}

// Writes the data type field in place from a name or an atomic type.
template <typename Owner, typename T>
StatusCode write_data_type_field(Owner* owner, DataType& view, const T& type, bool list_type) {
  write_data_type(owner->mutable_data_type(), type, list_type);
  view = DataType(owner->mutable_data_type());
  return StatusCode::SUCCESS;
}

// Makes the data type field a copy of `source`; a null source clears it.
template <typename Owner>
StatusCode copy_data_type_field(Owner* owner, DataType& view,
                                const voskel::entity::v1::DataType* source) {
  if (source != nullptr) {
    owner->mutable_data_type()->CopyFrom(*source);
    view = DataType(owner->mutable_data_type());
  } else {
    view = DataType(static_cast<voskel::entity::v1::DataType*>(nullptr));
    owner->clear_data_type();
  }
  return StatusCode::SUCCESS;
}

}  // namespace tarnwick::entity

#endif  // TARNWICK_ENTITY_FIELD_SETTERS_H_
