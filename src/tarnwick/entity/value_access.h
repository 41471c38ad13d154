#ifndef TARNWICK_ENTITY_VALUE_ACCESS_H_
#define TARNWICK_ENTITY_VALUE_ACCESS_H_

#include <new>
#include <string>

#include "tarnwick/arena.h"
#include "tarnwick/value.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::entity {

// What the library's result tables reach inside a value and callers do not:
// a value that copies a small cell instead of holding a share of the arena
// the cell lives on.
class ValueAccess {
 public:
  // A value reading `cell` (null: the null value without message) that
  // stays valid as long as it exists, whatever happens to `storage`, on
  // which the cell lives. See Value's class comment for which cells are
  // copied.
  static Value ReadCell(voskel::entity::v1::Value* cell, const utility::SharedArena& storage) {
    return Value(Value::ReadCellTag{}, cell, storage);
  }
};

// Copying a cell takes no share of `storage`: two atomic operations on its
// reference count, one here and one in the destructor, cost more than the
// whole copy. A scalar of a kind this library does not know (no member of
// its oneof that it knows is set) stays a view, so that copying it into an
// entity passes it on as received; other fields unknown to this library
// beside a known kind are not part of the copy (the generated messages
// offer no cheap test for them, and no reader shows them).
inline Value::Value(ReadCellTag, voskel::entity::v1::Value* cell,
                    const utility::SharedArena& storage)
    : ScalarProtoMessageWrapper(cell) {
  using ProtoScalarValue = voskel::entity::v1::ScalarValue;
  if (cell == nullptr) {
    return;
  }
  if (cell->value_case() == voskel::entity::v1::Value::VALUE_NOT_SET) {
    copied = Copied::kNoMember;
  } else if (cell->value_case() == voskel::entity::v1::Value::kScalarValue) {
    const ProtoScalarValue& scalar = cell->scalar_value();
    switch (scalar.scalar_value_case()) {
      case ProtoScalarValue::SCALAR_VALUE_NOT_SET:
        break;
      case ProtoScalarValue::kSpecialValue:
        copy.special = scalar.special_value();
        copied = Copied::kSpecial;
        break;
      case ProtoScalarValue::kIntegerValue:
        copy.integer = scalar.integer_value();
        copied = Copied::kInteger;
        break;
      case ProtoScalarValue::kDoubleValue:
        copy.real = scalar.double_value();
        copied = Copied::kDouble;
        break;
      case ProtoScalarValue::kBooleanValue:
        copy.boolean = scalar.boolean_value();
        copied = Copied::kBoolean;
        break;
      case ProtoScalarValue::kStringValue: {
        const std::string& text = scalar.string_value();
        // The capacity of an empty string is what it holds without
        // allocating (a constant once inlined).
        if (text.size() <= std::string().capacity()) {
          new (&copy.text) std::string(text.data(), text.size());
          copied = Copied::kText;
        }
        break;
      }
    }
  }
  if (copied == Copied::kView) {
    this->storage = storage;
  } else {
    wrapped = nullptr;
  }
}

}  // namespace tarnwick::entity

#endif  // TARNWICK_ENTITY_VALUE_ACCESS_H_
