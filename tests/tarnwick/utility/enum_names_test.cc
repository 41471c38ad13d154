/*
 * Checks the lookups between three enums and their names, in both directions, against pairs
 * written out by hand. A table-driven helper covers the valid pairs, and a second helper turns the
 * exception of a failed lookup into text that can be compared. Both directions report an unknown
 * input as std::out_of_range rather than by a fallback value.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tarnwick/atomic_data_type.h"
#include "tarnwick/enum_names.h"
#include "tarnwick/importance.h"
#include "tarnwick/role.h"

namespace {

using tarnwick::entity::AtomicDataType;
using tarnwick::entity::Importance;
using tarnwick::entity::Role;
using tarnwick::utility::getEnumNameFromValue;
using tarnwick::utility::getEnumValueFromName;

// The names are the C interface's contract: C callers pass them verbatim.
template <typename Enum>
void ExpectNames(const std::vector<std::pair<Enum, std::string>>& expected) {
  // Goes through the given pairs alone, so an enumerator added to the library needs a pair in the
  // test below to be covered.
  for (const auto& [value, name] : expected) {
    EXPECT_EQ(getEnumNameFromValue(value), name);
    EXPECT_EQ(getEnumValueFromName<Enum>(name), value) << name;
  }
}

TEST(EnumNamesTest, EveryValueHasItsNameBothWays) {
  ExpectNames<Role>({{Role::UNSPECIFIED, "UNSPECIFIED"},
                     {Role::RECORD_TYPE, "RECORD_TYPE"},
                     {Role::RECORD, "RECORD"},
                     {Role::PROPERTY, "PROPERTY"},
                     {Role::FILE, "FILE"}});
  ExpectNames<Importance>({{Importance::UNSPECIFIED, "UNSPECIFIED"},
                           {Importance::OBLIGATORY, "OBLIGATORY"},
                           {Importance::RECOMMENDED, "RECOMMENDED"},
                           {Importance::SUGGESTED, "SUGGESTED"},
                           {Importance::FIX, "FIX"}});
  ExpectNames<AtomicDataType>({{AtomicDataType::UNSPECIFIED, "UNSPECIFIED"},
                               {AtomicDataType::TEXT, "TEXT"},
                               {AtomicDataType::DOUBLE, "DOUBLE"},
                               {AtomicDataType::DATETIME, "DATETIME"},
                               {AtomicDataType::INTEGER, "INTEGER"},
                               {AtomicDataType::BOOLEAN, "BOOLEAN"}});
}

// A successful lookup yields "no exception", which matches none of the expected texts and so fails
// the comparison. Other exception types pass through and fail the test.
template <typename Enum>
std::string ErrorOfLookup(const std::string& name) {
  try {
    getEnumValueFromName<Enum>(name);
  } catch (const std::out_of_range& error) {
    return error.what();
  }
  return "no exception";
}

TEST(EnumNamesTest, UnknownNameThrowsOutOfRangeWithExactText) {
  // Lookup is exact: lower case "record" does not find RECORD, and the blank at the end of "TEXT "
  // is neither trimmed nor dropped from the message.
  EXPECT_EQ(ErrorOfLookup<Role>("record"), "Could not find enum value for string 'record'.");
  EXPECT_EQ(ErrorOfLookup<Importance>(""), "Could not find enum value for string ''.");
  EXPECT_EQ(ErrorOfLookup<AtomicDataType>("TEXT "),
            "Could not find enum value for string 'TEXT '.");
}

TEST(EnumNamesTest, ValueWithoutNameThrowsOutOfRange) {
  // Numbers outside the table can arrive from the server (open wire enums).
  EXPECT_THROW(getEnumNameFromValue(static_cast<Role>(5)), std::out_of_range);
  EXPECT_THROW(getEnumNameFromValue(static_cast<Importance>(-1)), std::out_of_range);
  EXPECT_THROW(getEnumNameFromValue(static_cast<AtomicDataType>(6)), std::out_of_range);
}

}  // namespace
