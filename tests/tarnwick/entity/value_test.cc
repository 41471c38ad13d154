/*
 * Checks how a Value is written to and read from the protobuf message that carries it. Values
 * built from C++ data are set on a property entity and copied into a request, and the tests then
 * look at the wire fields; in the other direction, tests fill a wire message by hand and read it
 * through a Value that views it. A reader asked for a kind the value does not hold returns a
 * default, such as an empty string, false or 0, and does not throw. Null, empty text and the empty
 * list are kept apart.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tarnwick/entity.h"
#include "tarnwick/value.h"
#include "voskel/entity/v1/main.pb.h"

namespace {

using tarnwick::entity::Entity;
using tarnwick::entity::Role;
using tarnwick::entity::ScalarValue;
using tarnwick::entity::Value;
using WireScalar = voskel::entity::v1::ScalarValue;
using WireValue = voskel::entity::v1::Value;

// What the server receives: the wire value of a property entity holding
// `value`, as copied into a request.
WireValue OnTheWire(const Value& value) {
  Entity entity;
  entity.SetRole(Role::PROPERTY);
  // EXPECT and not ASSERT, because the fatal form can only be used in functions that return void.
  EXPECT_EQ(entity.SetValue(value), tarnwick::SUCCESS);
  voskel::entity::v1::Entity request;
  entity.CopyTo(&request);
  return request.value();
}

// The cases fill this by position, so the order of the members matters: {false, true, false,
// false, false, false} means a string.
struct Kinds {
  bool is_null, is_string, is_bool, is_double, is_int64, is_vector;
};

// Takes the interface, so the same check serves a whole Value and a ScalarValue element of a list.
void ExpectKinds(const tarnwick::entity::AbstractValue& value, const Kinds& kinds) {
  EXPECT_EQ(value.IsNull(), kinds.is_null);
  EXPECT_EQ(value.IsString(), kinds.is_string);
  EXPECT_EQ(value.IsBool(), kinds.is_bool);
  EXPECT_EQ(value.IsDouble(), kinds.is_double);
  EXPECT_EQ(value.IsInt64(), kinds.is_int64);
  EXPECT_EQ(value.IsVector(), kinds.is_vector);
}

TEST(ValueTest, EmptyTextIsAStringValueOfLengthZero) {
  Value value{std::string()};
  ExpectKinds(value, {false, true, false, false, false, false});
  EXPECT_EQ(value.GetAsString(), "");

  const WireValue wire = OnTheWire(value);
  // Empty text still selects the string member of the oneof, which is what tells it from null. The
  // bytes below are given with their length, 4, because the last of them is zero and would end a C
  // string early.
  ASSERT_EQ(wire.scalar_value().scalar_value_case(), WireScalar::kStringValue);
  // Field 1 (scalar_value) holding field 4 (string_value) of length 0.
  EXPECT_EQ(wire.SerializeAsString(), std::string("\x0a\x02\x22\x00", 4));
}

TEST(ValueTest, ReceivedSpecialValuesReadAsEmptyTextAndNull) {
  WireValue empty_text;
  empty_text.mutable_scalar_value()->set_special_value(
      voskel::entity::v1::SPECIAL_VALUE_EMPTY_STRING);
  // The Value views the message it is given, so empty_text has to outlive it.
  Value text(&empty_text);
  ExpectKinds(text, {false, true, false, false, false, false});
  EXPECT_EQ(text.GetAsString(), "");

  WireValue unspecified;
  unspecified.mutable_scalar_value()->set_special_value(
      voskel::entity::v1::SPECIAL_VALUE_UNSPECIFIED);
  Value null(&unspecified);
  ExpectKinds(null, {true, false, false, false, false, false});

  // A scalar without a kind is not null, and neither member set is.
  WireValue no_kind;
  no_kind.mutable_scalar_value();
  ExpectKinds(Value(&no_kind), {false, false, false, false, false, false});
  WireValue nothing_set;
  ExpectKinds(Value(&nothing_set), {true, false, false, false, false, false});
}

TEST(ValueTest, ValueViewingNoMessageIsNull) {
  // The cast selects the constructor that takes a wire message; the readers then have to cope with
  // there being none behind the value.
  Value value(static_cast<WireValue*>(nullptr));
  ExpectKinds(value, {true, false, false, false, false, false});
  EXPECT_EQ(value.GetAsString(), "");
  EXPECT_TRUE(value.GetAsVector().empty());
  EXPECT_EQ(value.ToString(), "{}\n");
}

TEST(ValueTest, ReadersAgreeForEveryWireKindThroughTheValueAndItsInterface) {
  // One wire form and what each reader must return for it; the last four members are the results
  // of the text, bool, double and integer readers, so the integer case expects "", false, 0 and
  // -3.
  struct Case {
    const char* label;
    std::function<void(WireValue*)> write;
    Kinds kinds;
    std::string text;
    bool boolean;
    double number;
    int64_t integer;
  };
  const Case cases[] = {
      {"nothing set",
       [](WireValue*) {},
       {true, false, false, false, false, false},
       "",
       false,
       0,
       0},
      {"scalar of no kind",
       [](WireValue* v) { v->mutable_scalar_value(); },
       {false, false, false, false, false, false},
       "",
       false,
       0,
       0},
      {"unspecified",
       [](WireValue* v) {
         v->mutable_scalar_value()->set_special_value(
             voskel::entity::v1::SPECIAL_VALUE_UNSPECIFIED);
       },
       {true, false, false, false, false, false},
       "",
       false,
       0,
       0},
      {"empty string",
       [](WireValue* v) {
         v->mutable_scalar_value()->set_special_value(
             voskel::entity::v1::SPECIAL_VALUE_EMPTY_STRING);
       },
       {false, true, false, false, false, false},
       "",
       false,
       0,
       0},
      {"text",
       [](WireValue* v) { v->mutable_scalar_value()->set_string_value("abc"); },
       {false, true, false, false, false, false},
       "abc",
       false,
       0,
       0},
      {"bool",
       [](WireValue* v) { v->mutable_scalar_value()->set_boolean_value(true); },
       {false, false, true, false, false, false},
       "",
       true,
       0,
       0},
      {"double",
       [](WireValue* v) { v->mutable_scalar_value()->set_double_value(2.5); },
       {false, false, false, true, false, false},
       "",
       false,
       2.5,
       0},
      {"integer",
       [](WireValue* v) { v->mutable_scalar_value()->set_integer_value(-3); },
       {false, false, false, false, true, false},
       "",
       false,
       0,
       -3},
      {"list",
       [](WireValue* v) { v->mutable_list_values()->add_values()->set_string_value("element"); },
       {false, false, false, false, false, true},
       "",
       false,
       0,
       0},
  };
  for (const Case& c : cases) {
    // Adds the label to failures from this round, including those reported inside ExpectKinds.
    SCOPED_TRACE(c.label);
    WireValue wire;
    c.write(&wire);
    const Value value(&wire);
    const tarnwick::entity::AbstractValue& as_interface = value;
    // Called on the Value itself (the inline readers) and through the interface.
    EXPECT_EQ(value.IsNull(), c.kinds.is_null);
    EXPECT_EQ(value.IsString(), c.kinds.is_string);
    EXPECT_EQ(value.IsBool(), c.kinds.is_bool);
    EXPECT_EQ(value.IsDouble(), c.kinds.is_double);
    EXPECT_EQ(value.IsInt64(), c.kinds.is_int64);
    EXPECT_EQ(value.IsVector(), c.kinds.is_vector);
    ExpectKinds(as_interface, c.kinds);
    EXPECT_EQ(value.GetAsString(), c.text);
    EXPECT_EQ(as_interface.GetAsString(), c.text);
    EXPECT_EQ(value.GetAsBool(), c.boolean);
    EXPECT_EQ(as_interface.GetAsBool(), c.boolean);
    EXPECT_EQ(value.GetAsDouble(), c.number);
    EXPECT_EQ(as_interface.GetAsDouble(), c.number);
    EXPECT_EQ(value.GetAsInt64(), c.integer);
    EXPECT_EQ(as_interface.GetAsInt64(), c.integer);
  }
}

TEST(ValueTest, ScalarsAreWrittenWithTheirKind) {
  struct Case {
    const char* label;
    std::function<Value()> make;
    WireScalar::ScalarValueCase kind;
  };
  const Case cases[] = {
      {"text", [] { return Value("abc"); }, WireScalar::kStringValue},
      {"double", [] { return Value(1.5); }, WireScalar::kDoubleValue},
      {"int64", [] { return Value(int64_t{-7}); }, WireScalar::kIntegerValue},
      {"bool false", [] { return Value(false); }, WireScalar::kBooleanValue},
  };
  for (const auto& c : cases) {
    // The bool case uses false so that a value equal to the type's default must still be written
    // with its kind.
    EXPECT_EQ(OnTheWire(c.make()).scalar_value().scalar_value_case(), c.kind) << c.label;
  }
  Value text("abc");
  EXPECT_EQ(text.GetAsString(), "abc");
  EXPECT_EQ(text.GetAsInt64(), 0);  // another kind reads as 0
  Value number(int64_t{-7});
  EXPECT_EQ(number.GetAsInt64(), -7);
  // The integer is not converted: the double reader gives 0.0 and not -7.0.
  EXPECT_EQ(number.GetAsDouble(), 0.0);
  EXPECT_EQ(Value(1.5).GetAsDouble(), 1.5);
  EXPECT_TRUE(Value(true).GetAsBool());
}

TEST(ValueTest, EmptyVectorsOfEveryTypeUseTheEmptyListForm) {
  const std::vector<std::function<Value()>> makers = {
      [] { return Value(std::vector<std::string>()); },
      [] { return Value(std::vector<char*>()); },
      [] { return Value(std::vector<int>()); },
      [] { return Value(std::vector<int64_t>()); },
      [] { return Value(std::vector<double>()); },
      [] { return Value(std::vector<bool>()); },
  };
  for (std::size_t i = 0; i < makers.size(); ++i) {
    Value value = makers[i]();
    ExpectKinds(value, {false, false, false, false, false, true});
    EXPECT_TRUE(value.GetAsVector().empty()) << i;

    const WireValue wire = OnTheWire(value);
    // On the wire an empty list is one element, the unspecified special value; GetAsVector above
    // hides that marker and reports no elements.
    ASSERT_EQ(wire.list_values().values_size(), 1) << i;
    EXPECT_EQ(wire.list_values().values(0).scalar_value_case(), WireScalar::kSpecialValue);
    EXPECT_EQ(wire.list_values().values(0).special_value(),
              voskel::entity::v1::SPECIAL_VALUE_UNSPECIFIED);
  }
}

// Each int is widened to 64 bits. If the 32 bits were extended with zeros, -1 would arrive as
// 4294967295 and the smallest int, -2147483648, as 2147483648.
TEST(ValueTest, IntVectorElementsAreSignExtended) {
  const WireValue wire = OnTheWire(Value(std::vector<int>{-1, std::numeric_limits<int>::min(), 7}));
  ASSERT_EQ(wire.list_values().values_size(), 3);
  EXPECT_EQ(wire.list_values().values(0).integer_value(), -1);
  EXPECT_EQ(wire.list_values().values(1).integer_value(), int64_t{std::numeric_limits<int>::min()});
  EXPECT_EQ(wire.list_values().values(2).integer_value(), 7);
}

TEST(ValueTest, BoolVectorKeepsItsBitsInOrder) {
  // std::vector<bool> packs its elements and hands out proxies instead of references to bool, so
  // it cannot be read through a bool pointer like other vectors.
  Value value(std::vector<bool>{true, false, true});
  const auto& elements = value.GetAsVector();
  ASSERT_EQ(elements.size(), 3u);
  EXPECT_TRUE(elements[0].GetAsBool());
  EXPECT_TRUE(elements[1].IsBool());
  EXPECT_FALSE(elements[1].GetAsBool());
  EXPECT_TRUE(elements[2].GetAsBool());

  const WireValue wire = OnTheWire(value);
  ASSERT_EQ(wire.list_values().values_size(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(wire.list_values().values(i).scalar_value_case(), WireScalar::kBooleanValue);
  }
  EXPECT_FALSE(wire.list_values().values(1).boolean_value());
}

TEST(ValueTest, GetAsVectorIsBuiltOnceAndViewsTheElements) {
  Value value(std::vector<std::string>{"a", "b"});
  const auto& first = value.GetAsVector();
  // Equal addresses show that the second call returns the same vector and does not build another.
  EXPECT_EQ(&first, &value.GetAsVector());
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1].GetAsString(), "b");
  ExpectKinds(first[1], {false, true, false, false, false, false});
}

TEST(ValueTest, ReceivedListStartingWithUnspecifiedIsEmpty) {
  WireValue wire;
  auto* values = wire.mutable_list_values()->mutable_values();
  // An unspecified first element marks the whole list as empty, so the 3 after it is not read; the
  // value still counts as a vector and not as null.
  values->Add()->set_special_value(voskel::entity::v1::SPECIAL_VALUE_UNSPECIFIED);
  values->Add()->set_integer_value(3);
  Value value(&wire);
  EXPECT_TRUE(value.IsVector());
  EXPECT_TRUE(value.GetAsVector().empty());
}

TEST(ValueTest, CopiedScalarIsIndependentOfItsSource) {
  WireValue wire;
  wire.mutable_list_values()->add_values()->set_integer_value(1);
  Value value(&wire);
  // The element in the vector views the wire message, while this copy holds a scalar of its own.
  // After the wire changes from 1 to 2, the element reads 2 and the copy still 1.
  const ScalarValue copy = value.GetAsVector()[0];
  wire.mutable_list_values()->mutable_values(0)->set_integer_value(2);
  EXPECT_EQ(value.GetAsVector()[0].GetAsInt64(), 2);
  EXPECT_EQ(copy.GetAsInt64(), 1);
}

TEST(ValueTest, ScalarElementCanBeSetOnAnotherEntity) {
  Value list(std::vector<double>{2.5});
  Entity entity;
  entity.SetRole(Role::PROPERTY);
  // The element lives in the vector kept by list, so list must stay alive while the reference is
  // used. SetValue gets it through the interface and must keep its kind, double.
  const tarnwick::entity::AbstractValue& element = list.GetAsVector()[0];
  EXPECT_EQ(entity.SetValue(element), tarnwick::SUCCESS);
  EXPECT_TRUE(entity.GetValue().IsDouble());
  EXPECT_EQ(entity.GetValue().GetAsDouble(), 2.5);
}

}  // namespace
