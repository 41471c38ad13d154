#ifndef TARNWICK_VALUE_H_
#define TARNWICK_VALUE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tarnwick/arena.h"
#include "tarnwick/export.h"
#include "tarnwick/protobuf_wrapper.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::entity {

class Entity;
class Property;
class ScalarValue;

// The common interface of values: a scalar, a list of scalars, or null.
//
// Wire conventions (what the server sees and sends):
// - null: a wire Value with neither member set, a scalar whose kind is
//   special_value SPECIAL_VALUE_UNSPECIFIED, or no wire Value at all;
// - text: string_value; the empty text is a string_value of length 0, and
//   special_value SPECIAL_VALUE_EMPTY_STRING is read as the empty text;
// - integers are always integer_value (64 bits), doubles double_value,
//   booleans boolean_value;
// - lists: list_values with one scalar per element, in order. The empty list
//   is written as list_values holding exactly one special_value
//   SPECIAL_VALUE_UNSPECIFIED, and a list whose first element is such a
//   scalar is read as empty.
//
// No query throws: a value of another kind reads as false, 0, 0.0, the empty
// text or the empty vector. Not thread-safe (queries fill caches).
class TARNWICK_EXPORT AbstractValue {
 public:
  virtual ~AbstractValue() = 0;
  virtual bool IsNull() const = 0;
  virtual bool IsString() const = 0;
  virtual bool IsBool() const = 0;
  virtual bool IsDouble() const = 0;
  virtual bool IsInt64() const = 0;
  virtual bool IsVector() const = 0;
  virtual const std::string& GetAsString() const = 0;
  virtual bool GetAsBool() const = 0;
  virtual double GetAsDouble() const = 0;
  virtual int64_t GetAsInt64() const = 0;
  virtual const std::vector<ScalarValue>& GetAsVector() const = 0;
  virtual const std::string ToString() const = 0;

 protected:
  AbstractValue() = default;
  AbstractValue(const AbstractValue&) = default;
  AbstractValue(AbstractValue&&) noexcept = default;
  AbstractValue& operator=(const AbstractValue&) = default;
  AbstractValue& operator=(AbstractValue&&) noexcept = default;

  // A wire Value with the same content, so that any value can be copied into
  // an entity or property; null for a value that views no message.
  virtual const voskel::entity::v1::Value* GetProtoValue() const = 0;

 private:
  friend class Entity;
  friend class Property;
};

// A single value, found as an element of the vector Value::GetAsVector
// returns: a view of a wire ScalarValue, borrowed from that Value.
class TARNWICK_EXPORT ScalarValue
    : public AbstractValue,
      public utility::ScalarProtoMessageWrapper<voskel::entity::v1::ScalarValue> {
 public:
  // Views `wrapped` in place.
  explicit ScalarValue(voskel::entity::v1::ScalarValue* wrapped);
  // Deep copy: a new wire ScalarValue on an arena of its own with the
  // source's content; it stays valid when the source's owner is gone.
  ScalarValue(const ScalarValue& other);
  // Takes over the source's view (and its share of the arena, if any).
  ScalarValue(ScalarValue&& other) noexcept;
  ScalarValue& operator=(const ScalarValue&) = delete;
  ScalarValue& operator=(ScalarValue&&) = delete;
  ~ScalarValue() override = default;

  bool IsNull() const override;
  bool IsString() const override;
  bool IsBool() const override;
  bool IsDouble() const override;
  bool IsInt64() const override;
  // Always false.
  bool IsVector() const override;
  // The string_value if that is the kind, otherwise the empty text.
  const std::string& GetAsString() const override;
  bool GetAsBool() const override;
  double GetAsDouble() const override;
  int64_t GetAsInt64() const override;
  // Always the empty vector.
  const std::vector<ScalarValue>& GetAsVector() const override;
  const std::string ToString() const override;

 protected:
  // A wire Value holding a copy of this scalar, taken at the first call and
  // returned by every later call.
  const voskel::entity::v1::Value* GetProtoValue() const override;

 private:
  mutable std::unique_ptr<voskel::entity::v1::Value> proto_value;
};

// A scalar, a list of scalars, or null: a view of a wire Value, which may be
// absent (null value), or a copy of a small scalar held in the value itself.
// A value built from a C++ value owns its message (on an arena of its own);
// the value of an entity or property is borrowed from it. One read from a
// result table stays valid after the table and the transaction: a null
// cell, a number, a boolean or a text that fits into std::string's
// in-object buffer is copied into the value (which then shares nothing and
// allocates nothing), any other cell is viewed in place with a share of the
// transaction's arena that keeps it alive. Either way the value reads,
// prints and copies into an entity or property the same.
class TARNWICK_EXPORT Value : public AbstractValue,
                              public utility::ScalarProtoMessageWrapper<voskel::entity::v1::Value> {
 public:
  // Views `wrapped` in place, which must outlive the value; null gives a
  // null value.
  explicit Value(voskel::entity::v1::Value* wrapped) : ScalarProtoMessageWrapper(wrapped) {}
  // Views `wrapped`, which lives on `storage`, keeping it alive.
  Value(voskel::entity::v1::Value* wrapped, utility::SharedArena storage)
      : ScalarProtoMessageWrapper(wrapped, std::move(storage)) {}
  // Each of these creates a new wire Value on an arena of its own. An empty
  // vector gives the empty-list form; ints are sign-extended to 64 bits.
  explicit Value(const std::string& value);
  explicit Value(const char* value);
  explicit Value(double value);
  explicit Value(int64_t value);
  explicit Value(bool value);
  explicit Value(const std::vector<std::string>& values);
  explicit Value(const std::vector<char*>& values);
  explicit Value(const std::vector<int>& values);
  explicit Value(const std::vector<int64_t>& values);
  explicit Value(const std::vector<double>& values);
  explicit Value(const std::vector<bool>& values);

  // Views the source's message, or copies the source's copied scalar; the
  // source keeps its view or copy. Both share the source's arena, if it
  // holds one.
  Value(Value&& other) noexcept;
  // Makes this value view the source's message (sharing its arena, if any)
  // or copy its copied scalar, and discards this value's caches (its vector
  // and the wire message built for a copied scalar); the source keeps its
  // view or copy.
  Value& operator=(Value&& other) noexcept;
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  ~Value() override;

  // The readers are defined inline below, so that reading a value whose
  // type is known (a local Value) compiles to a few loads.
  bool IsNull() const override;
  bool IsString() const override;
  bool IsBool() const override;
  bool IsDouble() const override;
  bool IsInt64() const override;
  // True for a list, including the empty-list form.
  bool IsVector() const override;
  // The text of a text value, the empty text otherwise; valid at least as
  // long as this value.
  const std::string& GetAsString() const override;
  bool GetAsBool() const override;
  double GetAsDouble() const override;
  int64_t GetAsInt64() const override;
  // The elements of a list as views of the wire elements, built at the first
  // call and the same vector object afterwards; the empty vector for the
  // empty-list form and for a value that is not a list. Valid as long as this
  // value and its wire message.
  const std::vector<ScalarValue>& GetAsVector() const override;
  // The JSON text of the wire value, "{}\n" for a null value without message.
  const std::string ToString() const override;

 protected:
  // The viewed message; for a copied scalar a wire Value with the same
  // content as the cell it was copied from, built at the first call.
  const voskel::entity::v1::Value* GetProtoValue() const override;

 private:
  friend class Entity;
  friend class Property;
  friend class ValueAccess;

  // What a value copied from a wire Value holds (kView: it views `wrapped`
  // and holds no copy). The kinds follow the wire forms one to one, so that
  // the wire message built from a copy equals its source.
  enum class Copied : std::uint8_t {
    kView,
    kNoMember,  // a wire Value with neither member set
    kSpecial,   // special_value `special`
    kInteger,   // integer_value `integer`
    kDouble,    // double_value `real`
    kBoolean,   // boolean_value `boolean`
    kText,      // string_value `text`
  };

  struct ReadCellTag {};
  // A value with a copy of `cell`, a cell of a result table on `storage`,
  // when the cell fits into the value (see the class comment); otherwise a
  // view of it with a share of `storage`. Defined inside the library.
  inline Value(ReadCellTag, voskel::entity::v1::Value* cell, const utility::SharedArena& storage);

  // The wire scalar of a scalar value, or null for a null value, a list or
  // a value without message. Only for a value that copies nothing.
  const voskel::entity::v1::ScalarValue* Scalar() const;
  // Makes this value hold the same copy as `other`; this value holds none.
  void CopyFrom(const Value& other) noexcept;
  // Ends this value's copy of a text, if it holds one.
  void DestroyCopy() noexcept {
    if (copied == Copied::kText) {
      copy.text.~basic_string();
    }
    copied = Copied::kView;
  }

  mutable std::unique_ptr<std::vector<ScalarValue>> collection_values;
  // The wire message built from a copied scalar by GetProtoValue.
  mutable std::unique_ptr<voskel::entity::v1::Value> copied_message;
  Copied copied = Copied::kView;
  union CopiedContent {
    CopiedContent() : integer(0) {}
    ~CopiedContent() {}
    std::int64_t integer;
    double real;
    bool boolean;
    int special;
    std::string text;
  } copy;
};

inline AbstractValue::~AbstractValue() = default;

namespace wire_value {

inline bool IsNullScalar(const voskel::entity::v1::ScalarValue& scalar) {
  return scalar.scalar_value_case() == voskel::entity::v1::ScalarValue::kSpecialValue &&
         scalar.special_value() == voskel::entity::v1::SPECIAL_VALUE_UNSPECIFIED;
}

inline bool IsStringScalar(const voskel::entity::v1::ScalarValue& scalar) {
  return scalar.scalar_value_case() == voskel::entity::v1::ScalarValue::kStringValue ||
         (scalar.scalar_value_case() == voskel::entity::v1::ScalarValue::kSpecialValue &&
          scalar.special_value() == voskel::entity::v1::SPECIAL_VALUE_EMPTY_STRING);
}

}  // namespace wire_value

inline Value::~Value() { DestroyCopy(); }

inline const voskel::entity::v1::ScalarValue* Value::Scalar() const {
  if (wrapped == nullptr || !wrapped->has_scalar_value() ||
      wire_value::IsNullScalar(wrapped->scalar_value())) {
    return nullptr;
  }
  return &wrapped->scalar_value();
}

// A copied scalar is read from the copy; it never views a message.
inline bool Value::IsNull() const {
  if (copied != Copied::kView) {
    return copied == Copied::kNoMember ||
           (copied == Copied::kSpecial &&
            copy.special == voskel::entity::v1::SPECIAL_VALUE_UNSPECIFIED);
  }
  if (wrapped == nullptr) {
    return true;
  }
  switch (wrapped->value_case()) {
    case voskel::entity::v1::Value::VALUE_NOT_SET:
      return true;
    case voskel::entity::v1::Value::kScalarValue:
      return wire_value::IsNullScalar(wrapped->scalar_value());
    default:
      return false;
  }
}

inline bool Value::IsString() const {
  if (copied != Copied::kView) {
    return copied == Copied::kText ||
           (copied == Copied::kSpecial &&
            copy.special == voskel::entity::v1::SPECIAL_VALUE_EMPTY_STRING);
  }
  const voskel::entity::v1::ScalarValue* scalar = Scalar();
  return scalar != nullptr && wire_value::IsStringScalar(*scalar);
}

inline bool Value::IsBool() const {
  if (copied != Copied::kView) {
    return copied == Copied::kBoolean;
  }
  const voskel::entity::v1::ScalarValue* scalar = Scalar();
  return scalar != nullptr &&
         scalar->scalar_value_case() == voskel::entity::v1::ScalarValue::kBooleanValue;
}

inline bool Value::IsDouble() const {
  if (copied != Copied::kView) {
    return copied == Copied::kDouble;
  }
  const voskel::entity::v1::ScalarValue* scalar = Scalar();
  return scalar != nullptr &&
         scalar->scalar_value_case() == voskel::entity::v1::ScalarValue::kDoubleValue;
}

inline bool Value::IsInt64() const {
  if (copied != Copied::kView) {
    return copied == Copied::kInteger;
  }
  const voskel::entity::v1::ScalarValue* scalar = Scalar();
  return scalar != nullptr &&
         scalar->scalar_value_case() == voskel::entity::v1::ScalarValue::kIntegerValue;
}

inline bool Value::IsVector() const {
  return copied == Copied::kView && !IsNull() && wrapped->has_list_values();
}

// The special value SPECIAL_VALUE_EMPTY_STRING has no string_value: the
// accessor then yields the empty default text, as for any other kind.
inline const std::string& Value::GetAsString() const {
  if (copied == Copied::kText) {
    return copy.text;
  }
  const voskel::entity::v1::ScalarValue* scalar = copied == Copied::kView ? Scalar() : nullptr;
  return scalar != nullptr ? scalar->string_value()
                           : voskel::entity::v1::ScalarValue::default_instance().string_value();
}

inline bool Value::GetAsBool() const {
  if (copied != Copied::kView) {
    return copied == Copied::kBoolean && copy.boolean;
  }
  const voskel::entity::v1::ScalarValue* scalar = Scalar();
  return scalar != nullptr && scalar->boolean_value();
}

inline double Value::GetAsDouble() const {
  if (copied != Copied::kView) {
    return copied == Copied::kDouble ? copy.real : 0.0;
  }
  const voskel::entity::v1::ScalarValue* scalar = Scalar();
  return scalar != nullptr ? scalar->double_value() : 0.0;
}

inline int64_t Value::GetAsInt64() const {
  if (copied != Copied::kView) {
    return copied == Copied::kInteger ? copy.integer : 0;
  }
  const voskel::entity::v1::ScalarValue* scalar = Scalar();
  return scalar != nullptr ? scalar->integer_value() : 0;
}

}  // namespace tarnwick::entity

#endif  // TARNWICK_VALUE_H_
