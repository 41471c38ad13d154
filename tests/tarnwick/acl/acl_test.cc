/*
 * Checks the access-control types in memory, without a server: the enumerations against the
 * protobuf descriptors, then single rules, then whole lists. Rules and lists are built through the
 * client interface and read back through it, through CopyTo into a wire message or through
 * ToString as JSON. A list hands out pointers to its rules, and several tests hold such a pointer
 * across a replacement, a removal or a move to show that it still refers to the same rule and
 * still writes into the list.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tarnwick/acl.h"
#include "tarnwick/enum_names.h"
#include "tarnwick/permission.h"
#include "tarnwick/permission_rule.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::acl {
namespace {

namespace v1 = voskel::entity::v1;

using utility::getEnumNameFromValue;
using utility::getEnumValueFromName;

// Every enumerator of a client enumeration has the number of the wire
// enumerator whose name is the prefix followed by the client's name, and
// every wire enumerator has a client counterpart.
template <typename Enum>
void ExpectMatchesWire(const std::map<Enum, std::string>& names,
                       const google::protobuf::EnumDescriptor* wire, const std::string& prefix) {
  // Equal counts, together with the lookup of each client name below, make the match one to one. A
  // value added only to the wire enumeration fails here. The assertion ends this helper, not the
  // calling test, so the other enumerations are still checked.
  ASSERT_EQ(names.size(), static_cast<std::size_t>(wire->value_count()));
  for (const auto& [value, name] : names) {
    const google::protobuf::EnumValueDescriptor* wire_value = wire->FindValueByName(prefix + name);
    ASSERT_NE(wire_value, nullptr) << name;
    EXPECT_EQ(wire_value->number(), static_cast<int>(value)) << name;
    // Both lookups are checked with the same pair, so a name leads to its value and back again.
    EXPECT_EQ(getEnumNameFromValue(value), name);
    EXPECT_EQ(getEnumValueFromName<Enum>(name), value);
  }
}

TEST(PermissionNamesTest, EveryEnumeratorIsNamedAndNumberedLikeTheWire) {
  ExpectMatchesWire(permission_names(), v1::EntityPermission_descriptor(), "ENTITY_PERMISSION_");
  ExpectMatchesWire(acl_permission_names(), v1::EntityAclPermission_descriptor(),
                    "ENTITY_ACL_PERMISSION_");
  ExpectMatchesWire(permission_rule_capability_names(),
                    v1::EntityPermissionRuleCapability_descriptor(),
                    "ENTITY_PERMISSION_RULE_CAPABILITY_");
  EXPECT_EQ(getEnumNameFromValue(Permission::UPDATE_QUERY_TEMPLATE_DEFINITION),
            "UPDATE_QUERY_TEMPLATE_DEFINITION");
  EXPECT_EQ(getEnumValueFromName<AclPermission>("EDIT_PRIORITY_ACL"),
            AclPermission::EDIT_PRIORITY_ACL);
}

TEST(PermissionNamesTest, UnknownNamesAndNumbersAreRefused) {
  // Names must match exactly: neither another case nor the wire name with its prefix is accepted.
  EXPECT_THROW(getEnumValueFromName<Permission>("retrieve_entity"), std::out_of_range);
  EXPECT_THROW(getEnumValueFromName<Permission>("ENTITY_PERMISSION_RETRIEVE_ENTITY"),
               std::out_of_range);
  EXPECT_THROW(getEnumValueFromName<PermissionRuleCapability>(""), std::out_of_range);
  // Casting makes values that no enumerator has, one above the range and one below it.
  EXPECT_THROW(getEnumNameFromValue(static_cast<Permission>(25)), std::out_of_range);
  EXPECT_THROW(getEnumNameFromValue(static_cast<AclPermission>(-1)), std::out_of_range);
}

TEST(PermissionRuleTest, NewRuleDeniesNothingToNobody) {
  const PermissionRule rule;
  EXPECT_EQ(rule.GetRole(), "");
  EXPECT_FALSE(rule.GetGrant());
  EXPECT_FALSE(rule.GetPriority());
  EXPECT_TRUE(rule.GetPermissions().empty());
  EXPECT_TRUE(rule.GetCapabilities().empty());
  EXPECT_EQ(rule.ToString(), "{}\n");
}

TEST(PermissionRuleTest, SettersWriteTheWireFields) {
  PermissionRule rule("curator", true, {Permission::RETRIEVE_ENTITY, Permission::DELETE}, true);
  rule.AddCapability(PermissionRuleCapability::DELETE);
  v1::EntityPermissionRule wire;
  rule.CopyTo(&wire);
  EXPECT_EQ(wire.role(), "curator");
  EXPECT_TRUE(wire.grant());
  EXPECT_TRUE(wire.priority());
  // The size is asserted first because reading a repeated field beyond its end is not allowed.
  ASSERT_EQ(wire.permissions_size(), 2);
  EXPECT_EQ(wire.permissions(0), v1::ENTITY_PERMISSION_RETRIEVE_ENTITY);
  EXPECT_EQ(wire.permissions(1), v1::ENTITY_PERMISSION_DELETE);
  ASSERT_EQ(wire.capabilities_size(), 1);
  EXPECT_EQ(wire.capabilities(0), v1::ENTITY_PERMISSION_RULE_CAPABILITY_DELETE);
  EXPECT_EQ(rule.ToString(),
            "{\n"
            " \"role\": \"curator\",\n"
            " \"priority\": true,\n"
            " \"grant\": true,\n"
            " \"permissions\": [\n"
            "  \"ENTITY_PERMISSION_RETRIEVE_ENTITY\",\n"
            "  \"ENTITY_PERMISSION_DELETE\"\n"
            " ],\n"
            " \"capabilities\": [\n"
            "  \"ENTITY_PERMISSION_RULE_CAPABILITY_DELETE\"\n"
            " ]\n"
            "}\n");
}

TEST(PermissionRuleTest, AddRemoveAndSetKeepOrderAndAvoidDuplicates) {
  PermissionRule rule;
  rule.AddPermission(Permission::UPDATE_NAME);
  rule.AddPermission(Permission::RETRIEVE_ACL);
  // The second addition has no effect: the permission keeps its first place, and the list stays at
  // two entries.
  rule.AddPermission(Permission::UPDATE_NAME);
  EXPECT_EQ(rule.GetPermissions(),
            (std::vector<Permission>{Permission::UPDATE_NAME, Permission::RETRIEVE_ACL}));
  EXPECT_TRUE(rule.HasPermission(Permission::RETRIEVE_ACL));
  rule.RemovePermission(Permission::UPDATE_NAME);
  // This permission was not in the list; removing an absent one is no error and leaves the rest
  // alone.
  rule.RemovePermission(Permission::USE_AS_PARENT);
  EXPECT_EQ(rule.GetPermissions(), std::vector<Permission>{Permission::RETRIEVE_ACL});
  EXPECT_FALSE(rule.HasPermission(Permission::UPDATE_NAME));

  // Set takes the list as given, duplicates and unknown numbers included.
  const std::vector<Permission> given = {Permission::DELETE, static_cast<Permission>(99),
                                         Permission::DELETE};
  rule.SetPermissions(given);
  EXPECT_EQ(rule.GetPermissions(), given);

  // UNSPECIFIED is stored, found and removed like any other capability, although it reads like the
  // absence of one.
  rule.SetCapabilities({PermissionRuleCapability::DELETE, PermissionRuleCapability::UNSPECIFIED});
  EXPECT_TRUE(rule.HasCapability(PermissionRuleCapability::UNSPECIFIED));
  rule.RemoveCapability(PermissionRuleCapability::UNSPECIFIED);
  EXPECT_EQ(rule.GetCapabilities(),
            std::vector<PermissionRuleCapability>{PermissionRuleCapability::DELETE});
}

TEST(PermissionRuleTest, CopiesAreIndependentAndMovesTakeTheMessageAlong) {
  PermissionRule original("a", true, {Permission::RETRIEVE_FILE});
  PermissionRule copy(original);
  // A copy that shared the message would also rename the original.
  copy.SetRole("b");
  EXPECT_EQ(original.GetRole(), "a");

  PermissionRule moved(std::move(original));
  EXPECT_EQ(moved.GetRole(), "a");
  // The documented state of a moved-from rule.
  EXPECT_EQ(original.ToString(), "{}\n");
}

TEST(AclTest, NewListsAreEmptyAndOwnTheirMessage) {
  const Acl empty;
  EXPECT_EQ(empty.GetEntityId(), "");
  EXPECT_EQ(empty.GetRules().size(), 0);
  EXPECT_EQ(empty.GetPermission(), AclPermission::UNSPECIFIED);

  // The list takes ownership of a message that was filled elsewhere, and its rules become
  // reachable as rule objects.
  auto message = std::make_unique<v1::EntityACL>();
  message->set_id("17");
  message->set_permission(v1::ENTITY_ACL_PERMISSION_EDIT_ACL);
  message->add_rules()->set_role("guest");
  const Acl taken(std::move(message));
  EXPECT_EQ(taken.GetEntityId(), "17");
  EXPECT_EQ(taken.GetPermission(), AclPermission::EDIT_ACL);
  ASSERT_EQ(taken.GetRules().size(), 1);
  EXPECT_EQ(taken.GetRules().mutable_at(0)->GetRole(), "guest");

  // A null message gives an empty list. The braces matter: with parentheses this line would
  // declare a function.
  const Acl from_null{std::unique_ptr<v1::EntityACL>()};
  EXPECT_EQ(from_null.GetRules().size(), 0);
}

TEST(AclTest, AppendReplaceAndRemoveRules) {
  Acl acl("42");
  PermissionRule reader("reader", true, {Permission::RETRIEVE_ENTITY});
  acl.AppendRule(reader);
  // Appending copies the rule, so this later change must not reach the list.
  reader.SetRole("changed after appending");
  acl.AppendRule(PermissionRule("writer", true, {Permission::UPDATE_VALUE}));
  acl.AppendRule(PermissionRule("anonymous", false, {Permission::RETRIEVE_ENTITY}));
  ASSERT_EQ(acl.GetRules().size(), 3);
  EXPECT_EQ(acl.GetRules().mutable_at(0)->GetRole(), "reader");

  // These pointers are taken before the list changes and are compared with fresh ones after each
  // step.
  PermissionRule* writer = acl.GetRules().mutable_at(1);
  PermissionRule* anonymous = acl.GetRules().mutable_at(2);
  // Replacing writes into the existing rule object, so a pointer held by a caller stays valid and
  // shows the new content. The old permission is gone, not merged with the new one.
  acl.ReplaceRule(1, PermissionRule("editor", true, {Permission::UPDATE_NAME}));
  EXPECT_EQ(writer, acl.GetRules().mutable_at(1));
  EXPECT_EQ(writer->GetRole(), "editor");
  EXPECT_EQ(writer->GetPermissions(), std::vector<Permission>{Permission::UPDATE_NAME});

  // Removal shifts the later rules down, writer from 1 to 0 and anonymous from 2 to 1, while their
  // objects stay the same.
  acl.RemoveRule(0);
  ASSERT_EQ(acl.GetRules().size(), 2);
  EXPECT_EQ(acl.GetRules().mutable_at(0), writer);
  EXPECT_EQ(acl.GetRules().mutable_at(1), anonymous);

  // Changes through a rule's view are changes of the list.
  anonymous->AddPermission(Permission::RETRIEVE_FILE);
  v1::EntityACL wire;
  acl.CopyTo(&wire);
  // One permission came from the constructor and the second was added through the pointer.
  EXPECT_EQ(wire.rules(1).permissions_size(), 2);

  // A rule of the list itself may be appended and may replace another.
  acl.AppendRule(*acl.GetRules().mutable_at(0));
  // The roles are editor, anonymous, editor before this call and anonymous, anonymous, editor
  // after it.
  acl.ReplaceRule(0, *acl.GetRules().mutable_at(1));
  // The message still holds two rules from the earlier copy. CopyTo must replace them, as merging
  // would give five rather than three.
  acl.CopyTo(&wire);
  ASSERT_EQ(wire.rules_size(), 3);
  EXPECT_EQ(wire.rules(0).role(), "anonymous");
  EXPECT_EQ(wire.rules(2).role(), "editor");

  acl.ClearRules();
  EXPECT_EQ(acl.GetRules().size(), 0);
}

TEST(AclTest, BadIndicesThrowAndChangeNothing) {
  Acl acl("1");
  acl.AppendRule(PermissionRule("only", true, {}));
  // With one rule only index 0 is valid, so these lie just below the range, just past its end and
  // far beyond it.
  for (const int index : {-1, 1, 7}) {
    try {
      acl.ReplaceRule(index, PermissionRule("other", true, {}));
      // Written out instead of EXPECT_THROW because the text of the exception is checked too.
      ADD_FAILURE() << "ReplaceRule(" << index << ") did not throw";
    } catch (const std::out_of_range& error) {
      EXPECT_EQ(std::string(error.what()), "Container has size 1");
    }
    EXPECT_THROW(acl.RemoveRule(index), std::out_of_range);
  }
  ASSERT_EQ(acl.GetRules().size(), 1);
  EXPECT_EQ(acl.GetRules().mutable_at(0)->GetRole(), "only");
}

TEST(AclTest, CopiesAreDeepAndMovesKeepRuleViewsValid) {
  Acl original("5");
  original.AppendRule(PermissionRule("r", true, {Permission::RETRIEVE_ENTITY}));
  PermissionRule* view = original.GetRules().mutable_at(0);

  Acl copy(original);
  copy.GetRules().mutable_at(0)->SetRole("copy");
  EXPECT_EQ(view->GetRole(), "r");

  Acl assigned;
  assigned = copy;
  EXPECT_EQ(assigned.GetRules().mutable_at(0)->GetRole(), "copy");
  const Acl& alias = assigned;
  // Self-assignment through a reference: an assignment that cleared its target before copying
  // would lose the rule.
  assigned = alias;
  EXPECT_EQ(assigned.GetRules().size(), 1);

  std::vector<Acl> lists;
  lists.push_back(std::move(original));
  lists.emplace_back("6");
  lists.emplace_back("7");  // reallocates: the lists move
  // The pointer was taken before the list moved into the vector and again when the vector grew.
  // Acl can be copied, so a vector moves it during growth only if its move constructor is
  // noexcept; a copy would have a different rule object here.
  EXPECT_EQ(lists[0].GetRules().mutable_at(0), view);
  view->SetRole("moved");
  v1::EntityACL wire;
  lists[0].CopyTo(&wire);
  EXPECT_EQ(wire.rules(0).role(), "moved");
}

TEST(AclTest, ToStringIsTheWireJson) {
  Acl acl("42");
  // No priority is set on the rule below, and the JSON has no line for it, because fields at their
  // default are left out.
  acl.SetPermission(AclPermission::EDIT_PRIORITY_ACL);
  acl.AppendRule(PermissionRule("guest", true, {Permission::USE_AS_REFERENCE}));
  EXPECT_EQ(acl.ToString(),
            "{\n"
            " \"id\": \"42\",\n"
            " \"rules\": [\n"
            "  {\n"
            "   \"role\": \"guest\",\n"
            "   \"grant\": true,\n"
            "   \"permissions\": [\n"
            "    \"ENTITY_PERMISSION_USE_AS_REFERENCE\"\n"
            "   ]\n"
            "  }\n"
            " ],\n"
            " \"permission\": \"ENTITY_ACL_PERMISSION_EDIT_PRIORITY_ACL\"\n"
            "}\n");
  // Printed on their own, the rules stand in brackets as the text each rule gives by itself,
  // without the indentation they have inside the list.
  EXPECT_EQ(acl.GetRules().ToString(),
            "[\n"
            "{\n"
            " \"role\": \"guest\",\n"
            " \"grant\": true,\n"
            " \"permissions\": [\n"
            "  \"ENTITY_PERMISSION_USE_AS_REFERENCE\"\n"
            " ]\n"
            "}\n"
            "]\n");
}

}  // namespace
}  // namespace tarnwick::acl
