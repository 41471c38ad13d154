// The setters that take a plain C++ value write the wire message in place;
// the result must be the one of setting a Value (or DataType) built from
// the same argument.

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tarnwick/entity.h"
#include "tarnwick/property.h"
#include "voskel/entity/v1/main.pb.h"

namespace {

using tarnwick::StatusCode;
using tarnwick::entity::AtomicDataType;
using tarnwick::entity::DataType;
using tarnwick::entity::Entity;
using tarnwick::entity::Property;
using tarnwick::entity::Role;
using tarnwick::entity::Value;

struct SetterCase {
  std::string name;
  // The setter under test, on a property and on a property entity.
  std::function<StatusCode(Property&)> on_property;
  std::function<StatusCode(Entity&)> on_entity;
  // The same through a Value or DataType built from the argument.
  std::function<StatusCode(Property&)> property_reference;
  std::function<StatusCode(Entity&)> entity_reference;
};

void PrintTo(const SetterCase& c, std::ostream* out) { *out << c.name; }

// `reference` is the argument as the Value constructor takes it (an int is
// widened to 64 bits first).
template <typename Argument, typename Reference = Argument>
SetterCase ValueCase(const std::string& name, Argument argument, Reference reference) {
  return {name, [argument](Property& p) { return p.SetValue(argument); },
          [argument](Entity& e) { return e.SetValue(argument); },
          [reference](Property& p) { return p.SetValue(Value(reference)); },
          [reference](Entity& e) { return e.SetValue(Value(reference)); }};
}

template <typename Argument>
SetterCase ValueCase(const std::string& name, Argument argument) {
  return ValueCase(name, argument, argument);
}

template <typename Argument>
SetterCase DataTypeCase(const std::string& name, Argument argument, bool list_type) {
  return {name, [=](Property& p) { return p.SetDataType(argument, list_type); },
          [=](Entity& e) { return e.SetDataType(argument, list_type); },
          [=](Property& p) { return p.SetDataType(DataType(argument, list_type)); },
          [=](Entity& e) { return e.SetDataType(DataType(argument, list_type)); }};
}

// A property entity with a list value and a list data type, so that every
// setter has something to replace; its wire message after `set`.
voskel::entity::v1::Entity AfterEntitySetter(const std::function<StatusCode(Entity&)>& set) {
  Entity entity;
  entity.SetRole(Role::PROPERTY);
  entity.SetValue(std::vector<int64_t>{1, 2});
  entity.SetDataType("Earlier", true);
  EXPECT_EQ(set(entity), StatusCode::SUCCESS);
  voskel::entity::v1::Entity wire;
  entity.CopyTo(&wire);
  return wire;
}

// The same for a property, seen as the only property of an entity.
voskel::entity::v1::Entity AfterPropertySetter(const std::function<StatusCode(Property&)>& set) {
  Property property;
  property.SetValue(std::vector<std::string>{"a", "b"});
  property.SetDataType(AtomicDataType::DATETIME, true);
  EXPECT_EQ(set(property), StatusCode::SUCCESS);
  Entity holder;
  holder.AppendProperty(property);
  voskel::entity::v1::Entity wire;
  holder.CopyTo(&wire);
  return wire;
}

class ScalarSetterTest : public ::testing::TestWithParam<SetterCase> {};

TEST_P(ScalarSetterTest, WritesWhatTheValueOrDataTypeWouldWrite) {
  using google::protobuf::util::MessageDifferencer;
  const SetterCase& c = GetParam();
  const auto entity = AfterEntitySetter(c.on_entity);
  const auto entity_reference = AfterEntitySetter(c.entity_reference);
  EXPECT_TRUE(MessageDifferencer::Equals(entity, entity_reference))
      << entity.DebugString() << "\nvs\n"
      << entity_reference.DebugString();
  const auto property = AfterPropertySetter(c.on_property);
  const auto property_reference = AfterPropertySetter(c.property_reference);
  EXPECT_TRUE(MessageDifferencer::Equals(property, property_reference))
      << property.DebugString() << "\nvs\n"
      << property_reference.DebugString();
}

INSTANTIATE_TEST_SUITE_P(
    Setters, ScalarSetterTest,
    ::testing::Values(ValueCase("Text", std::string("a text longer than a short string")),
                      ValueCase("EmptyText", std::string()), ValueCase("CString", "c string"),
                      ValueCase("Double", 2.5), ValueCase("Int64", int64_t{-7}),
                      ValueCase("Int", 42, int64_t{42}), ValueCase("Bool", true),
                      DataTypeCase("Atomic", AtomicDataType::TEXT, false),
                      DataTypeCase("AtomicList", AtomicDataType::INTEGER, true),
                      DataTypeCase("Reference", std::string("Experiment"), false),
                      DataTypeCase("ReferenceList", std::string("Person"), true)),
    [](const ::testing::TestParamInfo<SetterCase>& info) { return info.param.name; });

TEST(ScalarSetterTest, AValueMaySetItsOwnText) {
  const std::string text = "a text longer than a short string";
  Property property;
  property.SetValue(text);
  property.SetValue(property.GetValue().GetAsString());
  EXPECT_EQ(property.GetValue().GetAsString(), text);

  Entity entity;
  entity.SetRole(Role::PROPERTY);
  entity.SetDataType("A reference type name, long enough", false);
  entity.SetDataType(entity.GetDataType().GetAsReference().GetName(), true);
  EXPECT_EQ(entity.GetDataType().GetAsList().GetReferenceDataType().GetName(),
            "A reference type name, long enough");
}

}  // namespace
