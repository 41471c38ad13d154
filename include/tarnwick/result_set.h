#ifndef TARNWICK_RESULT_SET_H_
#define TARNWICK_RESULT_SET_H_

#include <cstddef>
#include <memory>
#include <vector>

#include "tarnwick/entity.h"
#include "tarnwick/export.h"

namespace tarnwick::transaction {

// An indexed collection of entities, the outcome of a transaction.
//
// Index errors throw std::out_of_range. Reading a slot whose entity has been
// handed out by release_at throws std::logic_error. Not synchronised: any
// number of readers, or one thread calling release_at.
class TARNWICK_EXPORT ResultSet {
 public:
  class iterator;

  virtual ~ResultSet() = default;

  // The number of slots, released slots included.
  virtual std::size_t size() const = 0;
  virtual const entity::Entity& at(int index) const = 0;
  // Stays owned by the set; null for a released slot.
  virtual entity::Entity* mutable_at(int index) const = 0;
  // Hands the entity to the caller, who owns it from now on, and leaves the
  // slot empty (null); the size does not change.
  virtual entity::Entity* release_at(int index) = 0;

  iterator begin() const;
  iterator end() const;

  // Visits the slots in index order; dereferencing reads through at().
  class iterator {
   public:
    iterator(const ResultSet* result_set, int index)
        : current_index(index), result_set(result_set) {}

    const entity::Entity& operator*() const { return result_set->at(current_index); }
    iterator& operator++() {
      ++current_index;
      return *this;
    }
    iterator operator++(int) {
      iterator previous = *this;
      ++current_index;
      return previous;
    }
    // Compares the indices only.
    bool operator!=(const iterator& other) const { return current_index != other.current_index; }

   private:
    int current_index;
    const ResultSet* result_set;
  };
};

inline ResultSet::iterator ResultSet::begin() const { return iterator(this, 0); }
inline ResultSet::iterator ResultSet::end() const {
  return iterator(this, static_cast<int>(size()));
}

// A result set that owns its entities (not the wire messages they view).
class TARNWICK_EXPORT AbstractMultiResultSet : public ResultSet {
 public:
  ~AbstractMultiResultSet() override;

  std::size_t size() const override;
  const entity::Entity& at(int index) const override;
  entity::Entity* mutable_at(int index) const override;
  entity::Entity* release_at(int index) override;

 protected:
  explicit AbstractMultiResultSet(std::vector<std::unique_ptr<entity::Entity>> entities);

  std::vector<std::unique_ptr<entity::Entity>> entities;
};

class TARNWICK_EXPORT MultiResultSet : public AbstractMultiResultSet {
 public:
  // Takes over the entities; the argument is left empty.
  explicit MultiResultSet(std::vector<std::unique_ptr<entity::Entity>> entities);
  ~MultiResultSet() override;
};

}  // namespace tarnwick::transaction

#endif  // TARNWICK_RESULT_SET_H_
