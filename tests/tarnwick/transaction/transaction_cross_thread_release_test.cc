// Storage shared across threads: result sets, entities and cell values
// handed to other threads and destroyed there while their transaction is
// destroyed on its own thread, through C++ objects and through C handles;
// and the process-wide arena reset while transactions execute. Run under
// ThreadSanitizer (a race on the last reference shows there) and
// AddressSanitizer (a read of freed storage).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ctarnwick.h"
#include "support/cell_kinds.h"
#include "support/entity_server.h"
#include "support/reliability.h"
#include "support/stored_record.h"
#include "tarnwick/arena.h"
#include "tarnwick/entity.h"
#include "tarnwick/result_set.h"
#include "tarnwick/result_table.h"
#include "tarnwick/transaction.h"
#include "tarnwick/value.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::transaction {
namespace {

using tarnwick::testing::EntityServer;
using tarnwick::testing::ExpectStoredRecord;
using tarnwick::testing::Scaled;

// Counts this thread in and spins until `count` threads are in (bounded:
// ten seconds), so that the threads go on at about the same moment.
void MeetAt(std::atomic<int>& arrived, int count) {
  // The counter is never set back, so each meeting needs a fresh one; the callers declare theirs
  // inside the loop.
  ++arrived;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // When the time runs out the thread simply goes on. The round then loses its close timing, but a
  // missing partner cannot hang the test.
  while (arrived.load() < count && std::chrono::steady_clock::now() < end) {
    std::this_thread::yield();
  }
}

using CrossThreadReleaseTest = tarnwick::testing::StoredRecordTest;

TEST_F(CrossThreadReleaseTest, ResultSetAndEntityDestroyedOnOtherThreadsThanTheTransaction) {
  // The number of rounds depends on the build, because sanitizer builds run much slower.
  const int rounds = Scaled(200, 100, 50);
  for (int round = 0; round < rounds; ++round) {
    // The result set holds the same record at index 0 and at index 1, so that one can be taken out
    // and the other read through the set.
    std::unique_ptr<Transaction> transaction = RetrieveTwice();
    std::unique_ptr<ResultSet> result_set = transaction->ReleaseResultSet();
    // Ownership of the entity passes to the caller. The set keeps its numbering, as the second
    // record is still read at index 1 below.
    std::unique_ptr<entity::Entity> entity(result_set->release_at(0));
    // Each thread reads its object, then all three drop theirs at about the
    // same moment, so that any of them may drop the last reference.
    std::atomic<int> started{0};
    auto wait_for_all = [&started] { MeetAt(started, 3); };
    // The lambda owns the entity and must be mutable to reset it. Everything else is captured by
    // reference, which is valid because both threads are joined before the round ends.
    std::thread entity_thread([&, owned = std::move(entity)]() mutable {
      ExpectStoredRecord(*owned, id);
      wait_for_all();
      owned.reset();
    });
    std::thread set_thread([&, owned = std::move(result_set)]() mutable {
      ExpectStoredRecord(owned->at(1), id);
      wait_for_all();
      owned.reset();
    });
    wait_for_all();
    // The main thread is the third party of the meeting and drops the transaction while the other
    // two drop the entity and the set.
    transaction.reset();
    entity_thread.join();
    set_thread.join();
  }
}

TEST_F(CrossThreadReleaseTest, CellValuesDestroyedOnAnotherThreadThanTheTransaction) {
  const int rounds = Scaled(200, 100, 50);
  for (int round = 0; round < rounds; ++round) {
    auto transaction = server.NewTransaction();
    transaction->Query("SELECT name, description FROM " + tarnwick::testing::kStoredName);
    transaction->Execute();
    auto values = std::make_unique<std::vector<entity::Value>>();
    for (const ResultTableRow& row : transaction->GetResultTable().GetRows()) {
      // The values are gathered in a vector of their own, which stays in use after the row, the
      // table and the transaction are gone.
      values->push_back(row.GetValue("description"));
    }
    ASSERT_EQ(values->size(), 1u);
    std::atomic<int> started{0};
    std::thread reader([&, owned = std::move(values)]() mutable {
      // Here the meeting comes before the read, unlike in the test above, so the value is read
      // while the transaction is being destroyed. It must therefore keep its text alive by itself.
      MeetAt(started, 2);
      EXPECT_EQ((*owned)[0].GetAsString(), tarnwick::testing::kStoredDescription);
      owned.reset();
    });
    MeetAt(started, 2);
    transaction.reset();
    reader.join();
  }
}

// Values of every kind of cell, read and destroyed on another thread while
// the transaction is destroyed on its own.
TEST_F(CrossThreadReleaseTest, CellValuesOfEveryKindDestroyedOnAnotherThread) {
  // The record is inserted once; each round queries it again and gets fresh cell values.
  tarnwick::testing::InsertCellKindsRecord(server);
  const int rounds = Scaled(100, 50, 25);
  for (int round = 0; round < rounds; ++round) {
    auto row = std::make_unique<tarnwick::testing::CellKindsRow>();
    std::unique_ptr<Transaction> transaction = tarnwick::testing::QueryCellKinds(server, row.get());
    std::atomic<int> started{0};
    std::thread reader([&, owned = std::move(row)]() mutable {
      // As above, the threads meet first, so the cells are read during or after the destruction of
      // the transaction.
      MeetAt(started, 2);
      tarnwick::testing::ExpectCellKindsRow(*owned);
      owned.reset();
    });
    MeetAt(started, 2);
    transaction.reset();
    reader.join();
  }
}

TEST_F(CrossThreadReleaseTest, CHandlesDeletedOnOtherThreadsThanTheTransactionHandle) {
  tarnwick_connection_connection_configuration configuration;
  tarnwick_connection_connection connection;
  ASSERT_EQ(tarnwick_connection_create_insecure_connection_configuration(
                &configuration, "127.0.0.1", server.server().port()),
            0);
  ASSERT_EQ(tarnwick_connection_create_connection(&connection, &configuration), 0);
  // The configuration is deleted before the connection is first used, so the connection must not
  // depend on it from here on.
  tarnwick_connection_delete_connection_configuration(&configuration);
  const int rounds = Scaled(100, 50, 25);
  for (int round = 0; round < rounds; ++round) {
    tarnwick_transaction_transaction transaction;
    tarnwick_transaction_result_set result_set;
    tarnwick_entity_entity entity;
    ASSERT_EQ(tarnwick_connection_connection_create_transaction(&connection, &transaction), 0);
    // Asking for the same id twice gives two entities, one to release and one to leave in the set.
    const char* ids[] = {id.c_str(), id.c_str()};
    ASSERT_EQ(tarnwick_transaction_transaction_retrieve_by_ids(&transaction, ids, 2), -3);
    ASSERT_EQ(tarnwick_transaction_transaction_execute(&transaction), 0);
    ASSERT_EQ(tarnwick_transaction_transaction_release_result_set(&transaction, &result_set), 0);
    // From here the entity handle has its own life and needs its own delete call, apart from the
    // one for the result set.
    ASSERT_EQ(tarnwick_transaction_result_set_release_at(&result_set, &entity, 0), 0);
    std::atomic<int> started{0};
    auto wait_for_all = [&started] { MeetAt(started, 3); };
    std::thread entity_thread([&] {
      char* name = nullptr;
      EXPECT_EQ(tarnwick_entity_entity_get_name(&entity, &name), 0);
      // A null name becomes an empty string, because constructing a std::string from null is
      // undefined; the comparison then fails in the ordinary way.
      EXPECT_EQ(std::string(name == nullptr ? "" : name), tarnwick::testing::kStoredName);
      // The string belongs to the caller and is released with free, which accepts null as well.
      std::free(name);
      wait_for_all();
      EXPECT_EQ(tarnwick_entity_delete_entity(&entity), 0);
    });
    std::thread set_thread([&] {
      // This handle refers to an entity the result set still owns, so it is not deleted and is not
      // used after the set is gone.
      tarnwick_entity_entity borrowed;
      char* description = nullptr;
      EXPECT_EQ(tarnwick_transaction_result_set_at(&result_set, &borrowed, 1), 0);
      EXPECT_EQ(tarnwick_entity_entity_get_description(&borrowed, &description), 0);
      EXPECT_EQ(std::string(description == nullptr ? "" : description),
                tarnwick::testing::kStoredDescription);
      std::free(description);
      wait_for_all();
      EXPECT_EQ(tarnwick_transaction_delete_result_set(&result_set), 0);
    });
    wait_for_all();
    EXPECT_EQ(tarnwick_transaction_delete_transaction(&transaction), 0);
    entity_thread.join();
    set_thread.join();
  }
  // The connection goes last, after the transactions of all rounds have been deleted.
  tarnwick_connection_delete_connection(&connection);
}

TEST_F(CrossThreadReleaseTest, ResettingTheProcessArenaWhileTransactionsExecuteChangesNothing) {
  // The transaction is a temporary and is destroyed at the end of this statement, so the set must
  // hold its storage alone from the start.
  std::unique_ptr<ResultSet> kept = RetrieveTwice()->ReleaseResultSet();
  std::unique_ptr<entity::Entity> kept_entity(kept->release_at(0));
  // This entity never belonged to a transaction, so it covers objects built by the program itself.
  entity::Entity built;
  built.SetName(std::string(100, 'b'));
  const int per_thread = Scaled(150, 60, 30);
  std::atomic<int> succeeded{0};
  std::atomic<int> running{4};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < per_thread; ++i) {
        auto transaction = server.NewTransaction();
        transaction->RetrieveById(id);
        // The order of the conditions matters: the wait needs a started execution, and at(0) needs
        // the result of a successful one.
        if (transaction->ExecuteAsynchronously() == StatusCode::EXECUTING &&
            transaction->WaitForIt().GetCode() == StatusCode::SUCCESS &&
            transaction->GetResultSet().at(0).GetDescription() ==
                tarnwick::testing::kStoredDescription) {
          ++succeeded;
        }
      }
      // The last worker to count itself out ends the reset loop below.
      --running;
    });
  }
  int resets = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (running.load() > 0 && std::chrono::steady_clock::now() < end) {
    // What the program itself puts on the process arena is what a reset
    // frees; the library's objects are elsewhere.
    auto* own =
        google::protobuf::Arena::CreateMessage<voskel::entity::v1::Entity>(utility::get_arena());
    own->set_name(std::string(100, 'o'));
    // The reset frees the message just made, so the pointer is dead from here on; the next pass
    // makes a new one.
    utility::reset_arena();
    ++resets;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  // Without a single reset the remaining checks would pass and prove nothing.
  EXPECT_GT(resets, 0);
  EXPECT_EQ(succeeded.load(), 4 * per_thread);
  // The objects made before the resets must read as they did at first.
  ExpectStoredRecord(*kept_entity, id);
  ExpectStoredRecord(kept->at(1), id);
  EXPECT_EQ(built.GetName(), std::string(100, 'b'));
}

}  // namespace
}  // namespace tarnwick::transaction
