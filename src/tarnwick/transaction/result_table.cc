/*
 * Presents a select query's protobuf result as columns and rows that read the message in place.
 * ProcessSelectResponse builds a ResultTableImpl, whose constructor indexes the column names and
 * makes one object per header column and data row; the public classes forward to these. A read by
 * name asks the table's ColumnIndex for the position first, a read by position goes to the row's
 * cell directly. Rows point back to their ResultTableImpl, which must therefore stay at its
 * address while they are in use.
 */
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "tarnwick/result_table.h"
#include "tarnwick/transaction/result_table_impl.h"

namespace tarnwick::transaction {

namespace v1 = voskel::entity::v1;

ResultTableColumnImpl::ResultTableColumnImpl(v1::SelectQueryColumn* column)
    : utility::ScalarProtoMessageWrapper<v1::SelectQueryColumn>(column) {}

ResultTableColumnImpl::~ResultTableColumnImpl() = default;

ResultTableRowImpl::ResultTableRowImpl(const ResultTableImpl* table, v1::SelectQueryRow* row)
    : table(table), row(row) {}

int ResultTableRowImpl::GetColumnIndex(std::string_view name) const {
  return table->GetColumnIndex(name);
}

v1::Value* ResultTableRowImpl::CellAt(int column_index) const {
  const int columns = table->GetResult().header().columns_size();
  if (column_index < 0 || column_index >= columns) {
    throw std::out_of_range("The result table has no column " + std::to_string(column_index) +
                            "; it has " + std::to_string(columns) + ".");
  }
  // A short row is no error: with three header columns and two cells, index 2 gives null here,
  // while index 3 has already thrown above.
  if (column_index >= row->cells_size()) {
    return nullptr;
  }
  return row->mutable_cells(column_index);
}

entity::Value ResultTableRowImpl::GetValue(std::string_view column_name) const {
  return table->ReadCell(FindCell(column_name));
}

entity::Value ResultTableRowImpl::GetValueAt(int column_index) const {
  return table->ReadCell(CellAt(column_index));
}

ColumnIndex::ColumnIndex(const v1::SelectQueryHeader& header) {
  std::size_t capacity = 8;
  // With at least twice as many slots as columns, the probe loops here and in Find always meet an
  // empty slot and end. The capacity stays a power of two so that the mask can replace a modulo:
  // five columns need 10 slots, so 8 doubles to 16 and the mask is 15.
  while (capacity < 2 * static_cast<std::size_t>(header.columns_size())) {
    capacity *= 2;
  }
  slots.assign(capacity, -1);
  mask = capacity - 1;
  entries.reserve(static_cast<std::size_t>(header.columns_size()));
  for (int position = 0; position < header.columns_size(); ++position) {
    const std::string& name = header.columns(position).name();
    // The first column of a name keeps the slot.
    const bool seen = Find(name) >= 0;
    // A repeated name gets an entry too, although no slot leads to it: slots hold column
    // positions, which must match the indices of entries.
    entries.push_back(Entry{KeyOf(name), &name});
    if (!seen) {
      std::size_t slot = Hash(entries.back().key) & mask;
      // Find probes in this same order and stops at the first empty slot, so a name placed by any
      // other order could be missed.
      while (slots[slot] >= 0) {
        slot = (slot + 1) & mask;
      }
      slots[slot] = position;
    }
  }
}

ResultTableImpl::ResultTableImpl(v1::SelectQueryResult* result, utility::SharedArena storage)
    : utility::ScalarProtoMessageWrapper<v1::SelectQueryResult>(result, std::move(storage)),
      column_index(*result->mutable_header()) {
  v1::SelectQueryHeader* header = result->mutable_header();
  columns.reserve(header->columns_size());
  for (int i = 0; i < header->columns_size(); ++i) {
    columns.push_back(ResultTableColumn(std::unique_ptr<ResultTableColumnImpl>(
        new ResultTableColumnImpl(header->mutable_columns(i)))));
  }
  rows.reserve(result->data_rows_size());
  // The rows receive this table before its constructor has ended; the row constructor only stores
  // the pointer and reads nothing through it.
  for (int i = 0; i < result->data_rows_size(); ++i) {
    rows.push_back(ResultTableRow(std::unique_ptr<ResultTableRowImpl>(
        new ResultTableRowImpl(this, result->mutable_data_rows(i)))));
  }
}

ResultTableImpl::~ResultTableImpl() = default;

std::unique_ptr<ResultTable> ResultTableImpl::create(v1::SelectQueryResult* result,
                                                     utility::SharedArena storage) {
  return std::unique_ptr<ResultTable>(new ResultTable(
      std::unique_ptr<ResultTableImpl>(new ResultTableImpl(result, std::move(storage)))));
}

std::unique_ptr<ResultTable> ProcessSelectResponse(v1::SelectQueryResult* result) {
  return ProcessSelectResponse(result, nullptr);
}

std::unique_ptr<ResultTable> ProcessSelectResponse(v1::SelectQueryResult* result,
                                                   utility::SharedArena storage) {
  return ResultTableImpl::create(result, std::move(storage));
}

ResultTableColumn::ResultTableColumn(std::unique_ptr<ResultTableColumnImpl> impl)
    : impl(std::move(impl)) {}
ResultTableColumn::ResultTableColumn(ResultTableColumn&&) noexcept = default;
ResultTableColumn& ResultTableColumn::operator=(ResultTableColumn&&) noexcept = default;
ResultTableColumn::~ResultTableColumn() = default;

const std::string& ResultTableColumn::GetName() const { return impl->GetName(); }

ResultTableRow::ResultTableRow(std::unique_ptr<ResultTableRowImpl> impl) : impl(std::move(impl)) {}
ResultTableRow::ResultTableRow(ResultTableRow&&) noexcept = default;
ResultTableRow& ResultTableRow::operator=(ResultTableRow&&) noexcept = default;
ResultTableRow::~ResultTableRow() = default;

entity::Value ResultTableRow::GetValue(const std::string& column_name) const {
  return impl->GetValue(column_name);
}

entity::Value ResultTableRow::GetValueAt(int column_index) const {
  return impl->GetValueAt(column_index);
}

// Unlike GetValue, this passes on the bare cell without a share of the arena, so the caller must
// keep the result alive while using the value.
entity::Value ResultTableRow::BorrowValue(std::string_view column_name) const {
  return entity::Value(impl->FindCell(column_name));
}

entity::Value ResultTableRow::BorrowValueAt(int column_index) const {
  return entity::Value(impl->CellAt(column_index));
}

ResultTable::ResultTable(std::unique_ptr<ResultTableImpl> impl) : impl(std::move(impl)) {}
ResultTable::~ResultTable() = default;

int ResultTable::size() const { return impl->GetResult().data_rows_size(); }

ResultTable::HeaderIterator ResultTable::GetHeader() const { return HeaderIterator(this, 0); }
ResultTable::RowIterator ResultTable::GetRows() const { return RowIterator(this, 0); }

// Dereferencing an iterator at the end throws std::out_of_range, because at() checks the position.
const ResultTableColumn& ResultTable::HeaderIterator::operator*() const {
  return result_table->impl->columns.at(current_index);
}

int ResultTable::HeaderIterator::size() const {
  const v1::SelectQueryResult& result = result_table->impl->GetResult();
  return result.has_header() ? result.header().columns_size() : 0;
}

const ResultTableRow& ResultTable::RowIterator::operator*() const {
  return result_table->impl->rows.at(current_index);
}

// Counts the rows in the message, whereas operator* reads the row objects made at construction;
// the two agree only while no data row is added to or removed from the result.
int ResultTable::RowIterator::size() const {
  return result_table->impl->GetResult().data_rows_size();
}

}  // namespace tarnwick::transaction
