/*
 * Checks how a MultiResultSet owns entities in numbered slots and how it answers reads by index,
 * by iterator and by release. SetOfNames builds the sets, moving a vector of entities into each.
 * Releasing an entity empties its slot but keeps the slot itself, so the size and the other
 * indices stay as they were. Later reads therefore have to tell an empty slot from an index
 * outside the set.
 */
#include "tarnwick/result_set.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tarnwick/entity.h"

namespace tarnwick::transaction {
namespace {

using entity::Entity;

std::unique_ptr<MultiResultSet> SetOfNames(const std::vector<std::string>& names) {
  std::vector<std::unique_ptr<Entity>> entities;
  for (const std::string& name : names) {
    entities.push_back(std::make_unique<Entity>());
    entities.back()->SetName(name);
  }
  auto set = std::make_unique<MultiResultSet>(std::move(entities));
  // std::move is only a cast, so an empty vector here shows that the constructor really took the
  // entities.
  EXPECT_TRUE(entities.empty());
  return set;
}

TEST(MultiResultSetTest, EmptySetHasNoSlotsAndRejectsEveryIndex) {
  MultiResultSet set(std::vector<std::unique_ptr<Entity>>{});
  EXPECT_EQ(set.size(), 0u);
  EXPECT_FALSE(set.begin() != set.end());
  int visited = 0;
  for (const Entity& entity : set) {
    static_cast<void>(entity);
    ++visited;
  }
  EXPECT_EQ(visited, 0);
  EXPECT_THROW(set.at(0), std::out_of_range);
  EXPECT_THROW(set.mutable_at(0), std::out_of_range);
  EXPECT_THROW(set.release_at(0), std::out_of_range);
}

TEST(MultiResultSetTest, IteratesSlotsInOrder) {
  const auto owned = SetOfNames({"first", "second"});
  MultiResultSet& set = *owned;
  std::vector<std::string> names;
  for (const Entity& entity : set) {
    names.push_back(entity.GetName());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"first", "second"}));

  ResultSet::iterator it = set.begin();
  // Post-increment returns the old position: previous stays on slot 0 while it moves to slot 1.
  // The ++it below then reaches 2, the end of a set of two.
  ResultSet::iterator previous = it++;
  EXPECT_EQ((*previous).GetName(), "first");
  EXPECT_EQ((*it).GetName(), "second");
  EXPECT_FALSE(++it != set.end());
}

TEST(MultiResultSetTest, IndexOutsideTheSlotsThrowsOutOfRange) {
  const auto owned = SetOfNames({"a", "b", "c"});
  MultiResultSet& set = *owned;
  // Three slots make 0 to 2 valid, so 3 is the first index past the end and -1 the nearest one
  // below.
  for (int index : {-1, 3, 100}) {
    EXPECT_THROW(set.at(index), std::out_of_range) << index;
    EXPECT_THROW(set.mutable_at(index), std::out_of_range) << index;
    EXPECT_THROW(set.release_at(index), std::out_of_range) << index;
  }
  EXPECT_EQ(&set.at(2), set.mutable_at(2));
}

TEST(MultiResultSetTest, ReleaseHandsOverTheEntityAndEmptiesTheSlot) {
  const auto owned = SetOfNames({"a", "b", "c"});
  MultiResultSet& set = *owned;
  Entity* const slot = set.mutable_at(1);
  // release_at returns a raw pointer and gives up ownership, so the unique_ptr has to take it over
  // or the entity would leak.
  std::unique_ptr<Entity> released(set.release_at(1));
  ASSERT_EQ(released.get(), slot);
  EXPECT_EQ(released->GetName(), "b");

  EXPECT_EQ(set.size(), 3u);
  EXPECT_EQ(set.mutable_at(1), nullptr);
  // The index is still valid, so releasing an empty slot again yields null and does not throw.
  EXPECT_EQ(set.release_at(1), nullptr);
  EXPECT_EQ(set.at(2).GetName(), "c");
}

TEST(MultiResultSetTest, ReadingAReleasedSlotThrowsInsteadOfDereferencingIt) {
  const auto owned = SetOfNames({"a", "b"});
  MultiResultSet& set = *owned;
  std::unique_ptr<Entity> released(set.release_at(0));
  // std::out_of_range derives from std::logic_error, so this expectation would accept either type.
  EXPECT_THROW(set.at(0), std::logic_error);
  EXPECT_THROW(*set.begin(), std::logic_error);
  // The other slots stay readable through the iterator.
  EXPECT_EQ((*++set.begin()).GetName(), "b");
}

}  // namespace
}  // namespace tarnwick::transaction
