/*
 * Wraps one wire property message together with views of its value and data type fields. The
 * setters use the same field writers as Entity, which change the message and then re-point the
 * matching view, but no role is checked here. They write through the message pointer at once, so a
 * moved-from property, which has no message, must not be set.
 */
#include "tarnwick/property.h"

#include "tarnwick/entity/field_setters.h"
#include "tarnwick/logging.h"

namespace tarnwick::entity {

using ProtoDataType = voskel::entity::v1::DataType;
using ProtoValue = voskel::entity::v1::Value;

// A new property has neither field, so both views are null. The casts choose the constructor that
// takes a message pointer; a bare nullptr would fit const char* as well.
Property::Property()
    : value(static_cast<ProtoValue*>(nullptr)), data_type(static_cast<ProtoDataType*>(nullptr)) {}

Property::Property(voskel::entity::v1::Property* wrapped)
    : ScalarProtoMessageWrapper(wrapped),
      value(wrapped->has_value() ? wrapped->mutable_value() : nullptr),
      data_type(wrapped->has_data_type() ? wrapped->mutable_data_type() : nullptr) {}

// The moved views keep pointing into the same message, which the storage taken over by the base
// keeps alive.
Property::Property(Property&& other)
    : ScalarProtoMessageWrapper(other.wrapped, std::move(other.storage)),
      value(std::move(other.value)),
      data_type(std::move(other.data_type)) {
  logging::LoggerOutputStream(logging::TARNWICK_LOG_CHANNEL_ENTITY,
                              logging::TARNWICK_LOG_LEVEL_TRACE)
      << "Property::Property(Property  &&) "
      << "- Move constructor";
  other.wrapped = nullptr;
  // Moving a Value leaves the source's pointer in place, so it is cleared by hand; moving a
  // DataType already clears its source.
  other.value = Value(static_cast<ProtoValue*>(nullptr));
}

Property::~Property() = default;

StatusCode Property::SetDataType(const DataType& new_data_type) {
  return copy_data_type_field(wrapped, data_type, new_data_type.wrapped);
}

StatusCode Property::SetDataType(const std::string& name, bool list_type) {
  return write_data_type_field(wrapped, data_type, name, list_type);
}

StatusCode Property::SetDataType(AtomicDataType type, bool list_type) {
  return write_data_type_field(wrapped, data_type, type, list_type);
}

StatusCode Property::SetValue(const Value& new_value) {
  return copy_value_field(wrapped, value, new_value.GetProtoValue());
}

// Also takes a single ScalarValue, such as an element of GetAsVector(), whose GetProtoValue()
// wraps the scalar in a full value message.
StatusCode Property::SetValue(const AbstractValue& new_value) {
  return copy_value_field(wrapped, value, new_value.GetProtoValue());
}

// The scalar setters write the wire value in place (field_setters.h).
StatusCode Property::SetValue(const std::string& new_value) {
  return write_value_field(wrapped, value, new_value);
}
StatusCode Property::SetValue(const char* new_value) {
  return write_value_field(wrapped, value, new_value);
}
StatusCode Property::SetValue(double new_value) {
  return write_value_field(wrapped, value, new_value);
}
StatusCode Property::SetValue(int64_t new_value) {
  return write_value_field(wrapped, value, new_value);
}
StatusCode Property::SetValue(int new_value) { return SetValue(static_cast<int64_t>(new_value)); }
StatusCode Property::SetValue(bool new_value) {
  return write_value_field(wrapped, value, new_value);
}
StatusCode Property::SetValue(const std::vector<std::string>& new_value) {
  return SetValue(Value(new_value));
}
StatusCode Property::SetValue(const std::vector<char*>& new_value) {
  return SetValue(Value(new_value));
}
StatusCode Property::SetValue(const std::vector<int>& new_value) {
  return SetValue(Value(new_value));
}
StatusCode Property::SetValue(const std::vector<int64_t>& new_value) {
  return SetValue(Value(new_value));
}
StatusCode Property::SetValue(const std::vector<double>& new_value) {
  return SetValue(Value(new_value));
}
StatusCode Property::SetValue(const std::vector<bool>& new_value) {
  return SetValue(Value(new_value));
}

}  // namespace tarnwick::entity
