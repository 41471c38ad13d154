#ifndef TARNWICK_RESULT_TABLE_H_
#define TARNWICK_RESULT_TABLE_H_

#include <memory>
#include <string>
#include <string_view>

#include "tarnwick/arena.h"
#include "tarnwick/export.h"
#include "tarnwick/value.h"

namespace tarnwick::transaction {

class ResultTableImpl;
class ResultTableColumnImpl;
class ResultTableRowImpl;

// One column of a result table: a view of the wire column.
class TARNWICK_EXPORT ResultTableColumn {
 public:
  TARNWICK_NO_EXPORT explicit ResultTableColumn(std::unique_ptr<ResultTableColumnImpl> impl);
  ResultTableColumn(ResultTableColumn&&) noexcept;
  ResultTableColumn& operator=(ResultTableColumn&&) noexcept;
  ~ResultTableColumn();

  const std::string& GetName() const;

 private:
  std::unique_ptr<ResultTableColumnImpl> impl;
};

// One row of a result table: a view of the wire row, borrowed from the table
// and valid as long as it.
class TARNWICK_EXPORT ResultTableRow {
 public:
  TARNWICK_NO_EXPORT explicit ResultTableRow(std::unique_ptr<ResultTableRowImpl> impl);
  ResultTableRow(ResultTableRow&&) noexcept;
  ResultTableRow& operator=(ResultTableRow&&) noexcept;
  ~ResultTableRow();

  // The cell under the first column named exactly `column_name` (looked up
  // in the table's column index, built once), as a value to keep: it stays
  // valid after the table and the transaction are gone and may be destroyed
  // on any thread. A null cell, a number, a boolean or a short text (one
  // that fits into std::string's in-object buffer) is copied into the value,
  // which then holds nothing of the transaction's storage; any other cell
  // (a longer text, a list) is viewed in place with a share of the table's
  // arena. Either way it reads, prints and copies into an entity or property
  // as the cell does. Values have no setters, so the table never changes
  // through it. A null value when there is no such column or the row has no
  // cell for it.
  entity::Value GetValue(const std::string& column_name) const;
  // The same for the cell under column `column_index` of the header (also
  // when several columns have one name). Throws std::out_of_range for an
  // index outside the header; a null value when the row has no cell there.
  entity::Value GetValueAt(int column_index) const;

  // The same cells as GetValue and GetValueAt, as views borrowed from the
  // table: they copy nothing and take no share of its storage, and are
  // valid only as long as the table (and so the transaction it belongs to).
  // For reading cells in place; use GetValue for a value to keep.
  entity::Value BorrowValue(std::string_view column_name) const;
  entity::Value BorrowValueAt(int column_index) const;

 private:
  std::unique_ptr<ResultTableRowImpl> impl;
};

// The table of a select query. Columns and rows read the wire result in
// place and are borrowed from the table; the table of a transaction is
// valid as long as the transaction, and the values its rows hand out by
// GetValue stay valid by themselves (a copy of the cell, or a share of the
// transaction's arena). Not synchronised; any number
// of concurrent readers.
class TARNWICK_EXPORT ResultTable {
  class IteratorBase {
   public:
    IteratorBase(const ResultTable* result_table, int index)
        : current_index(index), result_table(result_table) {}

   protected:
    int current_index;
    const ResultTable* result_table;
  };

 public:
  ResultTable(const ResultTable&) = delete;
  ResultTable& operator=(const ResultTable&) = delete;
  ~ResultTable();

  // The number of data rows.
  int size() const;

  // Iterates the columns in header order. Comparisons look at the indices
  // only, never at the tables.
  class HeaderIterator : private IteratorBase {
   public:
    HeaderIterator(const ResultTable* result_table, int index)
        : IteratorBase(result_table, index) {}
    HeaderIterator(const HeaderIterator&) = default;
    HeaderIterator& operator=(const HeaderIterator&) = default;

    // Throws std::out_of_range past the last column.
    const ResultTableColumn& operator*() const;
    HeaderIterator& operator++() {
      ++current_index;
      return *this;
    }
    HeaderIterator operator++(int) {
      HeaderIterator previous = *this;
      ++current_index;
      return previous;
    }
    bool operator!=(const HeaderIterator& other) const {
      return current_index != other.current_index;
    }
    HeaderIterator begin() const { return HeaderIterator(result_table, 0); }
    HeaderIterator end() const { return HeaderIterator(result_table, size()); }
    // The number of columns of the wire header (0 without header).
    int size() const;
  };

  // Iterates the data rows in order; otherwise like HeaderIterator.
  class RowIterator : private IteratorBase {
   public:
    RowIterator(const ResultTable* result_table, int index) : IteratorBase(result_table, index) {}
    RowIterator(const RowIterator&) = default;
    RowIterator& operator=(const RowIterator&) = default;

    // Throws std::out_of_range past the last row.
    const ResultTableRow& operator*() const;
    RowIterator& operator++() {
      ++current_index;
      return *this;
    }
    RowIterator operator++(int) {
      RowIterator previous = *this;
      ++current_index;
      return previous;
    }
    bool operator!=(const RowIterator& other) const { return current_index != other.current_index; }
    RowIterator begin() const { return RowIterator(result_table, 0); }
    RowIterator end() const { return RowIterator(result_table, size()); }
    // The number of data rows.
    int size() const;
  };

  HeaderIterator GetHeader() const;
  RowIterator GetRows() const;

 private:
  friend class ResultTableImpl;
  TARNWICK_NO_EXPORT explicit ResultTable(std::unique_ptr<ResultTableImpl> impl);

  std::unique_ptr<ResultTableImpl> impl;
};

}  // namespace tarnwick::transaction

#endif  // TARNWICK_RESULT_TABLE_H_
