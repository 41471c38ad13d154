#ifndef TARNWICK_TRANSACTION_RESULT_TABLE_IMPL_H_
#define TARNWICK_TRANSACTION_RESULT_TABLE_IMPL_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/arena.h"
#include "tarnwick/entity/value_access.h"
#include "tarnwick/protobuf_wrapper.h"
#include "tarnwick/result_table.h"
#include "tarnwick/value.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::transaction {

// A view of one wire column.
class ResultTableColumnImpl
    : public utility::ScalarProtoMessageWrapper<voskel::entity::v1::SelectQueryColumn> {
 public:
  ~ResultTableColumnImpl() override;

  const std::string& GetName() const { return wrapped->name(); }

 private:
  friend class ResultTableImpl;
  friend class ResultTableColumn;
  explicit ResultTableColumnImpl(voskel::entity::v1::SelectQueryColumn* column);
};

class ResultTableImpl;

// The positions of a header's columns by name, built once: an
// open-addressing hash table keyed by a name's length and its first and last
// four bytes, which for names of up to eight bytes are the whole name, so
// that a lookup costs a few instructions whatever the names; longer names
// with equal keys are told apart by comparing the bytes in between. The
// header must outlive the index and keep its columns.
class ColumnIndex {
 public:
  explicit ColumnIndex(const voskel::entity::v1::SelectQueryHeader& header);

  // The position of the first column named exactly `name`, or -1.
  int Find(std::string_view name) const {
    const Key key = KeyOf(name);
    for (std::size_t slot = Hash(key) & mask;; slot = (slot + 1) & mask) {
      const int position = slots[slot];
      if (position < 0) {
        return -1;
      }
      const Entry& entry = entries[static_cast<std::size_t>(position)];
      if (entry.key.size == key.size && entry.key.head == key.head && entry.key.tail == key.tail &&
          (key.size <= 8 || SameMiddle(entry.name->data(), name.data(), key.size))) {
        return position;
      }
    }
  }

 private:
  struct Key {
    std::size_t size;
    std::uint32_t head;
    std::uint32_t tail;
  };
  struct Entry {
    Key key;
    const std::string* name;
  };

  // A name of under four bytes is all in `head`.
  static Key KeyOf(std::string_view name) {
    Key key{name.size(), 0, 0};
    if (key.size >= 4) {
      std::memcpy(&key.head, name.data(), 4);
      std::memcpy(&key.tail, name.data() + key.size - 4, 4);
    } else {
      for (const char c : name) {
        key.head = (key.head << 8) | static_cast<unsigned char>(c);
      }
    }
    return key;
  }
  // Whether two names of `size` (more than eight) bytes and equal keys are
  // equal: a name of up to 16 bytes is covered by its first and its last
  // eight bytes, compared without a call.
  static bool SameMiddle(const char* a, const char* b, std::size_t size) {
    if (size <= 16) {
      std::uint64_t a_words[2];
      std::uint64_t b_words[2];
      std::memcpy(&a_words[0], a, 8);
      std::memcpy(&a_words[1], a + size - 8, 8);
      std::memcpy(&b_words[0], b, 8);
      std::memcpy(&b_words[1], b + size - 8, 8);
      return a_words[0] == b_words[0] && a_words[1] == b_words[1];
    }
    return std::memcmp(a + 4, b + 4, size - 8) == 0;
  }
  static std::size_t Hash(const Key& key) {
    const std::uint64_t bits = key.size ^ ((static_cast<std::uint64_t>(key.head) << 32) | key.tail);
    return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ULL) >> 32);
  }

  // Column positions by slot, -1 for an empty slot; at most half full.
  std::vector<int> slots;
  std::size_t mask = 0;
  // The key and name of each column, by position.
  std::vector<Entry> entries;
};

// A view of one wire row; reads the column index of its table, which owns
// the row.
class ResultTableRowImpl {
 public:
  // Views `row`, a data row of the table's result.
  ResultTableRowImpl(const ResultTableImpl* table, voskel::entity::v1::SelectQueryRow* row);

  // The index of the first header column named exactly `name`, or -1.
  int GetColumnIndex(std::string_view name) const;
  // The cell under the first column named exactly `column_name`; null when
  // there is no such column or the row has no cell for it.
  inline voskel::entity::v1::Value* FindCell(std::string_view column_name) const;
  // The cell under header column `column_index`; null when the row has no
  // cell there. Throws std::out_of_range for an index outside the header.
  voskel::entity::v1::Value* CellAt(int column_index) const;
  // See ResultTableRow::GetValue.
  entity::Value GetValue(std::string_view column_name) const;
  // See ResultTableRow::GetValueAt.
  entity::Value GetValueAt(int column_index) const;

  const ResultTableImpl* table;
  voskel::entity::v1::SelectQueryRow* row;
};

// The implementation of a result table: a view of the wire result (kept
// alive by a share of its arena, when there is one) with one column object
// per header column, one row object per data row, and the index of the
// columns by name, built once.
class ResultTableImpl
    : public utility::ScalarProtoMessageWrapper<voskel::entity::v1::SelectQueryResult> {
 public:
  ~ResultTableImpl() override;

  // The implementation of `table`.
  static const ResultTableImpl& Of(const ResultTable& table) { return *table.impl; }

  const voskel::entity::v1::SelectQueryResult& GetResult() const { return *wrapped; }
  // The index of the first header column named exactly `name`, or -1.
  int GetColumnIndex(std::string_view name) const { return column_index.Find(name); }
  // A value reading `cell`, a cell of the result (null: no cell), that stays
  // valid without the table: a copy of a small scalar cell, otherwise a view
  // sharing the result's arena.
  entity::Value ReadCell(voskel::entity::v1::Value* cell) const {
    return entity::ValueAccess::ReadCell(cell, storage);
  }

  std::vector<ResultTableColumn> columns;
  std::vector<ResultTableRow> rows;

 private:
  friend class ResultTable;
  friend std::unique_ptr<ResultTable> ProcessSelectResponse(
      voskel::entity::v1::SelectQueryResult* result, utility::SharedArena storage);

  ResultTableImpl(voskel::entity::v1::SelectQueryResult* result, utility::SharedArena storage);
  static std::unique_ptr<ResultTable> create(voskel::entity::v1::SelectQueryResult* result,
                                             utility::SharedArena storage);

  ColumnIndex column_index;
};

// A row may have fewer cells than the header has columns; such a column reads
// as null rather than touching a cell outside the row.
inline voskel::entity::v1::Value* ResultTableRowImpl::FindCell(std::string_view column_name) const {
  const int index = table->GetColumnIndex(column_name);
  if (index < 0 || index >= row->cells_size()) {
    return nullptr;
  }
  return row->mutable_cells(index);
}

// Builds the result table of a select query over `result`, which must
// outlive the table and the values read from it (it is read in place, and a
// missing header is created inside it).
std::unique_ptr<ResultTable> ProcessSelectResponse(voskel::entity::v1::SelectQueryResult* result);
// The same for a result on `storage`, which the table and every value read
// from it keep alive.
std::unique_ptr<ResultTable> ProcessSelectResponse(voskel::entity::v1::SelectQueryResult* result,
                                                   utility::SharedArena storage);

}  // namespace tarnwick::transaction

#endif  // TARNWICK_TRANSACTION_RESULT_TABLE_IMPL_H_
