/*
 * Checks the lists of wrapper objects that an Entity hands out over the elements of its protobuf
 * message, and the mapping of numeric message codes. The list tests fill an entity, keep the
 * wrapper pointers from mutable_at, remove an element and then compare pointers and contents, so
 * both the cache of wrappers and the elements they view are covered. Index errors are compared by
 * their exception text, which reports the current size of the list and not the index asked for.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "tarnwick/entity.h"
#include "tarnwick/message.h"
#include "voskel/entity/v1/main.pb.h"

namespace {

using tarnwick::entity::Entity;
using tarnwick::entity::get_message_code;
using tarnwick::entity::MessageCode;
using tarnwick::entity::Parent;
using tarnwick::entity::Property;

// Turns an expected exception into text that EXPECT_EQ can compare: a call that returns normally
// gives "no exception", and an exception of another type passes through and fails the test.
std::string OutOfRangeText(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::out_of_range& error) {
    return error.what();
  }
  return "no exception";
}

// An entity with properties "p0", "p1", "p2", whose values are 0, 1, 2.
void AddThreeProperties(Entity* entity) {
  entity->SetRole(tarnwick::entity::Role::RECORD);
  for (int i = 0; i < 3; ++i) {
    Property property;
    property.SetName("p" + std::to_string(i));
    property.SetValue(i);
    entity->AppendProperty(property);
  }
}

TEST(ListTest, MutableAtCachesOneWrapperPerIndexAndChecksTheIndex) {
  Entity entity;
  AddThreeProperties(&entity);
  const auto& properties = entity.GetProperties();

  EXPECT_EQ(properties.mutable_at(0), properties.mutable_at(0));
  EXPECT_NE(properties.mutable_at(0), properties.mutable_at(1));
  EXPECT_EQ(OutOfRangeText([&] { properties.mutable_at(3); }), "Container has size 3");
  EXPECT_EQ(OutOfRangeText([&] { properties.mutable_at(-1); }), "Container has size 3");
  EXPECT_EQ(OutOfRangeText([&] { entity.GetErrors().mutable_at(0); }), "Container has size 0");
}

TEST(ListTest, RemoveShiftsLaterWrappersDownWithoutRebuildingThem) {
  // The wire entity is a heap message here, so removed elements are really
  // freed: under AddressSanitizer any wrapper still viewing one would fault.
  auto wire = std::make_unique<voskel::entity::v1::Entity>();
  // The entity works on *wire and does not own it, so wire is declared first and is destroyed
  // last.
  Entity entity(wire.get());
  AddThreeProperties(&entity);
  const auto& properties = entity.GetProperties();
  Property* first = properties.mutable_at(0);
  Property* second = properties.mutable_at(1);
  Property* third = properties.mutable_at(2);
  ASSERT_EQ(first->GetName(), "p0");

  // The element behind first goes away here, so first is not used below; second and third must
  // move from indexes 1 and 2 to 0 and 1.
  entity.RemoveProperty(0);

  ASSERT_EQ(properties.size(), 2);
  EXPECT_EQ(properties.mutable_at(0), second);
  EXPECT_EQ(properties.mutable_at(1), third);
  EXPECT_EQ(second->GetName(), "p1");
  EXPECT_EQ(second->GetValue().GetAsInt64(), 1);
  EXPECT_EQ(third->GetName(), "p2");
  EXPECT_EQ(third->GetValue().GetAsInt64(), 2);
  EXPECT_EQ(OutOfRangeText([&] { properties.mutable_at(2); }), "Container has size 2");
  EXPECT_EQ(wire->properties_size(), 2);
  EXPECT_EQ(wire->properties(0).name(), "p1");
}

TEST(ListTest, RemoveInTheMiddleShiftsOnlyCachedLaterWrappers) {
  Entity entity;
  AddThreeProperties(&entity);
  const auto& properties = entity.GetProperties();
  Property* first = properties.mutable_at(0);
  Property* third = properties.mutable_at(2);

  // Index 1 was never asked for, so the cache has a gap there when element 1 is removed; the
  // wrapper cached for index 2 still has to move to index 1.
  entity.RemoveProperty(1);

  EXPECT_EQ(properties.mutable_at(0), first);
  EXPECT_EQ(properties.mutable_at(1), third);
  EXPECT_EQ(third->GetName(), "p2");
}

TEST(ListTest, RemoveLastLeavesEarlierWrappersUntouched) {
  Entity entity;
  AddThreeProperties(&entity);
  const auto& properties = entity.GetProperties();
  Property* first = properties.mutable_at(0);
  Property* second = properties.mutable_at(1);
  // Fills the last cache slot too, so that the removal has a cached wrapper to drop.
  properties.mutable_at(2);

  entity.RemoveProperty(2);

  EXPECT_EQ(properties.size(), 2);
  EXPECT_EQ(properties.mutable_at(0), first);
  EXPECT_EQ(properties.mutable_at(1), second);
  EXPECT_EQ(second->GetName(), "p1");
}

TEST(ListTest, RemoveWithBadIndexThrowsAndChangesNothing) {
  Entity entity;
  Parent parent;
  parent.SetName("A");
  entity.AppendParent(parent);
  Parent* cached = entity.GetParents().mutable_at(0);

  EXPECT_EQ(OutOfRangeText([&] { entity.RemoveParent(1); }), "Container has size 1");
  EXPECT_EQ(OutOfRangeText([&] { entity.RemoveParent(-1); }), "Container has size 1");
  // Index 0 is out of range as well when the list is empty.
  EXPECT_EQ(OutOfRangeText([&] { entity.RemoveProperty(0); }), "Container has size 0");

  EXPECT_EQ(entity.GetParents().size(), 1);
  EXPECT_EQ(entity.GetParents().mutable_at(0), cached);
  EXPECT_EQ(cached->GetName(), "A");
}

TEST(ListTest, ToStringOfListsPrintsJsonElementsSeparatedByCommas) {
  Entity entity;
  EXPECT_EQ(entity.GetParents().ToString(), "[]\n");

  for (const char* name : {"A", "B"}) {
    Parent parent;
    parent.SetName(name);
    entity.AppendParent(parent);
  }
  EXPECT_EQ(entity.GetParents().ToString(),
            "[\n"
            "{\n"
            " \"name\": \"A\"\n"
            "},\n"
            "{\n"
            " \"name\": \"B\"\n"
            "}\n"
            "]\n");
}

// Several cases sit where known codes meet unknown ones: 33 is a gap between 32 and 34, and 60 is
// one past 59, so a plain range check would let 33 through.
TEST(MessageCodeTest, KnownCodesMapToThemselvesOthersToUnknown) {
  const std::pair<int, MessageCode> cases[] = {
      {0, MessageCode::UNSPECIFIED},
      {1, MessageCode::UNKNOWN},
      {32, MessageCode::TRANSACTION_ROLL_BACK},
      {33, MessageCode::UNKNOWN},
      {34, MessageCode::UNKNOWN_UNIT},
      {59, MessageCode::INTEGRITY_VIOLATION},
      {60, MessageCode::UNKNOWN},
      {-1, MessageCode::UNKNOWN},
  };
  for (const auto& [code, expected] : cases) {
    EXPECT_EQ(get_message_code(code), expected) << code;
  }
}

}  // namespace
