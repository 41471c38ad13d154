/*
 * Owns the entities of a result and hands them out by index. Releasing an entity leaves a null
 * slot behind, so size() and the other indices do not change. On such a slot at() throws
 * std::logic_error, while mutable_at() returns null.
 */
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tarnwick/entity.h"
#include "tarnwick/result_set.h"

namespace tarnwick::transaction {

namespace {

// `index` as a vector position; a negative one throws std::out_of_range.
std::size_t checked_index(int index) {
  // The cast below would turn -1 into the largest std::size_t; checking first lets the error name
  // the caller's index.
  if (index < 0) {
    throw std::out_of_range("Index " + std::to_string(index) + " is negative.");
  }
  return static_cast<std::size_t>(index);
}

}  // namespace

AbstractMultiResultSet::AbstractMultiResultSet(
    std::vector<std::unique_ptr<entity::Entity>> entities)
    : entities(std::move(entities)) {}

AbstractMultiResultSet::~AbstractMultiResultSet() = default;

std::size_t AbstractMultiResultSet::size() const { return entities.size(); }

const entity::Entity& AbstractMultiResultSet::at(int index) const {
  const entity::Entity* slot = mutable_at(index);
  if (slot == nullptr) {
    throw std::logic_error("The entity at index " + std::to_string(index) +
                           " has been released from the result set.");
  }
  return *slot;
}

entity::Entity* AbstractMultiResultSet::mutable_at(int index) const {
  return entities.at(checked_index(index)).get();
}

// The caller must delete the returned entity; releasing the same index again yields null.
entity::Entity* AbstractMultiResultSet::release_at(int index) {
  return entities.at(checked_index(index)).release();
}

MultiResultSet::MultiResultSet(std::vector<std::unique_ptr<entity::Entity>> entities)
    : AbstractMultiResultSet(std::move(entities)) {}

MultiResultSet::~MultiResultSet() = default;

}  // namespace tarnwick::transaction
