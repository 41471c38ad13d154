/*
 * Exercises the list wrappers over repeated protobuf fields, the mapping of integers to message
 * codes, and the reading of JSON text into wire messages. The list tests fill an Entity, fetch
 * element wrappers through mutable_at and keep their addresses, then remove an element and compare
 * the addresses again. This shows that a cached wrapper follows its element to the new index
 * instead of being rebuilt. The JSON tests cover a successful read, a round trip through the
 * printer, and malformed input that must throw.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "tarnwick/entity.h"
#include "tarnwick/message.h"
#include "tarnwick/protobuf_wrapper.h"
#include "voskel/entity/v1/main.pb.h"

namespace {

using tarnwick::entity::Entity;
using tarnwick::entity::get_message_code;
using tarnwick::entity::MessageCode;
using tarnwick::entity::Parent;
using tarnwick::entity::Property;

// Turns the outcome of a call into text, so that one EXPECT_EQ checks both that std::out_of_range
// was thrown and what it says. Another exception type passes through and fails the test; a normal
// return gives "no exception", which matches none of the expected texts.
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

  // These compare addresses, not contents: a second call for the same index must return the same
  // object.
  EXPECT_EQ(properties.mutable_at(0), properties.mutable_at(0));
  EXPECT_NE(properties.mutable_at(0), properties.mutable_at(1));
  EXPECT_EQ(OutOfRangeText([&] { properties.mutable_at(3); }), "Container has size 3");
  EXPECT_EQ(OutOfRangeText([&] { properties.mutable_at(-1); }), "Container has size 3");
  // No error was added to this entity, so even index 0 is out of range.
  EXPECT_EQ(OutOfRangeText([&] { entity.GetErrors().mutable_at(0); }), "Container has size 0");
}

TEST(ListTest, RemoveShiftsLaterWrappersDownWithoutRebuildingThem) {
  // The wire entity is a heap message here, so removed elements are really
  // freed: under AddressSanitizer any wrapper still viewing one would fault.
  auto wire = std::make_unique<voskel::entity::v1::Entity>();
  // The entity works directly on this message, which the unique_ptr owns. Because wire is declared
  // first, it is destroyed after the entity that views it.
  Entity entity(wire.get());
  AddThreeProperties(&entity);
  const auto& properties = entity.GetProperties();
  // All three wrappers must be fetched before the removal; otherwise none would be cached and the
  // address checks below would prove nothing.
  Property* first = properties.mutable_at(0);
  Property* second = properties.mutable_at(1);
  Property* third = properties.mutable_at(2);
  ASSERT_EQ(first->GetName(), "p0");

  entity.RemoveProperty(0);

  ASSERT_EQ(properties.size(), 2);
  // With index 0 gone, p1 moves from 1 to 0 and p2 from 2 to 1, each keeping its wrapper. The
  // pointer first is not used again, since its element no longer exists.
  EXPECT_EQ(properties.mutable_at(0), second);
  EXPECT_EQ(properties.mutable_at(1), third);
  EXPECT_EQ(second->GetName(), "p1");
  EXPECT_EQ(second->GetValue().GetAsInt64(), 1);
  EXPECT_EQ(third->GetName(), "p2");
  EXPECT_EQ(third->GetValue().GetAsInt64(), 2);
  // Index 2 was valid and cached before the removal, so a leftover cache slot would show up here
  // as "no exception".
  EXPECT_EQ(OutOfRangeText([&] { properties.mutable_at(2); }), "Container has size 2");
  EXPECT_EQ(wire->properties_size(), 2);
  EXPECT_EQ(wire->properties(0).name(), "p1");
}

TEST(ListTest, RemoveInTheMiddleShiftsOnlyCachedLaterWrappers) {
  Entity entity;
  AddThreeProperties(&entity);
  const auto& properties = entity.GetProperties();
  // Index 1 is deliberately not fetched, so the removed element has no wrapper and the cache has a
  // gap between 0 and 2.
  Property* first = properties.mutable_at(0);
  Property* third = properties.mutable_at(2);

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
  // The result is dropped: the call just makes the list hold a wrapper for the element about to be
  // removed.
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
  // The entity has one parent but no properties, so the index is checked against the size of the
  // list it refers to.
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
  // The comma follows the closing brace of an element when another one comes after it. The
  // comparison is exact, so a change in spacing or line ends fails too.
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

TEST(MessageCodeTest, KnownCodesMapToThemselvesOthersToUnknown) {
  // The pairs sit at the edges of the known codes: 33 is a gap between 32 and 34, 60 lies just
  // past 59, and -1 is negative. Code 1 is UNKNOWN in its own right, not through the fallback.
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

// The JSON form read back, short enumeration names at every depth expanded
// to their wire names, the wire names and numbers kept as they are.
TEST(MessageFromJsonTextTest, ReadsShortAndWireEnumerationNamesAtEveryDepth) {
  voskel::entity::v1::Entity message;
  tarnwick::utility::message_from_json_text(
      R"({"id": "7", "role": "RECORD", "properties": [{"name": "a", "importance": "OBLIGATORY"},
          {"name": "b", "importance": "IMPORTANCE_SUGGESTED",
           "data_type": {"atomicDataType": "TEXT"}}], "parents": [{"id": "3"}]})",
      &message);
  EXPECT_EQ(message.id(), "7");
  EXPECT_EQ(message.role(), voskel::entity::v1::ENTITY_ROLE_RECORD);
  // ASSERT ends the test on a wrong count, before the indexed reads below could go past the end of
  // the list.
  ASSERT_EQ(message.properties_size(), 2);
  EXPECT_EQ(message.properties(0).importance(), voskel::entity::v1::IMPORTANCE_OBLIGATORY);
  EXPECT_EQ(message.properties(1).importance(), voskel::entity::v1::IMPORTANCE_SUGGESTED);
  EXPECT_EQ(message.properties(1).data_type().atomic_data_type(),
            voskel::entity::v1::ATOMIC_DATA_TYPE_TEXT);
  ASSERT_EQ(message.parents_size(), 1);
  EXPECT_EQ(message.parents(0).id(), "3");

  // What message_to_json_text prints reads back to the same message.
  voskel::entity::v1::Entity copy;
  tarnwick::utility::message_from_json_text(tarnwick::utility::message_to_json_text(message),
                                            &copy);
  // Comparing the serialized bytes also covers fields that the expectations above do not name.
  EXPECT_EQ(copy.SerializeAsString(), message.SerializeAsString());
}

struct MalformedJsonCase {
  const char* text;
  // Text that must occur somewhere in the exception's message. An empty string is found in any
  // message, so such a case checks just the exception type.
  const char* message_part;
};

class MessageFromJsonTextErrorTest : public ::testing::TestWithParam<MalformedJsonCase> {};

TEST_P(MessageFromJsonTextErrorTest, ThrowsInvalidArgumentWithTheParsersMessage) {
  voskel::entity::v1::Entity message;
  try {
    tarnwick::utility::message_from_json_text(GetParam().text, &message);
    // Reached when the parser accepts the text; without it, a missing exception would let the test
    // pass.
    ADD_FAILURE() << "no exception for " << GetParam().text;
  } catch (const std::invalid_argument& error) {
    EXPECT_NE(std::string(error.what()).find(GetParam().message_part), std::string::npos)
        << error.what();
  }
}

// The cases are a truncated object, an unknown enumeration name, an unknown field, and an array
// where the message needs an object.
INSTANTIATE_TEST_SUITE_P(
    Texts, MessageFromJsonTextErrorTest,
    ::testing::Values(MalformedJsonCase{"{\"id\": ", ""},
                      // A name that is neither short nor wire form stays for the parser.
                      MalformedJsonCase{R"({"role": "NO_SUCH_ROLE"})", "NO_SUCH_ROLE"},
                      MalformedJsonCase{R"({"no_such_field": 1})", "no_such_field"},
                      MalformedJsonCase{"[]", ""}));

}  // namespace
