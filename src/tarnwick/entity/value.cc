/*
 * Reads and builds wire values: ScalarValue wraps one scalar, while Value covers a scalar or a
 * list. The `copied` tag of a Value selects its mode: with kView it views a message, otherwise it
 * holds at most one plain C++ member, from which GetProtoValue builds a message on demand. List
 * elements and built messages are cached in the object and dropped when it is assigned to. The
 * ScalarValue getters answer with an empty string, false, zero or an empty vector when the kind
 * does not match.
 */
#include "tarnwick/value.h"

#include <memory>
#include <new>
#include <string>
#include <utility>

#include "tarnwick/entity/in_place_writes.h"

namespace tarnwick::entity {

using ProtoScalarValue = voskel::entity::v1::ScalarValue;
using ProtoValue = voskel::entity::v1::Value;

namespace {

// The text getter returns a reference, so a mismatch needs a string that outlives the call.
const std::string& empty_string() {
  static const std::string empty_string;
  return empty_string;
}

const std::vector<ScalarValue>& empty_values() {
  static const std::vector<ScalarValue> empty_values;
  return empty_values;
}

bool is_null_scalar(const ProtoScalarValue& scalar) { return wire_value::IsNullScalar(scalar); }

bool is_string_scalar(const ProtoScalarValue& scalar) { return wire_value::IsStringScalar(scalar); }

// Writes `values` as a list into the new, empty `value`; an empty vector
// gives the empty-list form.
template <typename Vector, typename Setter>
void write_list_value(ProtoValue* value, const Vector& values, Setter set) {
  auto* list = value->mutable_list_values()->mutable_values();
  list->Reserve(values.empty() ? 1 : static_cast<int>(values.size()));
  for (const auto& element : values) {
    set(list->Add(), element);
  }
  // An empty vector still puts one element on the wire, holding the unspecified special value,
  // while {4, 7} gives exactly two integer elements.
  if (values.empty()) {
    list->Add()->set_special_value(voskel::entity::v1::SPECIAL_VALUE_UNSPECIFIED);
  }
}

}  // namespace

// ScalarValue

ScalarValue::ScalarValue(ProtoScalarValue* wrapped) : ScalarProtoMessageWrapper(wrapped) {}

ScalarValue::ScalarValue(const ScalarValue& other)
    : AbstractValue(other), ScalarProtoMessageWrapper() {
  // The default base constructor has made a message of its own, so the copy is independent of the
  // source. Copying a scalar without a message gives an empty message, not a null one.
  if (other.wrapped != nullptr) {
    wrapped->CopyFrom(*other.wrapped);
  }
}

// The source keeps its pointer, so both objects view the same message afterwards. Being noexcept
// lets std::vector move elements when it grows, instead of making deep copies.
ScalarValue::ScalarValue(ScalarValue&& other) noexcept
    : AbstractValue(std::move(other)), ScalarProtoMessageWrapper(other.wrapped, other.storage) {}

bool ScalarValue::IsNull() const { return wrapped == nullptr || is_null_scalar(*wrapped); }

bool ScalarValue::IsString() const { return !IsNull() && is_string_scalar(*wrapped); }

bool ScalarValue::IsBool() const {
  return !IsNull() && wrapped->scalar_value_case() == ProtoScalarValue::kBooleanValue;
}

bool ScalarValue::IsDouble() const {
  return !IsNull() && wrapped->scalar_value_case() == ProtoScalarValue::kDoubleValue;
}

bool ScalarValue::IsInt64() const {
  return !IsNull() && wrapped->scalar_value_case() == ProtoScalarValue::kIntegerValue;
}

bool ScalarValue::IsVector() const { return false; }

const std::string& ScalarValue::GetAsString() const {
  if (wrapped != nullptr && wrapped->scalar_value_case() == ProtoScalarValue::kStringValue) {
    return wrapped->string_value();
  }
  return empty_string();
}

bool ScalarValue::GetAsBool() const {
  return wrapped != nullptr && wrapped->scalar_value_case() == ProtoScalarValue::kBooleanValue &&
         wrapped->boolean_value();
}

// Numbers are not converted between kinds: a scalar holding the integer 3 gives 0.0 here and 3
// from GetAsInt64(). A stored 0.0 looks like a mismatch, so IsDouble() is needed to tell them
// apart.
double ScalarValue::GetAsDouble() const {
  if (wrapped != nullptr && wrapped->scalar_value_case() == ProtoScalarValue::kDoubleValue) {
    return wrapped->double_value();
  }
  return 0.0;
}

int64_t ScalarValue::GetAsInt64() const {
  if (wrapped != nullptr && wrapped->scalar_value_case() == ProtoScalarValue::kIntegerValue) {
    return wrapped->integer_value();
  }
  return 0;
}

const std::vector<ScalarValue>& ScalarValue::GetAsVector() const { return empty_values(); }

const std::string ScalarValue::ToString() const { return ScalarProtoMessageWrapper::ToString(); }

const ProtoValue* ScalarValue::GetProtoValue() const {
  if (wrapped == nullptr) {
    return nullptr;
  }
  // A scalar is not a full value message, so a copy is wrapped in one. It is made once, holds the
  // scalar as it was at the first call, and belongs to this object.
  if (!proto_value) {
    proto_value = std::make_unique<ProtoValue>();
    proto_value->mutable_scalar_value()->CopyFrom(*wrapped);
  }
  return proto_value.get();
}

// Value

Value::Value(const std::string& value) : ScalarProtoMessageWrapper() {
  write_value(wrapped, value);
}

Value::Value(const char* value) : ScalarProtoMessageWrapper() { write_value(wrapped, value); }

Value::Value(double value) : ScalarProtoMessageWrapper() { write_value(wrapped, value); }

Value::Value(int64_t value) : ScalarProtoMessageWrapper() { write_value(wrapped, value); }

Value::Value(bool value) : ScalarProtoMessageWrapper() { write_value(wrapped, value); }

Value::Value(const std::vector<std::string>& values) : ScalarProtoMessageWrapper() {
  write_list_value(wrapped, values,
                   [](ProtoScalarValue* s, const std::string& v) { s->set_string_value(v); });
}

// Each element must be a non-null, zero-terminated string, as its text is copied up to the
// terminator.
Value::Value(const std::vector<char*>& values) : ScalarProtoMessageWrapper() {
  write_list_value(wrapped, values,
                   [](ProtoScalarValue* s, const char* v) { s->set_string_value(v); });
}

Value::Value(const std::vector<int>& values) : ScalarProtoMessageWrapper() {
  write_list_value(wrapped, values, [](ProtoScalarValue* s, int v) {
    s->set_integer_value(static_cast<int64_t>(v));
  });
}

Value::Value(const std::vector<int64_t>& values) : ScalarProtoMessageWrapper() {
  write_list_value(wrapped, values,
                   [](ProtoScalarValue* s, int64_t v) { s->set_integer_value(v); });
}

Value::Value(const std::vector<double>& values) : ScalarProtoMessageWrapper() {
  write_list_value(wrapped, values, [](ProtoScalarValue* s, double v) { s->set_double_value(v); });
}

Value::Value(const std::vector<bool>& values) : ScalarProtoMessageWrapper() {
  write_list_value(wrapped, values, [](ProtoScalarValue* s, bool v) { s->set_boolean_value(v); });
}

// Message and storage are shared with the source, which is left unchanged; a caller that needs it
// emptied does so itself, as Property's move constructor does. The caches start empty.
Value::Value(Value&& other) noexcept
    : AbstractValue(std::move(other)), ScalarProtoMessageWrapper(other.wrapped, other.storage) {
  CopyFrom(other);
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    // CopyFrom may construct a new member in `copy`, so the old one has to be ended first. This is
    // also why self-assignment is skipped: the text would be gone before it was copied.
    DestroyCopy();
    wrapped = other.wrapped;
    storage = other.storage;
    // The cached elements point into the previous message, and the built message reflects the
    // previous copy.
    collection_values.reset();
    copied_message.reset();
    CopyFrom(other);
  }
  return *this;
}

// A copied text fits into std::string's in-object buffer, so copying it
// allocates nothing and cannot throw.
void Value::CopyFrom(const Value& other) noexcept {
  switch (other.copied) {
    case Copied::kView:
    case Copied::kNoMember:
      break;
    case Copied::kSpecial:
      copy.special = other.copy.special;
      break;
    case Copied::kInteger:
      copy.integer = other.copy.integer;
      break;
    case Copied::kDouble:
      copy.real = other.copy.real;
      break;
    case Copied::kBoolean:
      copy.boolean = other.copy.boolean;
      break;
    case Copied::kText:
      // No string lives in `copy` yet, so one is constructed in place; a plain assignment would
      // act on an unconstructed object.
      new (&copy.text) std::string(other.copy.text);
      break;
  }
  copied = other.copied;
}

const std::vector<ScalarValue>& Value::GetAsVector() const {
  if (!IsVector()) {
    return empty_values();
  }
  const auto& elements = wrapped->list_values().values();
  // A list whose first element is null reads as an empty vector, even if more elements follow.
  if (elements.empty() || is_null_scalar(elements.Get(0))) {
    return empty_values();
  }
  // The elements view the message instead of copying it: for {4, 7} the vector holds two
  // ScalarValues pointing at the two wire scalars. It is stored only once complete, so an
  // exception while building leaves no partial cache.
  if (!collection_values) {
    auto* mutable_elements = wrapped->mutable_list_values()->mutable_values();
    auto built = std::make_unique<std::vector<ScalarValue>>();
    built->reserve(static_cast<std::size_t>(mutable_elements->size()));
    for (auto& element : *mutable_elements) {
      built->emplace_back(&element);
    }
    collection_values = std::move(built);
  }
  return *collection_values;
}

const std::string Value::ToString() const {
  if (copied == Copied::kView) {
    return ScalarProtoMessageWrapper::ToString();
  }
  // Outside kView, GetProtoValue() builds a message when needed and does not return null, so it
  // can be dereferenced.
  return utility::message_to_json_text(*GetProtoValue());
}

const ProtoValue* Value::GetProtoValue() const {
  if (copied == Copied::kView) {
    // This may be null, which the value setters take as a request to clear the field. With
    // kNoMember the result is an empty message instead, so setting from it stores an empty value.
    return wrapped;
  }
  if (!copied_message) {
    auto message = std::make_unique<ProtoValue>();
    // kView has already returned above; it is listed so that the switch names it too.
    switch (copied) {
      case Copied::kView:
      case Copied::kNoMember:
        break;
      case Copied::kSpecial:
        message->mutable_scalar_value()->set_special_value(
            static_cast<voskel::entity::v1::SpecialValue>(copy.special));
        break;
      case Copied::kInteger:
        message->mutable_scalar_value()->set_integer_value(copy.integer);
        break;
      case Copied::kDouble:
        message->mutable_scalar_value()->set_double_value(copy.real);
        break;
      case Copied::kBoolean:
        message->mutable_scalar_value()->set_boolean_value(copy.boolean);
        break;
      case Copied::kText:
        message->mutable_scalar_value()->set_string_value(copy.text);
        break;
    }
    copied_message = std::move(message);
  }
  return copied_message.get();
}

}  // namespace tarnwick::entity
