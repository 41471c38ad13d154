/*
 * Checks how a DataType answers queries for each kind it can hold: atomic, reference, list of
 * either, or undefined. A table pairs a factory for each kind with the expected answer of every
 * query, and one test runs all queries against all rows. The remaining tests cover what a table
 * cannot show: that sub-views keep their identity while reading the wire message live, and what a
 * move leaves behind.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tarnwick/data_type.h"
#include "tarnwick/entity.h"
#include "voskel/entity/v1/main.pb.h"

namespace {

using tarnwick::entity::AtomicDataType;
using tarnwick::entity::DataType;

struct DataTypeCase {
  const char* label;
  // Called by the test, so the object is built there and not during static initialisation of the
  // table.
  std::function<DataType()> make;
  // Exactly one of the four is true in each row; a list is neither atomic nor a reference,
  // whatever its elements are.
  bool is_undefined, is_atomic, is_reference, is_list;
  AtomicDataType as_atomic;
  // Empty unless the type itself is a reference; the element name of a list is expected in
  // list_reference_name instead.
  const char* reference_name;
  bool list_of_atomic, list_of_reference;
  AtomicDataType list_atomic;
  const char* list_reference_name;
  const char* json;
};

// The bool passed to the constructor chooses between a single type and a list of it. The last row
// views a null wire message, which counts as undefined and prints as an empty object.
const DataTypeCase kCases[] = {
    {"atomic", [] { return DataType(AtomicDataType::DOUBLE, false); }, false, true, false, false,
     AtomicDataType::DOUBLE, "", false, false, AtomicDataType::UNSPECIFIED, "",
     "{\n \"atomicDataType\": \"ATOMIC_DATA_TYPE_DOUBLE\"\n}\n"},
    {"reference", [] { return DataType("Person", false); }, false, false, true, false,
     AtomicDataType::UNSPECIFIED, "Person", false, false, AtomicDataType::UNSPECIFIED, "",
     "{\n \"referenceDataType\": {\n  \"name\": \"Person\"\n }\n}\n"},
    {"list of atomic", [] { return DataType(AtomicDataType::INTEGER, true); }, false, false, false,
     true, AtomicDataType::UNSPECIFIED, "", true, false, AtomicDataType::INTEGER, "",
     "{\n \"listDataType\": {\n  \"atomicDataType\": \"ATOMIC_DATA_TYPE_INTEGER\"\n }\n}\n"},
    {"list of reference", [] { return DataType("Person", true); }, false, false, false, true,
     AtomicDataType::UNSPECIFIED, "", false, true, AtomicDataType::UNSPECIFIED, "Person",
     "{\n \"listDataType\": {\n  \"referenceDataType\": {\n   \"name\": \"Person\"\n  }\n }\n}\n"},
    {"undefined", [] { return DataType(static_cast<voskel::entity::v1::DataType*>(nullptr)); },
     true, false, false, false, AtomicDataType::UNSPECIFIED, "", false, false,
     AtomicDataType::UNSPECIFIED, "", "{}\n"},
};

// Queries that do not fit the kind are made as well: an atomic type asked for its reference gives
// an empty name, and an undefined one can still be followed through GetAsList to its element type.
TEST(DataTypeTest, QueriesAnswerForEveryKind) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    const DataType data_type = c.make();
    EXPECT_EQ(data_type.IsUndefined(), c.is_undefined);
    EXPECT_EQ(data_type.IsAtomic(), c.is_atomic);
    EXPECT_EQ(data_type.IsReference(), c.is_reference);
    EXPECT_EQ(data_type.IsList(), c.is_list);
    EXPECT_EQ(data_type.GetAsAtomic(), c.as_atomic);
    EXPECT_EQ(data_type.GetAsReference().GetName(), c.reference_name);
    EXPECT_EQ(data_type.GetAsList().IsListOfAtomic(), c.list_of_atomic);
    EXPECT_EQ(data_type.GetAsList().IsListOfReference(), c.list_of_reference);
    EXPECT_EQ(data_type.GetAsList().GetAtomicDataType(), c.list_atomic);
    EXPECT_EQ(data_type.GetAsList().GetReferenceDataType().GetName(), c.list_reference_name);
    EXPECT_EQ(data_type.ToString(), c.json);
  }
}

TEST(DataTypeTest, SubViewsAreCachedAndReadTheWireLive) {
  // Declared before data_type, which reads through the pointer and so must not outlive it.
  voskel::entity::v1::DataType wire;
  wire.mutable_list_data_type()->mutable_reference_data_type()->set_name("Person");
  DataType data_type(&wire);
  const auto& list = data_type.GetAsList();
  EXPECT_EQ(&list, &data_type.GetAsList());
  const auto& reference = list.GetReferenceDataType();
  EXPECT_EQ(&reference, &list.GetReferenceDataType());

  // Changed after both views were fetched: the reference held from before must show the new name
  // without being fetched again.
  wire.mutable_list_data_type()->mutable_reference_data_type()->set_name("Animal");
  EXPECT_EQ(reference.GetName(), "Animal");
}

// The target changes its kind from atomic to reference, so the move has to replace the old content
// and not merge with it.
TEST(DataTypeTest, MoveAssignmentLeavesTheSourceUndefined) {
  DataType target(AtomicDataType::TEXT, false);
  DataType source("Person", false);
  target = std::move(source);
  EXPECT_TRUE(source.IsUndefined());  // NOLINT(bugprone-use-after-move): documented state
  EXPECT_EQ(target.GetAsReference().GetName(), "Person");
}

}  // namespace
