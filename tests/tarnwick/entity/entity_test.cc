/*
 * Checks the entity classes against the wire message beneath them: setters are called on an
 * Entity, Property or Parent, and the effect is read back through the getters, through a copy of
 * the wire message or through the JSON text. The tests pin down which role accepts which setter,
 * which objects are views or copies, and how messages pass from a server response to the entity.
 * Others compare captured log records with exact texts. The SetLocalPath tests share a fixture
 * with a real file on disk, since that setter looks at the file system.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "tarnwick/entity.h"
#include "tarnwick/logging.h"
#include "tarnwick/status_code.h"
#include "voskel/entity/v1/main.pb.h"

namespace {

using tarnwick::entity::AtomicDataType;
using tarnwick::entity::DataType;
using tarnwick::entity::Entity;
using tarnwick::entity::MessageCode;
using tarnwick::entity::Parent;
using tarnwick::entity::Property;
using tarnwick::entity::Role;
using tarnwick::entity::Value;
using tarnwick::testing::CapturedRecord;
using tarnwick::testing::LogCapture;
using tarnwick::testing::TempDir;
namespace fs = std::filesystem;

// The log channel on which the captured records are looked up; records on other channels do not
// affect the comparisons.
const std::string kChannel = "tarnwick::entity";

// Returns an independent snapshot: later changes to the entity do not show in it, so tests call
// this again after each change they want to see.
voskel::entity::v1::Entity WireOf(const Entity& entity) {
  voskel::entity::v1::Entity wire;
  entity.CopyTo(&wire);
  return wire;
}

// The code is a plain int so that numbers without a MessageCode of their own can be sent too, such
// as the 33 that is read back as UNKNOWN.
void AddMessage(google::protobuf::RepeatedPtrField<voskel::entity::v1::Message>* list, int code,
                const std::string& description) {
  auto* message = list->Add();
  message->set_code(code);
  message->set_description(description);
}

// A value or data type setter that an entity of any role but PROPERTY
// refuses with its code, leaving the entity and its wire message as they
// were.
struct RoleRefusalCase {
  // Becomes part of the test name, so it must be unique in the suite and hold only characters that
  // GoogleTest accepts there.
  std::string name;
  // Applied to a fresh entity for each role, so a case cannot depend on what an earlier call left
  // behind.
  std::function<tarnwick::StatusCode(Entity&)> set;
  tarnwick::StatusCode refusal;
};

// Found by GoogleTest through the argument type; without it a failing case would be printed as raw
// bytes.
void PrintTo(const RoleRefusalCase& c, std::ostream* out) { *out << c.name; }

class RoleRefusalTest : public ::testing::TestWithParam<RoleRefusalCase> {};

// Tries each case on four roles, among them UNSPECIFIED, the role of a new entity. The wire
// message is checked besides the getters because an empty value or data type that had been created
// there would still read as null or undefined, yet has_value or has_data_type would be true.
TEST_P(RoleRefusalTest, OnlyPropertyEntitiesTakeIt) {
  for (Role role : {Role::UNSPECIFIED, Role::RECORD_TYPE, Role::RECORD, Role::FILE}) {
    Entity entity;
    entity.SetRole(role);
    EXPECT_EQ(GetParam().set(entity), GetParam().refusal);
    EXPECT_TRUE(entity.GetValue().IsNull());
    EXPECT_TRUE(entity.GetDataType().IsUndefined());
    const auto wire = WireOf(entity);
    EXPECT_FALSE(wire.has_value());
    EXPECT_FALSE(wire.has_data_type());
  }
}

// Value setters and data type setters are refused with different codes, so each case names its
// own. The lambda at the end replaces the numbers GoogleTest would use by the case names.
INSTANTIATE_TEST_SUITE_P(
    Setters, RoleRefusalTest,
    ::testing::Values(
        RoleRefusalCase{"IntegerValue", [](Entity& e) { return e.SetValue(5); },
                        tarnwick::ENTITY_CANNOT_HAVE_A_VALUE},
        RoleRefusalCase{"DoubleValue", [](Entity& e) { return e.SetValue(1.5); },
                        tarnwick::ENTITY_CANNOT_HAVE_A_VALUE},
        RoleRefusalCase{"TextValue", [](Entity& e) { return e.SetValue("text"); },
                        tarnwick::ENTITY_CANNOT_HAVE_A_VALUE},
        RoleRefusalCase{"ReferenceDataType",
                        [](Entity& e) { return e.SetDataType("Person", false); },
                        tarnwick::ENTITY_CANNOT_HAVE_A_DATA_TYPE},
        RoleRefusalCase{"AtomicDataType",
                        [](Entity& e) { return e.SetDataType(AtomicDataType::TEXT, false); },
                        tarnwick::ENTITY_CANNOT_HAVE_A_DATA_TYPE},
        RoleRefusalCase{"AtomicListDataType",
                        [](Entity& e) { return e.SetDataType(AtomicDataType::TEXT, true); },
                        tarnwick::ENTITY_CANNOT_HAVE_A_DATA_TYPE}),
    [](const auto& info) { return info.param.name; });

// The same entity refuses a value, is given the PROPERTY role and then accepts it, so neither the
// refusal nor the role at construction may be remembered.
TEST(EntityTest, TheRoleIsLookedAtOnEachCall) {
  Entity entity;
  EXPECT_EQ(entity.GetRole(), Role::UNSPECIFIED);
  EXPECT_EQ(entity.SetValue(5), tarnwick::ENTITY_CANNOT_HAVE_A_VALUE);
  entity.SetRole(Role::PROPERTY);
  EXPECT_EQ(entity.SetValue(5), tarnwick::SUCCESS);
  EXPECT_EQ(entity.GetValue().GetAsInt64(), 5);
  EXPECT_EQ(entity.SetDataType("Person", false), tarnwick::SUCCESS);
  EXPECT_EQ(entity.GetDataType().GetAsReference().GetName(), "Person");
  EXPECT_EQ(WireOf(entity).value().scalar_value().integer_value(), 5);
}

// A Property stands for a property by its type and has no role to set first, so the calls an
// Entity may refuse succeed on a new one.
TEST(EntityTest, PropertySettersNeverCheckARole) {
  Property property;
  EXPECT_EQ(property.SetDataType("Person", false), tarnwick::SUCCESS);
  EXPECT_EQ(property.GetDataType().GetAsReference().GetName(), "Person");
  EXPECT_EQ(property.SetValue(std::vector<int64_t>{1, 2}), tarnwick::SUCCESS);
  EXPECT_EQ(property.GetValue().GetAsVector().size(), 2u);
}

TEST(EntityTest, SettersKeepTheBorrowedMemberObjectsAndClearWithEmptyViews) {
  Entity entity;
  entity.SetRole(Role::PROPERTY);
  // Borrowed before any value or data type is set. Both pointers must survive filling and
  // clearing, so setters have to update these member objects in place and not replace them.
  const Value* value = &entity.GetValue();
  const DataType* data_type = &entity.GetDataType();

  ASSERT_EQ(entity.SetValue(std::vector<std::string>{"x"}), tarnwick::SUCCESS);
  ASSERT_EQ(entity.SetDataType(AtomicDataType::TEXT, true), tarnwick::SUCCESS);
  EXPECT_EQ(&entity.GetValue(), value);
  EXPECT_EQ(value->GetAsVector().at(0).GetAsString(), "x");
  EXPECT_EQ(&entity.GetDataType(), data_type);
  EXPECT_EQ(data_type->GetAsList().GetAtomicDataType(), AtomicDataType::TEXT);

  // A Value or DataType over a null wire message means "nothing": setting it succeeds and removes
  // the field from the wire message, where an empty field would still count as present.
  EXPECT_EQ(entity.SetValue(Value(static_cast<voskel::entity::v1::Value*>(nullptr))),
            tarnwick::SUCCESS);
  EXPECT_EQ(entity.SetDataType(DataType(static_cast<voskel::entity::v1::DataType*>(nullptr))),
            tarnwick::SUCCESS);
  EXPECT_TRUE(value->IsNull());
  EXPECT_TRUE(data_type->IsUndefined());
  const auto wire = WireOf(entity);
  EXPECT_FALSE(wire.has_value());
  EXPECT_FALSE(wire.has_data_type());
}

// The originals are changed after appending, and the entity must keep the old state: "length" with
// 1.5 and not "changed" with 2.5.
TEST(EntityTest, AppendingCopiesTheArgument) {
  Entity entity;
  Property property;
  property.SetName("length");
  property.SetValue(1.5);
  Parent parent;
  parent.SetName("Experiment");

  entity.AppendProperty(property);
  entity.AppendParent(parent);
  property.SetName("changed");
  property.SetValue(2.5);
  parent.SetName("changed");

  ASSERT_EQ(entity.GetProperties().size(), 1);
  EXPECT_EQ(entity.GetProperties().mutable_at(0)->GetName(), "length");
  EXPECT_EQ(entity.GetProperties().mutable_at(0)->GetValue().GetAsDouble(), 1.5);
  ASSERT_EQ(entity.GetParents().size(), 1);
  EXPECT_EQ(entity.GetParents().mutable_at(0)->GetName(), "Experiment");
}

// A moved-from Property or Parent may still be appended. It adds an element without content, so
// the size grows to 1 and the name reads as empty; nothing is skipped or refused.
TEST(EntityTest, AppendingAMovedFromObjectAppendsAnEmptyElement) {
  Entity entity;
  Property property;
  property.SetName("p");
  Property taken(std::move(property));
  Parent parent;
  Parent parent_taken(std::move(parent));

  entity.AppendProperty(property);  // NOLINT(bugprone-use-after-move): documented behaviour
  entity.AppendParent(parent);      // NOLINT(bugprone-use-after-move)

  EXPECT_EQ(taken.GetName(), "p");
  ASSERT_EQ(entity.GetProperties().size(), 1);
  EXPECT_EQ(entity.GetProperties().mutable_at(0)->GetName(), "");
  EXPECT_EQ(entity.GetParents().size(), 1);
}

TEST(EntityTest, ChangesThroughABorrowedPropertyReachTheWireMessage) {
  Entity entity;
  entity.SetRole(Role::RECORD);
  Property property;
  property.SetName("date");
  entity.AppendProperty(property);

  // Points at the element inside the entity, not at the `property` appended above, which was
  // copied. Setters called through it need no write-back step.
  Property* borrowed = entity.GetProperties().mutable_at(0);
  EXPECT_EQ(borrowed->SetValue("2024"), tarnwick::SUCCESS);
  borrowed->SetImportance(tarnwick::entity::Importance::OBLIGATORY);

  EXPECT_EQ(WireOf(entity).properties(0).value().scalar_value().string_value(), "2024");
  // The text is compared whole, so it fixes the order of the fields, the indent of one space per
  // level, enum values written by name, and the final newline.
  EXPECT_EQ(entity.ToString(),
            "{\n"
            " \"role\": \"ENTITY_ROLE_RECORD\",\n"
            " \"properties\": [\n"
            "  {\n"
            "   \"name\": \"date\",\n"
            "   \"value\": {\n"
            "    \"scalarValue\": {\n"
            "     \"stringValue\": \"2024\"\n"
            "    }\n"
            "   },\n"
            "   \"importance\": \"IMPORTANCE_OBLIGATORY\"\n"
            "  }\n"
            " ]\n"
            "}\n");
}

TEST(EntityTest, ToStringPrintsTheWireEntityOnly) {
  voskel::entity::v1::EntityResponse response;
  // Gives the entity an error message, which must not turn up in the printed text below.
  AddMessage(response.mutable_errors(), 2, "Entity does not exist.");
  Entity entity(&response);
  entity.SetName("Experiment");
  entity.SetDescription("A test");
  entity.SetRole(Role::RECORD_TYPE);
  Parent parent;
  parent.SetId("101");
  entity.AppendParent(parent);

  EXPECT_EQ(entity.ToString(),
            "{\n"
            " \"name\": \"Experiment\",\n"
            " \"description\": \"A test\",\n"
            " \"role\": \"ENTITY_ROLE_RECORD_TYPE\",\n"
            " \"parents\": [\n"
            "  {\n"
            "   \"id\": \"101\"\n"
            "  }\n"
            " ]\n"
            "}\n");
  // Fields that were never set are left out, so a new entity prints as an empty object.
  EXPECT_EQ(Entity().ToString(), "{}\n");
}

TEST(EntityTest, EntityFromEntityResponseViewsItAndTakesItsMessages) {
  voskel::entity::v1::EntityResponse response;
  response.mutable_entity()->set_id("42");
  response.mutable_entity()->set_role(voskel::entity::v1::ENTITY_ROLE_FILE);
  response.mutable_entity()->mutable_file_descriptor()->set_path("/data/a.txt");
  response.mutable_entity()->add_properties()->set_name("p");
  AddMessage(response.mutable_errors(), 2, "Entity does not exist.");
  AddMessage(response.mutable_warnings(), 33, "Strange.");
  AddMessage(response.mutable_infos(), 4, "Deleted.");
  AddMessage(response.mutable_infos(), 59, "Integrity.");

  // Construction changes its argument: the messages are taken out of the response, whose three
  // lists are empty afterwards, while the wire entity stays there and is viewed in place. The
  // response must therefore outlive the entity.
  Entity entity(&response);

  EXPECT_EQ(entity.GetId(), "42");
  EXPECT_EQ(entity.GetRole(), Role::FILE);
  EXPECT_EQ(entity.GetProperties().mutable_at(0)->GetName(), "p");
  ASSERT_EQ(entity.GetErrors().size(), 1);
  EXPECT_EQ(entity.GetErrors().mutable_at(0)->GetCode(), MessageCode::ENTITY_DOES_NOT_EXIST);
  EXPECT_EQ(entity.GetErrors().mutable_at(0)->GetDescription(), "Entity does not exist.");
  ASSERT_EQ(entity.GetWarnings().size(), 1);
  // 33 has no code of its own here and is reported as UNKNOWN, whereas 2 and 59 are recognised.
  EXPECT_EQ(entity.GetWarnings().mutable_at(0)->GetCode(), MessageCode::UNKNOWN);
  ASSERT_EQ(entity.GetInfos().size(), 2);
  EXPECT_EQ(entity.GetInfos().mutable_at(1)->GetCode(), MessageCode::INTEGRITY_VIOLATION);
  EXPECT_EQ(response.errors_size(), 0);
  EXPECT_EQ(response.warnings_size(), 0);
  EXPECT_EQ(response.infos_size(), 0);

  // A view, not a copy.
  entity.SetName("renamed");
  EXPECT_EQ(response.entity().name(), "renamed");

  // A response without an entity gets one at construction, so the setters have something to write
  // to and the name appears in the response.
  voskel::entity::v1::EntityResponse without_entity;
  Entity empty(&without_entity);
  EXPECT_TRUE(without_entity.has_entity());
  empty.SetName("n");
  EXPECT_EQ(without_entity.entity().name(), "n");
}

// An IdResponse holds no wire entity to view, so the new entity carries only the id, the version
// and the messages; the other fields read as empty and the role as UNSPECIFIED.
TEST(EntityTest, EntityFromIdResponseCarriesIdVersionAndMessages) {
  voskel::entity::v1::IdResponse response;
  response.set_id("17");
  response.mutable_version()->set_id("v-abc");
  AddMessage(response.mutable_errors(), 12, "Obligatory property missing.");
  AddMessage(response.mutable_warnings(), 29, "Warning occured.");
  AddMessage(response.mutable_infos(), 4, "Deleted.");

  Entity entity(&response);

  EXPECT_EQ(entity.GetId(), "17");
  EXPECT_EQ(entity.GetVersionId(), "v-abc");
  EXPECT_EQ(entity.GetRole(), Role::UNSPECIFIED);
  EXPECT_EQ(entity.GetName(), "");
  EXPECT_EQ(entity.GetProperties().size(), 0);
  EXPECT_EQ(entity.GetParents().size(), 0);
  ASSERT_EQ(entity.GetErrors().size(), 1);
  EXPECT_EQ(entity.GetErrors().mutable_at(0)->GetCode(), MessageCode::OBLIGATORY_PROPERTY_MISSING);
  ASSERT_EQ(entity.GetWarnings().size(), 1);
  EXPECT_EQ(entity.GetWarnings().mutable_at(0)->GetDescription(), "Warning occured.");
  ASSERT_EQ(entity.GetInfos().size(), 1);
  EXPECT_EQ(response.errors_size(), 0);
  EXPECT_EQ(response.warnings_size(), 0);
  EXPECT_EQ(response.infos_size(), 0);
  // The version's content has been taken over, not copied: the field is still present in the
  // response, but its id is now empty.
  EXPECT_TRUE(response.has_version());
  EXPECT_EQ(response.version().id(), "");

  // Without a version in the response the entity still gets an empty one.
  voskel::entity::v1::IdResponse bare;
  bare.set_id("18");
  Entity from_bare(&bare);
  // has_version is asked as well, because an absent version and an empty one both give an empty
  // id.
  EXPECT_TRUE(WireOf(from_bare).has_version());
  EXPECT_EQ(from_bare.GetVersionId(), "");
}

TEST(EntityTest, CopyToLeavesOutMessagesAndLocalPath) {
  voskel::entity::v1::IdResponse response;
  response.set_id("5");
  AddMessage(response.mutable_errors(), 2, "gone");
  Entity entity(&response);

  voskel::entity::v1::Entity target;
  // Set beforehand to show that CopyTo replaces the target as a whole: the entity has no name, so
  // this one must disappear and not survive as it would in a merge.
  target.set_name("overwritten");
  entity.CopyTo(&target);
  EXPECT_EQ(target.id(), "5");
  EXPECT_EQ(target.name(), "");
  // Copying does not use up the messages; the entity still has its error afterwards.
  EXPECT_EQ(entity.GetErrors().size(), 1);
}

// No role is set here: unlike SetLocalPath, this setter does not require a FILE entity, and it
// creates the file descriptor when there is none.
TEST(EntityTest, SetFilePathCreatesTheWireFileDescriptor) {
  Entity entity;
  entity.SetFilePath("/server/side.txt");
  EXPECT_EQ(WireOf(entity).file_descriptor().path(), "/server/side.txt");
}

TEST(EntityTest, PropertyMoveIsTracedAndEmptiesTheSource) {
  // Started before the setters run, so the single record expected at the end also shows that they
  // write nothing to this channel.
  LogCapture capture;
  Property source;
  source.SetName("p");
  source.SetValue(1);
  source.SetDataType(AtomicDataType::INTEGER, false);

  Property target(std::move(source));

  EXPECT_EQ(target.GetName(), "p");
  EXPECT_EQ(target.GetValue().GetAsInt64(), 1);
  EXPECT_TRUE(source.GetValue().IsNull());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(source.GetDataType().IsUndefined());
  // Name, value and data type have all left the source, which prints like a new property.
  EXPECT_EQ(source.ToString(), "{}\n");
  // The text is compared exactly, including the two spaces before "&&".
  const std::vector<CapturedRecord> expected = {
      {tarnwick::logging::TARNWICK_LOG_LEVEL_TRACE, kChannel,
       "Property::Property(Property  &&) - Move constructor"}};
  EXPECT_EQ(capture.RecordsOn(kChannel), expected);
}

// Starts each test with a file entity and an existing file, so SetLocalPath succeeds unless the
// test changes the role or passes another path. Members are constructed before the constructor
// body runs, so `dir` is ready for writing the file.
class SetLocalPathTest : public ::testing::Test {
 protected:
  SetLocalPathTest() {
    tarnwick::testing::WriteFile(dir / "data.txt", "content");
    entity.SetRole(Role::FILE);
  }

  TempDir dir;
  Entity entity;
};

TEST_F(SetLocalPathTest, ExistingFileIsStoredExactlyAsGiven) {
  // Relative to the current directory, so that a setter which made the path absolute before
  // storing it would be noticed.
  const fs::path relative = fs::relative(dir / "data.txt");
  ASSERT_TRUE(relative.is_relative());
  LogCapture capture;

  EXPECT_EQ(entity.SetLocalPath(relative), tarnwick::SUCCESS);

  EXPECT_EQ(entity.GetLocalPath(), relative);
  // Comparing paths goes element by element and overlooks doubled separators; the native strings
  // also have to agree character for character.
  EXPECT_EQ(entity.GetLocalPath().native(), relative.native());
  const std::vector<CapturedRecord> expected = {
      {tarnwick::logging::TARNWICK_LOG_LEVEL_TRACE, kChannel,
       "Entity::SetLocalPath(" + relative.string() + ");"}};
  EXPECT_EQ(capture.RecordsOn(kChannel), expected);
}

// Three refusals with three different codes, for a missing file, a directory and a wrong role.
// Each leaves the path that was accepted first in place and writes one warning.
TEST_F(SetLocalPathTest, RejectedPathsKeepThePreviousOneAndWarn) {
  const fs::path file = dir / "data.txt";
  ASSERT_EQ(entity.SetLocalPath(file), tarnwick::SUCCESS);
  const fs::path missing = dir / "missing.txt";
  const int warn = tarnwick::logging::TARNWICK_LOG_LEVEL_WARN;
  // Started after the accepted call, whose trace record would otherwise come first in the list.
  // The records are compared in the order of the calls.
  LogCapture capture;

  EXPECT_EQ(entity.SetLocalPath(missing), tarnwick::LOCAL_FILE_MISSING);
  EXPECT_EQ(entity.SetLocalPath(dir.path()), tarnwick::LOCAL_PATH_IS_DIRECTORY);
  // Changed last, and tried with the file that was accepted before, so that only the role can be
  // the reason for the refusal.
  entity.SetRole(Role::RECORD);
  EXPECT_EQ(entity.SetLocalPath(file), tarnwick::ENTITY_IS_NOT_A_FILE);

  EXPECT_EQ(entity.GetLocalPath(), file);
  const std::vector<CapturedRecord> expected = {
      {warn, kChannel,
       "Entity::SetLocalPath failed. This file does not exists: " + missing.string()},
      {warn, kChannel,
       "Entity::SetLocalPath failed. This file is a directory: " + dir.path().string()},
      {warn, kChannel, "Entity::SetLocalPath failed. This is not a file entity."}};
  EXPECT_EQ(capture.RecordsOn(kChannel), expected);
}

TEST_F(SetLocalPathTest, UndecidablePathThrowsFilesystemError) {
  // A name longer than any file system allows: the status cannot be read,
  // which is not the same as the file being absent.
  const fs::path too_long = dir / std::string(300, 'x');
  // The failure reaches the caller as an exception and not as LOCAL_FILE_MISSING, so callers
  // cannot rely on the status code alone. The entity's path stays empty, as it was before the
  // call.
  EXPECT_THROW(entity.SetLocalPath(too_long), fs::filesystem_error);
  EXPECT_TRUE(entity.GetLocalPath().empty());
}

}  // namespace
