// The storage of a transaction lives as long as the last object that views
// it: the transaction, its released result set, an entity released from
// that set, the values read from its result table. Every order of
// destruction leaves the survivors readable (AddressSanitizer reports a
// read of freed memory otherwise, LeakSanitizer storage that is never
// freed).

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "support/cell_kinds.h"
#include "support/entity_server.h"
#include "support/stored_record.h"
#include "tarnwick/arena.h"
#include "tarnwick/entity.h"
#include "tarnwick/result_set.h"
#include "tarnwick/result_table.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction.h"
#include "tarnwick/value.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::transaction {
namespace {

using tarnwick::testing::EntityServer;
using tarnwick::testing::ExpectStoredRecord;

using StorageLifetimeTest = tarnwick::testing::StoredRecordTest;

// The three objects that the parameterised test destroys one by one, in the order its parameter
// gives.
enum class Holder { kTransaction, kResultSet, kEntity };

// One order of destruction. The name becomes the suffix of the generated test's name, so it has to
// be unique in the suite and use only characters gtest accepts there. The order names each holder
// once; a holder left out would stay alive to the end and its loss would go untested.
struct DestructionOrder {
  std::string name;
  std::array<Holder, 3> order;
};

class DestructionOrderTest : public StorageLifetimeTest,
                             public ::testing::WithParamInterface<DestructionOrder> {};

// Takes the transaction, its set and one entity apart, then destroys them in the given order and
// reads whatever is left after each step. For SetTransactionEntity, the first round checks the
// entity and the transaction, the second the entity alone, and the third finds nothing left to
// read.
TEST_P(DestructionOrderTest, SurvivorsStayReadable) {
  std::unique_ptr<Transaction> transaction = RetrieveTwice();
  std::unique_ptr<ResultSet> result_set = transaction->ReleaseResultSet();
  ASSERT_EQ(result_set->size(), 2u);
  // release_at hands over a raw pointer that the caller must delete, hence the unique_ptr. The set
  // is still read at index 1 afterwards, so releasing index 0 must not shift the remaining entity.
  std::unique_ptr<entity::Entity> released(result_set->release_at(0));
  ASSERT_NE(released, nullptr);

  for (const Holder holder : GetParam().order) {
    switch (holder) {
      case Holder::kTransaction:
        transaction.reset();
        break;
      case Holder::kResultSet:
        result_set.reset();
        break;
      case Holder::kEntity:
        released.reset();
        break;
    }
    // A reset pointer is null, so these checks pick out the survivors without tracking which step
    // ran.
    if (released) {
      ExpectStoredRecord(*released, id);
    }
    if (result_set) {
      ExpectStoredRecord(result_set->at(1), id);
    }
    if (transaction) {
      // Releasing the result set has already moved the transaction to SPOILED, and destroying the
      // other holders must not alter that.
      EXPECT_EQ(transaction->GetStatus().GetCode(), StatusCode::SPOILED);
    }
  }
}

// Three holders give 3 * 2 * 1 = 6 orders, all listed here. A fourth holder would need 24 and a
// longer array in DestructionOrder.
INSTANTIATE_TEST_SUITE_P(
    AllOrders, DestructionOrderTest,
    ::testing::Values(DestructionOrder{"TransactionSetEntity",
                                       {Holder::kTransaction, Holder::kResultSet, Holder::kEntity}},
                      DestructionOrder{"TransactionEntitySet",
                                       {Holder::kTransaction, Holder::kEntity, Holder::kResultSet}},
                      DestructionOrder{"SetTransactionEntity",
                                       {Holder::kResultSet, Holder::kTransaction, Holder::kEntity}},
                      DestructionOrder{"SetEntityTransaction",
                                       {Holder::kResultSet, Holder::kEntity, Holder::kTransaction}},
                      DestructionOrder{"EntityTransactionSet",
                                       {Holder::kEntity, Holder::kTransaction, Holder::kResultSet}},
                      DestructionOrder{
                          "EntitySetTransaction",
                          {Holder::kEntity, Holder::kResultSet, Holder::kTransaction}}),
    [](const ::testing::TestParamInfo<DestructionOrder>& info) { return info.param.name; });

TEST_F(StorageLifetimeTest, EntityChangedAfterItsTransactionIsGoneKeepsTheChange) {
  // The transaction is a temporary that dies at the end of this statement, so from the next line
  // on the set is what keeps the storage alive.
  std::unique_ptr<ResultSet> result_set = RetrieveTwice()->ReleaseResultSet();
  std::unique_ptr<entity::Entity> released(result_set->release_at(1));
  // Leaves the released entity as the last holder before it is changed.
  result_set.reset();
  // Growing the message allocates on the transaction's arena.
  released->SetDescription(std::string(500, 'd'));
  entity::Property added;
  added.SetName("added_after_the_transaction");
  added.SetValue(std::string(200, 'v'));
  released->AppendProperty(added);
  EXPECT_EQ(released->GetDescription(), std::string(500, 'd'));
  // The stored record brings two properties and the appended one makes three, so the new one sits
  // at index 2. The size is asserted first because the next check reads that index.
  ASSERT_EQ(released->GetProperties().size(), 3);
  EXPECT_EQ(released->GetProperties().mutable_at(2)->GetValue().GetAsString(),
            std::string(200, 'v'));
}

TEST_F(StorageLifetimeTest, InsertResultsOutliveTheirTransaction) {
  // Declared outside the block so that the set survives the transaction, which is destroyed at the
  // closing brace.
  std::unique_ptr<ResultSet> result_set;
  {
    auto transaction = server.NewTransaction();
    entity::Entity record;
    record.SetRole(entity::Role::RECORD);
    record.SetName("InsertedForItsIdResponse");
    transaction->InsertEntity(&record);
    transaction->Execute();
    result_set = transaction->ReleaseResultSet();
  }
  ASSERT_EQ(result_set->size(), 1u);
  EXPECT_FALSE(result_set->at(0).GetId().empty());
  EXPECT_FALSE(result_set->at(0).GetVersionId().empty());
  EXPECT_EQ(result_set->at(0).GetErrors().size(), 0);
}

// Copies cell values out of the table and reads them once both the table and its transaction are
// gone.
TEST_F(StorageLifetimeTest, CellValuesOutliveTheirTableAndTransaction) {
  std::vector<entity::Value> names;
  std::vector<entity::Value> descriptions;
  {
    auto transaction = server.NewTransaction();
    transaction->Query("SELECT name, description FROM " + tarnwick::testing::kStoredName);
    transaction->Execute();
    // A reference into the transaction, valid only inside this block; the values pushed into the
    // two vectors are what leaves it.
    const ResultTable& table = transaction->GetResultTable();
    ASSERT_EQ(table.size(), 1);
    for (const ResultTableRow& row : table.GetRows()) {
      names.push_back(row.GetValue("name"));
      descriptions.push_back(row.GetValue("description"));
    }
  }
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].GetAsString(), tarnwick::testing::kStoredName);
  EXPECT_EQ(descriptions[0].GetAsString(), tarnwick::testing::kStoredDescription);
  // A value moved on keeps the storage too.
  entity::Value moved(std::move(names[0]));
  // Destroys the moved-from value as well, so nothing but the moved value can be keeping the name
  // readable.
  names.clear();
  EXPECT_EQ(moved.GetAsString(), tarnwick::testing::kStoredName);
}

// Cells of every kind, whether the value copies the cell or shares the
// transaction's storage.
TEST_F(StorageLifetimeTest, CellValuesOfEveryKindOutliveTheirTransaction) {
  tarnwick::testing::InsertCellKindsRecord(server);
  tarnwick::testing::CellKindsRow row;
  std::unique_ptr<Transaction> transaction = tarnwick::testing::QueryCellKinds(server, &row);
  // The same check runs before and after the reset. If this first one fails, the values were wrong
  // from the start; if only the second fails, they depended on the transaction.
  tarnwick::testing::ExpectCellKindsRow(row);
  transaction.reset();
  tarnwick::testing::ExpectCellKindsRow(row);
}

TEST_F(StorageLifetimeTest, ListElementCopiesOutliveTheirValue) {
  std::unique_ptr<std::vector<entity::ScalarValue>> copies;
  {
    std::unique_ptr<ResultSet> result_set = RetrieveTwice()->ReleaseResultSet();
    // The list is a reference into the set's storage and ends with the block. Copying the vector
    // in the next statement gives elements that must stand on their own.
    const entity::Value& list = result_set->at(0).GetProperties().mutable_at(1)->GetValue();
    copies = std::make_unique<std::vector<entity::ScalarValue>>(list.GetAsVector());
  }
  ASSERT_EQ(copies->size(), tarnwick::testing::kStoredList.size());
  for (std::size_t i = 0; i < copies->size(); ++i) {
    EXPECT_EQ((*copies)[i].GetAsInt64(), tarnwick::testing::kStoredList[i]);
  }
}

// Places a message of the program's own on the process arena, resets that arena, and checks that a
// transaction, an entity and a value made earlier are unaffected.
TEST_F(StorageLifetimeTest, ResettingTheProcessArenaLeavesLiveObjectsAlone) {
  std::unique_ptr<Transaction> transaction = RetrieveTwice();
  entity::Entity built;
  built.SetName(std::string(100, 'b'));
  entity::Value value(std::string(100, 'v'));
  auto* own =
      google::protobuf::Arena::CreateMessage<voskel::entity::v1::Entity>(utility::get_arena());
  // This message does live on the process arena, so the pointer dangles after the reset and is not
  // used again.
  own->set_name("the program's own message");
  utility::reset_arena();
  // Shows that the reset really discarded the arena's contents; without it, the checks below could
  // pass because nothing had been freed.
  EXPECT_EQ(utility::get_arena()->SpaceUsed(), 0u);
  ExpectStoredRecord(transaction->GetResultSet().at(0), id);
  EXPECT_EQ(built.GetName(), std::string(100, 'b'));
  EXPECT_EQ(value.GetAsString(), std::string(100, 'v'));
  // The transaction keeps working after the reset.
  auto again = server.NewTransaction();
  again->RetrieveById(id);
  again->Execute();
  ExpectStoredRecord(again->GetResultSet().at(0), id);
}

}  // namespace
}  // namespace tarnwick::transaction
