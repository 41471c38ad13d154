#ifndef TARNWICK_TESTS_SUPPORT_STORED_RECORD_H_
#define TARNWICK_TESTS_SUPPORT_STORED_RECORD_H_

// A record whose every text is longer than the short-string buffer (so that
// reading it after its storage was freed is a read of freed heap memory,
// which AddressSanitizer reports), with a text property and a list
// property, inserted into a test server, and the checks that a copy of it
// read back is intact.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/entity_server.h"
#include "tarnwick/entity.h"
#include "tarnwick/property.h"
#include "tarnwick/transaction.h"
#include "tarnwick/value.h"

namespace tarnwick::testing {

inline const std::string kStoredName = "StoredRecordWithALongName";
inline const std::string kStoredDescription = "a description long enough to live on the heap";
inline const std::string kStoredText = "a property text long enough to live on the heap";
inline const std::vector<int64_t> kStoredList = {3, 1, 4, 1, 5};

// Inserts the record; returns its id.
inline std::string InsertStoredRecord(EntityServer& server) {
  entity::Entity record;
  record.SetRole(entity::Role::RECORD);
  record.SetName(kStoredName);
  record.SetDescription(kStoredDescription);
  entity::Property text;
  text.SetName("text_property_with_a_long_name");
  text.SetDataType(entity::AtomicDataType::TEXT, false);
  text.SetValue(kStoredText);
  record.AppendProperty(text);
  entity::Property list;
  list.SetName("list_property_with_a_long_name");
  list.SetDataType(entity::AtomicDataType::INTEGER, true);
  list.SetValue(kStoredList);
  record.AppendProperty(list);
  auto insertion = server.NewTransaction();
  insertion->InsertEntity(&record);
  insertion->Execute();
  return insertion->GetResultSet().at(0).GetId();
}

// Reads everything of a retrieved copy of the record.
inline void ExpectStoredRecord(const entity::Entity& entity, const std::string& id) {
  EXPECT_EQ(entity.GetId(), id);
  EXPECT_EQ(entity.GetName(), kStoredName);
  EXPECT_EQ(entity.GetDescription(), kStoredDescription);
  ASSERT_EQ(entity.GetProperties().size(), 2);
  const entity::Property& text = *entity.GetProperties().mutable_at(0);
  EXPECT_EQ(text.GetName(), "text_property_with_a_long_name");
  EXPECT_EQ(text.GetValue().GetAsString(), kStoredText);
  const entity::Property& list = *entity.GetProperties().mutable_at(1);
  std::vector<int64_t> elements;
  for (const entity::ScalarValue& element : list.GetValue().GetAsVector()) {
    elements.push_back(element.GetAsInt64());
  }
  EXPECT_EQ(elements, kStoredList);
  EXPECT_EQ(entity.GetErrors().size(), 0);
}

// A test server holding the record.
class StoredRecordTest : public ::testing::Test {
 protected:
  StoredRecordTest() : id(InsertStoredRecord(server)) {}

  // A transaction that retrieved the record twice.
  std::unique_ptr<transaction::Transaction> RetrieveTwice() {
    auto transaction = server.NewTransaction();
    const std::vector<std::string> ids = {id, id};
    transaction->RetrieveById(ids.begin(), ids.end());
    transaction->Execute();
    return transaction;
  }

  EntityServer server;
  const std::string id;
};

}  // namespace tarnwick::testing

#endif  // TARNWICK_TESTS_SUPPORT_STORED_RECORD_H_
