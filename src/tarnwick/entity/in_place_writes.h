#ifndef TARNWICK_ENTITY_IN_PLACE_WRITES_H_
#define TARNWICK_ENTITY_IN_PLACE_WRITES_H_

// Writers of a wire value or data type in place, for the setters of Entity
// and Property that take a plain C++ value. Each leaves the target exactly
// as building a temporary Value (DataType) from the same argument and
// copying it in would, without creating and copying that temporary message
// on the arena; the Value and DataType constructors use the same writers.

#include <cstdint>
#include <string>
#include <utility>

#include "tarnwick/atomic_data_type.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::entity {

// `set` receives the target's (new, empty) scalar.
template <typename Setter>
void write_scalar_value(voskel::entity::v1::Value* target, Setter set) {
  target->Clear();
  set(target->mutable_scalar_value());
}

// The text is copied before the target is cleared: it may be the target's
// own text (a value set from its own GetAsString()).
inline void write_value(voskel::entity::v1::Value* target, std::string text) {
  write_scalar_value(target, [&text](voskel::entity::v1::ScalarValue* scalar) {
    scalar->set_string_value(std::move(text));
  });
}
// Without this overload a pointer would convert to bool.
inline void write_value(voskel::entity::v1::Value* target, const char* text) {
  write_value(target, std::string(text));
}
inline void write_value(voskel::entity::v1::Value* target, double number) {
  write_scalar_value(target, [number](voskel::entity::v1::ScalarValue* scalar) {
    scalar->set_double_value(number);
  });
}
inline void write_value(voskel::entity::v1::Value* target, int64_t number) {
  write_scalar_value(target, [number](voskel::entity::v1::ScalarValue* scalar) {
    scalar->set_integer_value(number);
  });
}
inline void write_value(voskel::entity::v1::Value* target, bool flag) {
  write_scalar_value(
      target, [flag](voskel::entity::v1::ScalarValue* scalar) { scalar->set_boolean_value(flag); });
}

inline void write_data_type(voskel::entity::v1::DataType* target, AtomicDataType type,
                            bool list_type) {
  const auto wire_type = static_cast<voskel::entity::v1::AtomicDataType>(type);
  target->Clear();
  if (list_type) {
    target->mutable_list_data_type()->set_atomic_data_type(wire_type);
  } else {
    target->set_atomic_data_type(wire_type);
  }
}

// A reference to the record type `name`, copied first like the text above.
inline void write_data_type(voskel::entity::v1::DataType* target, std::string name,
                            bool list_type) {
  target->Clear();
  if (list_type) {
    target->mutable_list_data_type()->mutable_reference_data_type()->set_name(std::move(name));
  } else {
    target->mutable_reference_data_type()->set_name(std::move(name));
  }
}

}  // namespace tarnwick::entity

#endif  // TARNWICK_ENTITY_IN_PLACE_WRITES_H_
