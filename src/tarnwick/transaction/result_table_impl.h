#ifndef TARNWICK_TRANSACTION_RESULT_TABLE_IMPL_H_
#define TARNWICK_TRANSACTION_RESULT_TABLE_IMPL_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tarnwick/arena.h"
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
// open-addressing hash table whose hash reads only the length and at most
// eight bytes of a name, so that a lookup costs a few instructions whatever
// the names; names with equal hashes are told apart by comparing them. The
// header must outlive the index and keep its columns.
class ColumnIndex {
 public:
  explicit ColumnIndex(const voskel::entity::v1::SelectQueryHeader& header);

  // The position of the first column named exactly `name`, or -1.
  int Find(const std::string& name) const {
    for (std::size_t slot = Hash(name) & mask;; slot = (slot + 1) & mask) {
      const int position = slots[slot];
      if (position < 0 || *names[static_cast<std::size_t>(position)] == name) {
        return position;
      }
    }
  }

 private:
  static std::size_t Hash(const std::string& name) {
    const std::size_t size = name.size();
    std::uint64_t bits = size;
    if (size >= 4) {
      std::uint32_t head = 0;
      std::uint32_t tail = 0;
      std::memcpy(&head, name.data(), 4);
      std::memcpy(&tail, name.data() + size - 4, 4);
      bits ^= (static_cast<std::uint64_t>(head) << 32) | tail;
    } else {
      for (const char c : name) {
        bits = bits * 131 + static_cast<unsigned char>(c);
      }
    }
    return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ULL) >> 32);
  }

  // Column positions by slot, -1 for an empty slot; at most half full.
  std::vector<int> slots;
  std::size_t mask = 0;
  // The name of each column, by position.
  std::vector<const std::string*> names;
};

// A view of one wire row; reads the column index of its table, which owns
// the row.
class ResultTableRowImpl {
 public:
  // Views `row`, a data row of the table's result.
  ResultTableRowImpl(const ResultTableImpl* table, voskel::entity::v1::SelectQueryRow* row);

  // The index of the first header column named exactly `name`, or -1.
  int GetColumnIndex(const std::string& name) const;
  // See ResultTableRow::GetValue.
  entity::Value GetValue(const std::string& column_name) const;
  // See ResultTableRow::GetValueAt.
  entity::Value GetValueAt(int column_index) const;

 private:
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
  int GetColumnIndex(const std::string& name) const;
  // A view of `cell`, a cell of the result, sharing the result's arena.
  entity::Value ViewCell(voskel::entity::v1::Value* cell) const {
    return entity::Value(cell, storage);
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
