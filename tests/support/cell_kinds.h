#ifndef TARNWICK_TESTS_SUPPORT_CELL_KINDS_H_
#define TARNWICK_TESTS_SUPPORT_CELL_KINDS_H_

// One wire cell of every kind a result table can hold, everything a program
// can read from a value, and a record with one property per kind on a test
// server, so that the values a table hands out can be compared with the
// cells they came from.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "support/entity_server.h"
#include "tarnwick/entity.h"
#include "tarnwick/property.h"
#include "tarnwick/result_table.h"
#include "tarnwick/role.h"
#include "tarnwick/transaction.h"
#include "tarnwick/value.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::testing {

struct CellKind {
  std::string name;
  voskel::entity::v1::Value wire;
  // The value read from the table holds the cell itself (no share of the
  // table's storage).
  bool copied;
};

inline void PrintTo(const CellKind& kind, std::ostream* out) { *out << kind.name; }

// Every kind of cell, the null and empty forms of the wire included, and
// texts on both sides of what fits into std::string's in-object buffer.
inline std::vector<CellKind> CellKinds() {
  namespace v1 = voskel::entity::v1;
  const std::size_t in_object = std::string().capacity();
  std::vector<CellKind> kinds;
  auto add = [&kinds](const std::string& name, bool copied, auto fill) {
    CellKind kind{name, v1::Value(), copied};
    fill(&kind.wire);
    kinds.push_back(kind);
  };
  add("Integer", true, [](v1::Value* v) { v->mutable_scalar_value()->set_integer_value(-42); });
  add("Double", true, [](v1::Value* v) { v->mutable_scalar_value()->set_double_value(2.5); });
  add("True", true, [](v1::Value* v) { v->mutable_scalar_value()->set_boolean_value(true); });
  add("False", true, [](v1::Value* v) { v->mutable_scalar_value()->set_boolean_value(false); });
  add("NoMember", true, [](v1::Value*) {});
  add("SpecialNull", true, [](v1::Value* v) {
    v->mutable_scalar_value()->set_special_value(v1::SPECIAL_VALUE_UNSPECIFIED);
  });
  add("SpecialEmptyText", true, [](v1::Value* v) {
    v->mutable_scalar_value()->set_special_value(v1::SPECIAL_VALUE_EMPTY_STRING);
  });
  add("UnknownSpecialValue", true, [](v1::Value* v) {
    v->mutable_scalar_value()->set_special_value(static_cast<v1::SpecialValue>(7));
  });
  add("EmptyText", true, [](v1::Value* v) { v->mutable_scalar_value()->set_string_value(""); });
  add("ShortText", true,
      [](v1::Value* v) { v->mutable_scalar_value()->set_string_value("SelectRow"); });
  add("TextFillingTheInObjectBuffer", true, [in_object](v1::Value* v) {
    v->mutable_scalar_value()->set_string_value(std::string(in_object, 's'));
  });
  add("TextOneByteLonger", false, [in_object](v1::Value* v) {
    v->mutable_scalar_value()->set_string_value(std::string(in_object + 1, 'l'));
  });
  add("LongText", false,
      [](v1::Value* v) { v->mutable_scalar_value()->set_string_value(std::string(200, 't')); });
  add("ScalarOfNoKind", false, [](v1::Value* v) { v->mutable_scalar_value(); });
  add("List", false, [](v1::Value* v) {
    auto* values = v->mutable_list_values()->mutable_values();
    values->Add()->set_integer_value(3);
    values->Add()->set_string_value("a text element long enough for the heap");
    values->Add()->set_double_value(0.5);
  });
  add("EmptyList", false, [](v1::Value* v) {
    v->mutable_list_values()->add_values()->set_special_value(v1::SPECIAL_VALUE_UNSPECIFIED);
  });
  return kinds;
}

// Everything a program reads from a value, the copies of it into a property
// (through both SetValue overloads) and into an entity of role PROPERTY
// included.
struct CellReading {
  bool is_null, is_string, is_bool, is_double, is_int64, is_vector;
  std::string text;
  bool boolean;
  double real;
  int64_t integer;
  std::vector<std::string> elements;
  std::string json;
  std::string property_json;
  std::string abstract_property_json;
  std::string entity_json;

  auto Tie() const {
    return std::tie(is_null, is_string, is_bool, is_double, is_int64, is_vector, text, boolean,
                    real, integer, elements, json, property_json, abstract_property_json,
                    entity_json);
  }
  bool operator==(const CellReading& other) const { return Tie() == other.Tie(); }
};

inline std::ostream& operator<<(std::ostream& out, const CellReading& reading) {
  out << "{null " << reading.is_null << ", string " << reading.is_string << ", bool "
      << reading.is_bool << ", double " << reading.is_double << ", int64 " << reading.is_int64
      << ", vector " << reading.is_vector << ", text \"" << reading.text << "\", "
      << reading.boolean << ", " << reading.real << ", " << reading.integer << ", "
      << reading.elements.size() << " elements, json " << reading.json << ", property "
      << reading.property_json << ", through AbstractValue " << reading.abstract_property_json
      << ", entity " << reading.entity_json << "}";
  return out;
}

inline CellReading Read(const entity::Value& value) {
  CellReading reading{value.IsNull(),
                      value.IsString(),
                      value.IsBool(),
                      value.IsDouble(),
                      value.IsInt64(),
                      value.IsVector(),
                      value.GetAsString(),
                      value.GetAsBool(),
                      value.GetAsDouble(),
                      value.GetAsInt64(),
                      {},
                      value.ToString(),
                      {},
                      {},
                      {}};
  for (const entity::ScalarValue& element : value.GetAsVector()) {
    reading.elements.push_back(element.ToString());
  }
  entity::Property property;
  property.SetValue(value);
  reading.property_json = property.ToString();
  entity::Property through_abstract;
  through_abstract.SetValue(static_cast<const entity::AbstractValue&>(value));
  reading.abstract_property_json = through_abstract.ToString();
  entity::Entity holder;
  holder.SetRole(entity::Role::PROPERTY);
  holder.SetValue(value);
  reading.entity_json = holder.ToString();
  return reading;
}

inline const std::string kCellKindsRecord = "CellKindsRecord";

// Inserts a record with one property per kind of CellKinds(), named after
// the kind.
inline void InsertCellKindsRecord(EntityServer& server) {
  entity::Entity record;
  record.SetRole(entity::Role::RECORD);
  record.SetName(kCellKindsRecord);
  for (CellKind& kind : CellKinds()) {
    entity::Property property;
    property.SetName(kind.name);
    property.SetValue(entity::Value(&kind.wire));
    record.AppendProperty(property);
  }
  auto insertion = server.NewTransaction();
  insertion->InsertEntity(&record);
  insertion->Execute();
  ASSERT_EQ(insertion->GetResultSet().size(), 1u);
  ASSERT_EQ(insertion->GetResultSet().at(0).GetErrors().size(), 0);
}

// The query for every kind's column of the record.
inline std::string SelectCellKinds() {
  std::string columns;
  for (const CellKind& kind : CellKinds()) {
    columns += (columns.empty() ? "" : ", ") + kind.name;
  }
  return "SELECT " + columns + " FROM " + kCellKindsRecord;
}

// The one row of SelectCellKinds(): for each column in order, the reading
// of its cell in place (BorrowValue) and the values GetValue and GetValueAt
// hand out (two per column, by name first).
struct CellKindsRow {
  std::vector<CellReading> in_place;
  std::vector<entity::Value> values;
};

// Runs SelectCellKinds() on a new transaction of `server` and reads its row
// into `row`; returns the transaction, which still holds its table.
inline std::unique_ptr<transaction::Transaction> QueryCellKinds(const EntityServer& server,
                                                                CellKindsRow* row) {
  auto transaction = server.NewTransaction();
  transaction->Query(SelectCellKinds());
  transaction->Execute();
  const transaction::ResultTable& table = transaction->GetResultTable();
  EXPECT_EQ(table.size(), 1);
  std::vector<CellKind> kinds = CellKinds();
  for (const transaction::ResultTableRow& cells : table.GetRows()) {
    for (std::size_t column = 0; column < kinds.size(); ++column) {
      row->in_place.push_back(Read(cells.BorrowValue(kinds[column].name)));
      // The server answers with the cell as inserted.
      EXPECT_EQ(row->in_place.back(), Read(entity::Value(&kinds[column].wire)))
          << kinds[column].name;
      row->values.push_back(cells.GetValue(kinds[column].name));
      row->values.push_back(cells.GetValueAt(static_cast<int>(column)));
    }
  }
  return transaction;
}

// Every value of `row` reads as its cell did in place.
inline void ExpectCellKindsRow(const CellKindsRow& row) {
  const std::vector<CellKind> kinds = CellKinds();
  ASSERT_EQ(row.in_place.size(), kinds.size());
  ASSERT_EQ(row.values.size(), 2 * kinds.size());
  for (std::size_t i = 0; i < row.values.size(); ++i) {
    EXPECT_EQ(Read(row.values[i]), row.in_place[i / 2]) << kinds[i / 2].name;
  }
}

}  // namespace tarnwick::testing

#endif  // TARNWICK_TESTS_SUPPORT_CELL_KINDS_H_
