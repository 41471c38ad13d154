#ifndef TARNWICK_TRANSACTION_RESULT_TABLE_IMPL_H_
#define TARNWICK_TRANSACTION_RESULT_TABLE_IMPL_H_

#include <memory>
#include <string>
#include <vector>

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

// A view of one wire row together with the table's header; owns neither.
class ResultTableRowImpl {
 public:
  // Views data row `row_index` of `result` (which must have it) and the
  // result's header, created inside the result if absent.
  ResultTableRowImpl(voskel::entity::v1::SelectQueryResult* result, int row_index);

  // The index of the first header column named exactly `name`, or -1.
  int GetColumnIndex(const std::string& name) const;
  // See ResultTableRow::GetValue.
  entity::Value GetValue(const std::string& column_name) const;
  // See ResultTableRow::GetValueAt.
  entity::Value GetValueAt(int column_index) const;

 private:
  voskel::entity::v1::SelectQueryHeader* header;
  voskel::entity::v1::SelectQueryRow* row;
};

// The implementation of a result table: a view of the wire result with one
// column object per header column and one row object per data row.
class ResultTableImpl
    : public utility::ScalarProtoMessageWrapper<voskel::entity::v1::SelectQueryResult> {
 public:
  ~ResultTableImpl() override;

  const voskel::entity::v1::SelectQueryResult& GetResult() const { return *wrapped; }

  std::vector<ResultTableColumn> columns;
  std::vector<ResultTableRow> rows;

 private:
  friend class ResultTable;
  friend std::unique_ptr<ResultTable> ProcessSelectResponse(
      voskel::entity::v1::SelectQueryResult* result);

  explicit ResultTableImpl(voskel::entity::v1::SelectQueryResult* result);
  static std::unique_ptr<ResultTable> create(voskel::entity::v1::SelectQueryResult* result);
};

}  // namespace tarnwick::transaction

#endif  // TARNWICK_TRANSACTION_RESULT_TABLE_IMPL_H_
