#include "tarnwick/property.h"

#include <google/protobuf/arena.h>

#include "tarnwick/arena.h"
#include "tarnwick/entity/in_place_writes.h"
#include "tarnwick/logging.h"

namespace tarnwick::entity {

using ProtoDataType = voskel::entity::v1::DataType;
using ProtoValue = voskel::entity::v1::Value;
using ProtoScalarValue = voskel::entity::v1::ScalarValue;

Property::Property()
    : value(static_cast<ProtoValue*>(nullptr)), data_type(static_cast<ProtoDataType*>(nullptr)) {}

Property::Property(voskel::entity::v1::Property* wrapped)
    : ScalarProtoMessageWrapper(wrapped),
      value(wrapped->has_value() ? wrapped->mutable_value() : nullptr),
      data_type(wrapped->has_data_type() ? wrapped->mutable_data_type() : nullptr) {}

Property::Property(Property&& other)
    : ScalarProtoMessageWrapper(other.wrapped),
      value(std::move(other.value)),
      data_type(std::move(other.data_type)) {
  logging::LoggerOutputStream(logging::TARNWICK_LOG_CHANNEL_ENTITY,
                              logging::TARNWICK_LOG_LEVEL_TRACE)
      << "Property::Property(Property  &&) "
      << "- Move constructor";
  other.wrapped = nullptr;
  other.value = Value(static_cast<ProtoValue*>(nullptr));
}

Property::~Property() = default;

StatusCode Property::SetDataType(const DataType& new_data_type) {
  if (new_data_type.wrapped != nullptr) {
    wrapped->mutable_data_type()->CopyFrom(*new_data_type.wrapped);
    data_type = DataType(wrapped->mutable_data_type());
  } else {
    data_type = DataType(static_cast<ProtoDataType*>(nullptr));
    wrapped->clear_data_type();
  }
  return StatusCode::SUCCESS;
}

StatusCode Property::SetDataType(const std::string& name, bool list_type) {
  write_reference_data_type(wrapped->mutable_data_type(), name, list_type);
  data_type = DataType(wrapped->mutable_data_type());
  return StatusCode::SUCCESS;
}

StatusCode Property::SetDataType(AtomicDataType type, bool list_type) {
  write_atomic_data_type(wrapped->mutable_data_type(), type, list_type);
  data_type = DataType(wrapped->mutable_data_type());
  return StatusCode::SUCCESS;
}

StatusCode Property::SetValue(const Value& new_value) {
  if (new_value.wrapped != nullptr) {
    wrapped->mutable_value()->CopyFrom(*new_value.wrapped);
    value = Value(wrapped->mutable_value());
  } else {
    value = Value(static_cast<ProtoValue*>(nullptr));
    wrapped->clear_value();
  }
  return StatusCode::SUCCESS;
}

StatusCode Property::SetValue(const AbstractValue& new_value) {
  const ProtoValue* proto_value = new_value.GetProtoValue();
  if (proto_value == nullptr) {
    return SetValue(Value(static_cast<ProtoValue*>(nullptr)));
  }
  auto* copy = google::protobuf::Arena::CreateMessage<ProtoValue>(utility::get_arena());
  copy->CopyFrom(*proto_value);
  return SetValue(Value(copy));
}

// The scalar setters write the wire value in place (in_place_writes.h).
StatusCode Property::SetValue(const std::string& new_value) {
  write_string_value(wrapped->mutable_value(), new_value);
  value = Value(wrapped->mutable_value());
  return StatusCode::SUCCESS;
}
StatusCode Property::SetValue(const char* new_value) {
  write_string_value(wrapped->mutable_value(), new_value);
  value = Value(wrapped->mutable_value());
  return StatusCode::SUCCESS;
}
StatusCode Property::SetValue(double new_value) {
  write_scalar_value(wrapped->mutable_value(), [new_value](ProtoScalarValue* scalar) {
    scalar->set_double_value(new_value);
  });
  value = Value(wrapped->mutable_value());
  return StatusCode::SUCCESS;
}
StatusCode Property::SetValue(int64_t new_value) {
  write_scalar_value(wrapped->mutable_value(), [new_value](ProtoScalarValue* scalar) {
    scalar->set_integer_value(new_value);
  });
  value = Value(wrapped->mutable_value());
  return StatusCode::SUCCESS;
}
StatusCode Property::SetValue(int new_value) { return SetValue(static_cast<int64_t>(new_value)); }
StatusCode Property::SetValue(bool new_value) {
  write_scalar_value(wrapped->mutable_value(), [new_value](ProtoScalarValue* scalar) {
    scalar->set_boolean_value(new_value);
  });
  value = Value(wrapped->mutable_value());
  return StatusCode::SUCCESS;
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
