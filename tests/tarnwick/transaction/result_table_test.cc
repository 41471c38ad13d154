/*
 * Turns wire query results into tables with ProcessSelectResponse and checks what their headers,
 * rows and values read. A table reads the cells of the message it was given, so that message has
 * to stay alive, either as a local of the test or on a shared arena. GetValue and GetValueAt give
 * values to keep: small cells are copied, while larger ones are viewed in place and hold a share
 * of the arena if there is one. BorrowValue and BorrowValueAt view the same cells without a share.
 * The arena tests follow this through share counts and a weak pointer.
 */
#include "tarnwick/result_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/cell_kinds.h"
#include "tarnwick/arena.h"
#include "tarnwick/transaction/result_table_impl.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::transaction {
namespace {

namespace v1 = voskel::entity::v1;

// A wire result with the given columns and rows of text cells.
v1::SelectQueryResult Table(const std::vector<std::string>& columns,
                            const std::vector<std::vector<std::string>>& rows) {
  v1::SelectQueryResult result;
  for (const std::string& column : columns) {
    result.mutable_header()->add_columns()->set_name(column);
  }
  // Rows are not padded to the header: {"1"} under {"id", "unit"} gives a row with one cell, which
  // is how the tests make a missing cell.
  for (const auto& row : rows) {
    v1::SelectQueryRow* wire_row = result.add_data_rows();
    for (const std::string& cell : row) {
      wire_row->add_cells()->mutable_scalar_value()->set_string_value(cell);
    }
  }
  return result;
}

std::vector<std::string> ColumnNames(const ResultTable& table) {
  std::vector<std::string> names;
  // GetHeader returns an iterator that also serves as a range: it has begin(), end() and size(),
  // and dereferencing it directly gives the first column. GetRows works the same way for rows.
  for (const ResultTableColumn& column : table.GetHeader()) {
    names.push_back(column.GetName());
  }
  return names;
}

TEST(ResultTableTest, ReadsColumnsAndRowsOfTheWireResult) {
  // The result is declared before the table, so it is destroyed after it. The table reads from
  // this message and gets no arena that could keep it alive.
  v1::SelectQueryResult result = Table({"id", "name"}, {{"1", "alpha"}, {"2", "beta"}});
  const std::unique_ptr<ResultTable> table = ProcessSelectResponse(&result);

  EXPECT_EQ(table->size(), 2);
  EXPECT_EQ(table->GetHeader().size(), 2);
  EXPECT_EQ(table->GetRows().size(), 2);
  EXPECT_EQ(ColumnNames(*table), (std::vector<std::string>{"id", "name"}));

  std::vector<std::string> names;
  for (const ResultTableRow& row : table->GetRows()) {
    names.push_back(row.GetValue("name").GetAsString());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "beta"}));
}

TEST(ResultTableTest, GetValueViewsALongCellInPlaceAndCopiesAShortOne) {
  // 100 characters do not fit into a value, so this cell has to be viewed, while "alpha" fits and
  // is copied. Comparing the addresses of the strings tells the two apart, which comparing their
  // text could not.
  const std::string long_text(100, 'b');
  v1::SelectQueryResult result = Table({"id", "name"}, {{"1", "alpha"}, {"2", long_text}});
  const std::unique_ptr<ResultTable> table = ProcessSelectResponse(&result);
  const ResultTableRow& second = *++table->GetRows().begin();

  entity::Value value = second.GetValue("name");
  ASSERT_TRUE(value.IsString());
  EXPECT_EQ(value.GetAsString(), long_text);
  // No copy: the text is the wire cell's own.
  EXPECT_EQ(&value.GetAsString(), &result.data_rows(1).cells(1).scalar_value().string_value());

  // A text that fits into the value is the value's own.
  const entity::Value short_value = (*table->GetRows()).GetValue("name");
  EXPECT_EQ(short_value.GetAsString(), "alpha");
  EXPECT_NE(&short_value.GetAsString(),
            &result.data_rows(0).cells(1).scalar_value().string_value());
}

TEST(ResultTableTest, ValuesOfATableOnAnArenaOutliveTheTableAndTheArenasOtherOwners) {
  utility::SharedArena storage = utility::make_shared_arena(utility::kTransactionFirstBlockSize);
  // The message belongs to the arena and is freed with it, so nothing deletes it. Table() builds
  // its message on the heap, and assigning that to a message on an arena copies the content
  // across.
  auto* result = google::protobuf::Arena::CreateMessage<v1::SelectQueryResult>(storage.get());
  *result = Table({"id", "name"}, {{"1", std::string(100, 'a')}, {"2", "beta"}});
  std::unique_ptr<ResultTable> table = ProcessSelectResponse(result, storage);
  std::vector<entity::Value> values;
  for (const ResultTableRow& row : table->GetRows()) {
    values.push_back(row.GetValue("name"));
  }
  // A weak pointer watches the arena without counting as an owner, so expired() tells whether the
  // values are keeping it alive.
  const std::weak_ptr<google::protobuf::Arena> watched = storage;
  // Both other owners, the test's own pointer and the table, have to go before the values are
  // read; otherwise the reads would prove nothing about the values' share.
  storage.reset();
  table.reset();
  // The values alone keep the arena; ASan reports a read of freed memory if
  // they did not.
  ASSERT_FALSE(watched.expired());
  EXPECT_EQ(values[0].GetAsString(), std::string(100, 'a'));
  EXPECT_EQ(values[1].GetAsString(), "beta");
  // Dropping the values releases the last share. Had anything else kept one, the arena would
  // survive and the next check would fail.
  values.clear();
  EXPECT_TRUE(watched.expired());
}

TEST(ResultTableTest, BorrowedValuesViewTheCellsWithoutTakingAShareOfTheStorage) {
  utility::SharedArena storage = utility::make_shared_arena(utility::kTransactionFirstBlockSize);
  auto* result = google::protobuf::Arena::CreateMessage<v1::SelectQueryResult>(storage.get());
  *result = Table({"id", "name", "unit"}, {{"1", std::string(100, 'a')}});
  const std::unique_ptr<ResultTable> table = ProcessSelectResponse(result, storage);
  const ResultTableRow& row = *table->GetRows();
  // Taken once the table exists, so the shares it holds are already counted. The checks below
  // compare against this number and do not depend on how many shares a table takes.
  const long shares = storage.use_count();

  {
    const entity::Value borrowed = row.BorrowValue("name");
    const entity::Value borrowed_at = row.BorrowValueAt(1);
    EXPECT_EQ(storage.use_count(), shares);
    EXPECT_EQ(&borrowed.GetAsString(),
              &result->data_rows(0).cells(1).scalar_value().string_value());
    // Reading by name and by index 1 ends at the same wire string, not at two equal ones.
    EXPECT_EQ(&borrowed_at.GetAsString(), &borrowed.GetAsString());
    // A value to keep takes a share.
    const entity::Value kept = row.GetValue("name");
    EXPECT_EQ(storage.use_count(), shares + 1);
  }
  // The values of the block are gone, so the share taken by kept has been given back.
  EXPECT_EQ(storage.use_count(), shares);

  // Missing cells and columns read as null; an index outside the header is
  // an error, as for GetValueAt.
  EXPECT_TRUE(row.BorrowValue("unit").IsNull());
  EXPECT_TRUE(row.BorrowValue("missing").IsNull());
  EXPECT_TRUE(row.BorrowValueAt(2).IsNull());
  // The header has three columns, so 2 is the last valid index, although the row has only two
  // cells. The header sets the limit, not the row.
  EXPECT_THROW(row.BorrowValueAt(3), std::out_of_range);
  EXPECT_THROW(row.BorrowValueAt(-1), std::out_of_range);
}

// One table with a single row and one lookup in it. The expected index is the column's place in
// the header, or -1 if no name matches. It can be valid while the value is null, because a row may
// be shorter than the header.
struct LookupCase {
  std::string name;
  std::vector<std::string> columns;
  std::vector<std::string> cells;
  std::string column;
  int expected_index;
  // Empty: the value is null.
  std::string expected_text;
};

class ResultTableLookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(ResultTableLookupTest, FindsTheFirstExactlyMatchingColumn) {
  const LookupCase& param = GetParam();
  v1::SelectQueryResult result = Table(param.columns, {param.cells});
  const std::unique_ptr<ResultTable> table = ProcessSelectResponse(&result);
  const ResultTableRow& row = *table->GetRows();

  // GetValue and BorrowValue find the same cell.
  for (const entity::Value& value : {row.GetValue(param.column), row.BorrowValue(param.column)}) {
    // An empty expected text stands for null, so a case of this table cannot expect a cell that
    // holds an empty string.
    if (param.expected_text.empty()) {
      EXPECT_TRUE(value.IsNull());
    } else {
      EXPECT_EQ(value.GetAsString(), param.expected_text);
    }
  }

  // The index is checked as well because a null value alone is ambiguous: in "Missing" the column
  // does not exist (-1), while in "PastTheLastCell" it is found at index 2 and only the cell is
  // absent.
  EXPECT_EQ(ResultTableImpl::Of(*table).GetColumnIndex(param.column), param.expected_index);
}

// The first field of each case becomes part of the test's name, so it has to be unique and made of
// letters and digits. In "DuplicateReadsFirst" both columns are called "name"; the lookup stops at
// index 0 and reads "first", and the second one can only be reached by index.
INSTANTIATE_TEST_SUITE_P(
    Lookups, ResultTableLookupTest,
    ::testing::Values(
        LookupCase{"Exact", {"id", "name"}, {"1", "alpha"}, "name", 1, "alpha"},
        LookupCase{"CaseSensitive", {"id", "name"}, {"1", "alpha"}, "Name", -1, ""},
        LookupCase{"Missing", {"id", "name"}, {"1", "alpha"}, "unit", -1, ""},
        LookupCase{
            "DuplicateReadsFirst", {"name", "name"}, {"first", "second"}, "name", 0, "first"},
        // Same length, same first and last four bytes: told apart by name.
        LookupCase{"NamesWithEqualHashes",
                   {"prefix_a_suffix", "prefix_b_suffix"},
                   {"a", "b"},
                   "prefix_b_suffix",
                   1,
                   "b"},
        LookupCase{"LongNamesWithEqualHashes",
                   {"a_long_prefix_1_and_a_suffix", "a_long_prefix_2_and_a_suffix"},
                   {"1", "2"},
                   "a_long_prefix_2_and_a_suffix",
                   1,
                   "2"},
        LookupCase{"ShortNames", {"a", "ab", "abc"}, {"1", "2", "3"}, "ab", 1, "2"},
        LookupCase{"EmptyName", {"", "x"}, {"empty", "x"}, "", 0, "empty"},
        LookupCase{"PastTheLastCell", {"id", "name", "unit"}, {"1", "alpha"}, "unit", 2, ""},
        LookupCase{"RowWithoutCells", {"id"}, {}, "id", 0, ""}),
    [](const ::testing::TestParamInfo<LookupCase>& info) { return info.param.name; });

TEST(ResultTableTest, GetValueAtReadsTheCellUnderTheColumnIndex) {
  v1::SelectQueryResult result = Table({"name", "name", "unit"}, {{"first", "second"}});
  const std::unique_ptr<ResultTable> table = ProcessSelectResponse(&result);
  const ResultTableRow& row = *table->GetRows();

  // A repeated name is reached by its index; a column past the row's last
  // cell reads as null; an index outside the header is an error.
  EXPECT_EQ(row.GetValueAt(0).GetAsString(), "first");
  EXPECT_EQ(row.GetValueAt(1).GetAsString(), "second");
  EXPECT_TRUE(row.GetValueAt(2).IsNull());
  EXPECT_THROW(row.GetValueAt(3), std::out_of_range);
  EXPECT_THROW(row.GetValueAt(-1), std::out_of_range);

  // A view of a long cell, like GetValue.
  result.mutable_data_rows(0)->mutable_cells(1)->mutable_scalar_value()->set_string_value(
      std::string(100, 's'));
  // The cell was changed after the table had been built, and the new text is read. GetValueAt goes
  // to the message when it is called, so a table is no snapshot of its result.
  const entity::Value view = row.GetValueAt(1);
  EXPECT_EQ(&view.GetAsString(), &result.data_rows(0).cells(1).scalar_value().string_value());
}

// Every kind of cell, read through GetValue and GetValueAt, reads, prints
// and copies into properties and entities as the cell read in place does
// (BorrowValue), also after a move, and after the table and every other
// owner of its storage are gone (AddressSanitizer reports a read of freed
// storage otherwise). Only the cells that do not fit into a value take a
// share of the storage.
class ResultTableCellKindTest : public ::testing::TestWithParam<testing::CellKind> {};

TEST_P(ResultTableCellKindTest, ValuesReadAsTheCellInPlaceAndOutliveTheStorage) {
  const testing::CellKind& kind = GetParam();
  utility::SharedArena storage = utility::make_shared_arena(utility::kTransactionFirstBlockSize);
  auto* result = google::protobuf::Arena::CreateMessage<v1::SelectQueryResult>(storage.get());
  // The column in front puts the tested cell at index 1, so a read that wrongly took the first
  // cell would be noticed. Its integer 1 also serves below as a different value to assign.
  result->mutable_header()->add_columns()->set_name("before");
  result->mutable_header()->add_columns()->set_name("cell");
  v1::SelectQueryRow* wire_row = result->add_data_rows();
  wire_row->add_cells()->mutable_scalar_value()->set_integer_value(1);
  *wire_row->add_cells() = kind.wire;
  std::unique_ptr<ResultTable> table = ProcessSelectResponse(result, storage);
  const ResultTableRow& row = *table->GetRows();

  // The reading of the borrowed value is the reference that every later reading is compared with.
  const testing::CellReading in_place = testing::Read(row.BorrowValue("cell"));
  const long shares = storage.use_count();
  std::vector<entity::Value> values;
  values.push_back(row.GetValue("cell"));
  values.push_back(row.GetValueAt(1));
  // Two values were made. If the kind is copied the count stays the same; otherwise each value
  // adds one share, hence shares + 2.
  EXPECT_EQ(storage.use_count(), kind.copied ? shares : shares + 2);
  for (const entity::Value& value : values) {
    EXPECT_EQ(testing::Read(value), in_place);
  }

  // A move leaves both values reading the cell.
  entity::Value moved(std::move(values[0]));
  EXPECT_EQ(testing::Read(moved), in_place);
  // Reading a value after moving from it is intended here: the move constructor and the move
  // assignment both have to leave the source readable, with the same content.
  EXPECT_EQ(testing::Read(values[0]), in_place);
  // The target starts with a long text of its own, so the assignment has to replace existing
  // content and not just fill an empty value.
  entity::Value assigned(std::string(100, 'x'));
  assigned = std::move(values[1]);
  EXPECT_EQ(testing::Read(assigned), in_place);
  EXPECT_EQ(testing::Read(values[1]), in_place);
  // Assigning over a value drops its copy or view and its caches.
  values[1] = row.BorrowValue("before");
  EXPECT_EQ(values[1].GetAsInt64(), 1);
  // Compares the whole reading, not just the integer, so that anything left over from the previous
  // cell would show up.
  EXPECT_EQ(testing::Read(values[1]), testing::Read(row.BorrowValue("before")));

  const std::weak_ptr<google::protobuf::Arena> watched = storage;
  // Removes values[1], which now holds a borrowed view. Such a view has no share and would dangle
  // once the storage is gone. What remains is values[0], moved and assigned.
  values.pop_back();
  table.reset();
  storage.reset();
  // With the table and the test's pointer gone, only the remaining values can hold the arena.
  // Copied kinds took no share, so it is already freed; for the others it has to be alive.
  EXPECT_EQ(watched.expired(), kind.copied);
  EXPECT_EQ(testing::Read(moved), in_place);
  EXPECT_EQ(testing::Read(values[0]), in_place);
  EXPECT_EQ(testing::Read(assigned), in_place);
  values.clear();
  // These two are locals that live until the end of the test, so they are overwritten with null
  // values to give up their shares before the last check. The cast selects the constructor that
  // takes a wire value.
  moved = entity::Value(static_cast<v1::Value*>(nullptr));
  assigned = entity::Value(static_cast<v1::Value*>(nullptr));
  EXPECT_TRUE(watched.expired());
}

INSTANTIATE_TEST_SUITE_P(EveryKind, ResultTableCellKindTest,
                         ::testing::ValuesIn(testing::CellKinds()),
                         [](const ::testing::TestParamInfo<testing::CellKind>& info) {
                           return info.param.name;
                         });

TEST(ResultTableTest, AMissingCellReadsAsNullAndTakesNoShare) {
  utility::SharedArena storage = utility::make_shared_arena(utility::kTransactionFirstBlockSize);
  auto* result = google::protobuf::Arena::CreateMessage<v1::SelectQueryResult>(storage.get());
  *result = Table({"id", "unit"}, {{"1"}});
  const std::unique_ptr<ResultTable> table = ProcessSelectResponse(result, storage);
  const ResultTableRow& row = *table->GetRows();
  const long shares = storage.use_count();

  const entity::Value by_name = row.GetValue("unit");
  const entity::Value by_index = row.GetValueAt(1);
  const entity::Value no_column = row.GetValue("missing");
  // GetValue and GetValueAt take no share here, as there is no cell to keep alive. This holds for
  // a missing cell and for an unknown column alike.
  EXPECT_EQ(storage.use_count(), shares);
  const testing::CellReading in_place = testing::Read(row.BorrowValue("unit"));
  EXPECT_TRUE(in_place.is_null);
  EXPECT_EQ(in_place.json, "{}\n");
  for (const entity::Value* value : {&by_name, &by_index, &no_column}) {
    EXPECT_EQ(testing::Read(*value), in_place);
  }
}

// The names make lookup by hash alone insufficient. "column_10_name" to "column_99_name" are all
// 14 characters long and share their first and last four bytes, so they have equal hashes and have
// to be told apart by comparing the names.
TEST(ResultTableTest, EveryColumnOfAWideTableIsFoundByName) {
  std::vector<std::string> columns;
  std::vector<std::string> cells;
  for (int i = 0; i < 100; ++i) {
    columns.push_back("column_" + std::to_string(i) + "_name");
    cells.push_back("cell " + std::to_string(i));
  }
  v1::SelectQueryResult result = Table(columns, {cells});
  const std::unique_ptr<ResultTable> table = ProcessSelectResponse(&result);
  const ResultTableRow& row = *table->GetRows();
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(ResultTableImpl::Of(*table).GetColumnIndex(columns[i]), i);
    EXPECT_EQ(row.GetValue(columns[i]).GetAsString(), cells[i]);
  }
  // This name has 15 characters, one more than the longest column of the table, and has to give -1
  // and not some similar column.
  EXPECT_EQ(ResultTableImpl::Of(*table).GetColumnIndex("column_100_name"), -1);
}

TEST(ResultTableTest, ResultWithoutHeaderHasNoColumns) {
  v1::SelectQueryResult result;
  // The row has a cell, but no column names it. The table still counts the row, a lookup by name
  // gives null, and index 0 throws because the header is empty.
  result.add_data_rows()->add_cells()->mutable_scalar_value()->set_string_value("orphan");
  const std::unique_ptr<ResultTable> table = ProcessSelectResponse(&result);

  EXPECT_EQ(table->GetHeader().size(), 0);
  EXPECT_FALSE(table->GetHeader().begin() != table->GetHeader().end());
  // With no columns the iterator starts at its end, and dereferencing it there throws.
  EXPECT_THROW(*table->GetHeader(), std::out_of_range);
  EXPECT_EQ(table->size(), 1);
  EXPECT_TRUE((*table->GetRows()).GetValue("anything").IsNull());
  EXPECT_THROW((*table->GetRows()).GetValueAt(0), std::out_of_range);
}

TEST(ResultTableTest, HeaderWithoutRowsIsAValidTable) {
  v1::SelectQueryResult result = Table({"a", "b", "c"}, {});
  const std::unique_ptr<ResultTable> table = ProcessSelectResponse(&result);
  EXPECT_EQ(table->size(), 0);
  EXPECT_EQ(ColumnNames(*table), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(table->GetRows().begin() != table->GetRows().end());
  EXPECT_THROW(*table->GetRows(), std::out_of_range);
}

TEST(ResultTableTest, IteratorsCompareIndicesOnly) {
  v1::SelectQueryResult two = Table({"x", "y"}, {});
  v1::SelectQueryResult three = Table({"x", "y", "z"}, {});
  const std::unique_ptr<ResultTable> small = ProcessSelectResponse(&two);
  const std::unique_ptr<ResultTable> large = ProcessSelectResponse(&three);

  ResultTable::HeaderIterator it = large->GetHeader();
  ++it;
  // Starting at 0, ++it moves to 1; it++ then leaves copy at 1 and it at 2. The small table ends
  // at 2 and the large one at 3, so it equals the first end but not the second. A loop therefore
  // has to take begin and end from the same table.
  ResultTable::HeaderIterator copy = it++;
  EXPECT_EQ((*copy).GetName(), "y");
  EXPECT_TRUE(copy != small->GetHeader().end());
  // At the large table's last column, equal to the small table's end.
  EXPECT_EQ((*it).GetName(), "z");
  EXPECT_FALSE(it != small->GetHeader().end());
  EXPECT_TRUE(it != large->GetHeader().end());
}

}  // namespace
}  // namespace tarnwick::transaction
