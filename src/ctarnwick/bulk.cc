// C functions that move whole results and whole batches of entities across
// the C interface in one buffer (or, for batches, three flat streams), for
// bindings whose cost is per foreign call (see "Bulk results and batches" and
// "Packed batches" in ctarnwick.h for the layouts).
#include <algorithm>
#include <boost/json.hpp>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ctarnwick.h"
#include "ctarnwick/common.h"
#include "tarnwick/data_type.h"
#include "tarnwick/entity.h"
#include "tarnwick/entity/entity_access.h"
#include "tarnwick/enum_names.h"
#include "tarnwick/importance.h"
#include "tarnwick/message.h"
#include "tarnwick/parent.h"
#include "tarnwick/property.h"
#include "tarnwick/result_set.h"
#include "tarnwick/result_table.h"
#include "tarnwick/role.h"
#include "tarnwick/transaction.h"
#include "tarnwick/value.h"

using tarnwick::ctarnwick::Call;
using tarnwick::ctarnwick::Guard;
using tarnwick::entity::AbstractValue;
using tarnwick::entity::DataType;
using tarnwick::entity::Entity;
using tarnwick::entity::EntityAccess;
using tarnwick::entity::Messages;
using tarnwick::entity::Parent;
using tarnwick::entity::Property;
using tarnwick::entity::ScalarValue;
using tarnwick::entity::Value;
using tarnwick::transaction::ResultSet;
using tarnwick::transaction::ResultTable;
using tarnwick::transaction::Transaction;
using tarnwick::utility::getEnumNameFromValue;
using tarnwick::utility::getEnumValueFromName;

namespace {

// Appends JSON texts to one growing string.
class Writer {
 public:
  // Strings taken from entities, messages and tables all pass through here; just the fixed
  // punctuation and the keys are appended to out directly.
  void Text(std::string_view text) { tarnwick::ctarnwick::AppendJsonText(out, text); }

  void Integer(std::int64_t number) { out.append(std::to_string(number)); }

  // Always with a fraction or an exponent, so that a reader tells it from
  // an integer; NaN and the infinities as Python's json module writes them.
  void Real(double number) {
    // NaN and the infinities must leave before the formatting below: printf would spell them "nan"
    // and "inf", and as neither holds a point or an exponent, ".0" would be added to them.
    if (std::isnan(number)) {
      out.append("NaN");
      return;
    }
    if (std::isinf(number)) {
      out.append(number > 0 ? "Infinity" : "-Infinity");
      return;
    }
    char text[32];
    // Seventeen significant digits are enough to read the same double back. The longest results,
    // such as -1.7976931348623157e+308 with 24 characters, fit in the 32 bytes with their NUL.
    const int length = std::snprintf(text, sizeof text, "%.17g", number);
    out.append(text, static_cast<std::size_t>(length));
    // 3.0 is printed as "3" and becomes "3.0", while 1e22 is printed as "1e+22" and stays as it is
    // because of its 'e'.
    if (std::strpbrk(text, ".e") == nullptr) {
      out.append(".0");
    }
  }

  void Bool(bool flag) { out.append(flag ? "true" : "false"); }
  void Null() { out.append("null"); }
  void Raw(char character) { out.push_back(character); }

  // Public so that the functions below can reserve room, append fixed pieces such as "],[" in one
  // go, and move the finished text out.
  std::string out;
};

// Tests the kinds one after another and writes exactly one JSON token in each case. A value of a
// kind not listed becomes null, so the commas and brackets around it still form valid JSON.
void WriteScalar(Writer& writer, const AbstractValue& value) {
  if (value.IsNull()) {
    writer.Null();
  } else if (value.IsString()) {
    writer.Text(value.GetAsString());
  } else if (value.IsBool()) {
    writer.Bool(value.GetAsBool());
  } else if (value.IsInt64()) {
    writer.Integer(value.GetAsInt64());
  } else if (value.IsDouble()) {
    writer.Real(value.GetAsDouble());
  } else {
    writer.Null();
  }
}

// Used for entity values, property values and table cells alike. A list becomes a flat JSON array,
// its null elements are written as null, and an empty list gives [].
void WriteValue(Writer& writer, const AbstractValue& value) {
  if (!value.IsVector()) {
    WriteScalar(writer, value);
    return;
  }
  writer.Raw('[');
  bool first = true;
  for (const ScalarValue& element : value.GetAsVector()) {
    if (!first) {
      writer.Raw(',');
    }
    first = false;
    WriteScalar(writer, element);
  }
  writer.Raw(']');
}

// null, or [name, is_reference, is_list].
void WriteDataType(Writer& writer, const DataType& data_type) {
  // The branches just fill these three, and the array is written once at the end. A reference
  // named x gives ["x",true,false], and a list of such references ["x",true,true]. ReadDataType
  // takes the same three positions back.
  std::string name;
  bool reference = false;
  bool list = false;
  if (data_type.IsAtomic()) {
    name = getEnumNameFromValue(data_type.GetAsAtomic());
  } else if (data_type.IsReference()) {
    name = data_type.GetAsReference().GetName();
    reference = true;
  } else if (data_type.IsList()) {
    // The element type of a list says whether the name is that of an enumerator or of a reference.
    // If it is neither, the name stays empty, but the array still has its three items.
    const auto& element = data_type.GetAsList();
    list = true;
    if (element.IsListOfAtomic()) {
      name = getEnumNameFromValue(element.GetAtomicDataType());
    } else if (element.IsListOfReference()) {
      name = element.GetReferenceDataType().GetName();
      reference = true;
    }
  } else {
    writer.Null();
    return;
  }
  writer.Raw('[');
  writer.Text(name);
  writer.Raw(',');
  writer.Bool(reference);
  writer.Raw(',');
  writer.Bool(list);
  writer.Raw(']');
}

// Each message becomes a pair of its numeric code and its description, in the order in which the
// entity holds them; without messages the result is [].
void WriteMessages(Writer& writer, const Messages& messages) {
  writer.Raw('[');
  for (int i = 0; i < messages.size(); ++i) {
    const auto* message = messages.mutable_at(i);
    if (i > 0) {
      writer.Raw(',');
    }
    writer.Raw('[');
    writer.Integer(static_cast<std::int64_t>(message->GetCode()));
    writer.Raw(',');
    writer.Text(message->GetDescription());
    writer.Raw(']');
  }
  writer.Raw(']');
}

// The array has no keys, so the position is the meaning: 0 id, 1 name, 2 description, 3 unit, 4
// version id, 5 role, 6 local path, 7 file path, 8 data type, 9 value, 10 parents, 11 properties,
// 12 errors, 13 warnings, 14 infos. ReadEntity relies on the same numbers up to 11, so a field put
// in the middle would shift what it reads.
void WriteEntity(Writer& writer, Entity& entity) {
  writer.Raw('[');
  writer.Text(entity.GetId());
  writer.Raw(',');
  writer.Text(entity.GetName());
  writer.Raw(',');
  writer.Text(entity.GetDescription());
  writer.Raw(',');
  writer.Text(entity.GetUnit());
  writer.Raw(',');
  writer.Text(entity.GetVersionId());
  writer.Raw(',');
  writer.Text(getEnumNameFromValue(entity.GetRole()));
  writer.Raw(',');
  writer.Text(entity.GetLocalPath().string());
  writer.Raw(',');
  writer.Text(entity.GetFilePath());
  writer.Raw(',');
  WriteDataType(writer, entity.GetDataType());
  writer.Raw(',');
  WriteValue(writer, entity.GetValue());
  writer.Raw(',');
  writer.Raw('[');
  // The parents and properties are read through views made here on the
  // stack: the entity's own lists would keep a wrapper per element (a map
  // node and its allocations), which cost more than writing the element.
  voskel::entity::v1::Entity& message = *EntityAccess::GetMessage(entity);
  for (int i = 0; i < message.parents_size(); ++i) {
    const Parent parent(message.mutable_parents(i));
    // The separator and the opening bracket go in together: "[" for the first parent, ",[" for
    // later ones.
    writer.out.append(i > 0 ? ",[" : "[");
    writer.Text(parent.GetId());
    writer.Raw(',');
    writer.Text(parent.GetName());
    writer.Raw(',');
    writer.Text(parent.GetDescription());
    writer.Raw(']');
  }
  // Closes the list of parents (position 10) and opens that of the properties (position 11). Both
  // brackets are written even when a list is empty, which keeps the later positions fixed.
  writer.out.append("],[");
  for (int i = 0; i < message.properties_size(); ++i) {
    const Property view(message.mutable_properties(i));
    const Property* property = &view;
    // A property has seven positions: id, name, description, unit, importance, data type and
    // value. ReadEntity expects them in this order.
    writer.out.append(i > 0 ? ",[" : "[");
    writer.Text(property->GetId());
    writer.Raw(',');
    writer.Text(property->GetName());
    writer.Raw(',');
    writer.Text(property->GetDescription());
    writer.Raw(',');
    writer.Text(property->GetUnit());
    writer.Raw(',');
    writer.Text(getEnumNameFromValue(property->GetImportance()));
    writer.Raw(',');
    WriteDataType(writer, property->GetDataType());
    writer.Raw(',');
    WriteValue(writer, property->GetValue());
    writer.Raw(']');
  }
  writer.out.append("],");
  WriteMessages(writer, entity.GetErrors());
  writer.Raw(',');
  WriteMessages(writer, entity.GetWarnings());
  writer.Raw(',');
  WriteMessages(writer, entity.GetInfos());
  writer.Raw(']');
}

// The whole outcome of a terminated transaction (see ctarnwick.h), with or
// without its table.
std::string WriteResults(const Transaction& transaction, bool with_table) {
  Writer writer;
  const ResultSet& results = transaction.GetResultSet();
  // The size also sets the reservation below: 1000 entities reserve 64 + 256000 = 256064 bytes.
  // The cap of 64 MiB takes effect above 262144 entities, beyond which the string grows by itself
  // if it needs more.
  const int size = static_cast<int>(results.size());
  // Room for typical entities at once: growing a buffer of megabytes step
  // by step copied it again and again (most of the time of a large result).
  writer.out.reserve(
      64 + std::min<std::size_t>(static_cast<std::size_t>(size) * 256, std::size_t{64} << 20));
  writer.out.append("{\"entities\":[");
  for (int i = 0; i < size; ++i) {
    if (i > 0) {
      writer.Raw(',');
    }
    Entity* entity = results.mutable_at(i);
    // A missing entity still takes its place as null, so the index in the array stays the index in
    // the result set.
    if (entity == nullptr) {
      writer.Null();
    } else {
      WriteEntity(writer, *entity);
    }
  }
  writer.out.append("],\"count\":");
  // The count is the transaction's own number and is not derived from the length of the array
  // above, so the two are written separately.
  writer.Integer(transaction.GetCountResult());
  if (!with_table) {
    writer.Raw('}');
    // `out` is a member of a local object, which a plain return would copy. The explicit move
    // hands over the buffer, which may be megabytes long.
    return std::move(writer.out);
  }
  writer.out.append(",\"columns\":[");
  const ResultTable& table = transaction.GetResultTable();
  // The number of columns comes from the header alone and also bounds the loop over the cells
  // below, so each row is written with as many items as there are names in "columns".
  const int columns = ResultTable::HeaderIterator(&table, 0).size();
  for (int c = 0; c < columns; ++c) {
    if (c > 0) {
      writer.Raw(',');
    }
    writer.Text((*ResultTable::HeaderIterator(&table, c)).GetName());
  }
  writer.out.append("],\"rows\":[");
  const int rows = table.size();
  for (int r = 0; r < rows; ++r) {
    const auto& row = *ResultTable::RowIterator(&table, r);
    writer.out.append(r > 0 ? ",[" : "[");
    for (int c = 0; c < columns; ++c) {
      if (c > 0) {
        writer.Raw(',');
      }
      // A cell may itself be a list, which then appears as an array nested in its row.
      WriteValue(writer, row.BorrowValueAt(c));
    }
    writer.Raw(']');
  }
  writer.out.append("]}");
  return std::move(writer.out);
}

// A copy of a table in typed columns; `views` point into the vectors of
// `data`, which never change after construction.
struct TableColumns {
  // The vectors run in parallel and are indexed by the row. The kind of a cell tells which of them
  // holds its content; the entries of the others stay at their filler value, except that an
  // integer cell also fills `reals`.
  struct Column {
    std::string name;
    std::vector<std::uint8_t> kinds;
    std::vector<std::int64_t> integers;
    std::vector<double> reals;
    // The texts of all rows end to end without separators. The cell of row r takes the bytes from
    // text_offsets[r] up to text_offsets[r + 1], so the cells "ab", null and "c" give "abc" with
    // the offsets 0, 2, 2, 3.
    std::string texts;
    std::vector<std::uint64_t> text_offsets;
  };

  // Works in three steps: size the vectors of each column, fill them row by row, and then take
  // pointers to them. The pointers must come last, because appending to `texts` can move its
  // buffer.
  explicit TableColumns(const ResultTable& table) : rows(table.size()) {
    const int count = ResultTable::HeaderIterator(&table, 0).size();
    const auto cells = static_cast<std::size_t>(rows);
    // The columns get their final number here, before any reference or pointer to one is taken;
    // growing `data` later could move them and leave the views dangling.
    data.resize(static_cast<std::size_t>(count));
    for (int c = 0; c < count; ++c) {
      Column& column = data[static_cast<std::size_t>(c)];
      column.name = (*ResultTable::HeaderIterator(&table, c)).GetName();
      // At least one element each, so that no pointer handed out is null.
      column.kinds.assign(std::max<std::size_t>(cells, 1), TARNWICK_TRANSACTION_CELL_NULL);
      column.integers.assign(std::max<std::size_t>(cells, 1), 0);
      column.reals.assign(std::max<std::size_t>(cells, 1), 0.0);
      // One offset more than there are rows, so that the end of the last cell can be read like
      // that of any other. The first offset stays 0.
      column.text_offsets.assign(cells + 1, 0);
    }
    // One writer serves the list cells of the whole table and is cleared before each of them,
    // which saves making a new buffer per cell.
    Writer list;
    for (int r = 0; r < rows; ++r) {
      const auto& row = *ResultTable::RowIterator(&table, r);
      const auto at = static_cast<std::size_t>(r);
      for (int c = 0; c < count; ++c) {
        Column& column = data[static_cast<std::size_t>(c)];
        const Value cell = row.BorrowValueAt(c);
        // Stays null for a null cell, and also for a cell of a kind that none of the branches
        // below knows.
        std::uint8_t kind = TARNWICK_TRANSACTION_CELL_NULL;
        if (cell.IsNull()) {
        } else if (cell.IsVector()) {
          kind = TARNWICK_TRANSACTION_CELL_LIST;
          list.out.clear();
          // A list has no typed vector of its own: its JSON text goes into `texts`, so the
          // integers 1 and 2 are stored as "[1,2]". The kind tells it from a string cell with the
          // same characters.
          WriteValue(list, cell);
          column.texts.append(list.out);
        } else if (cell.IsString()) {
          kind = TARNWICK_TRANSACTION_CELL_TEXT;
          column.texts.append(cell.GetAsString());
        } else if (cell.IsBool()) {
          kind = TARNWICK_TRANSACTION_CELL_BOOLEAN;
          // Booleans share the integer vector as 0 or 1 and are told from integers by their kind.
          column.integers[at] = cell.GetAsBool() ? 1 : 0;
        } else if (cell.IsInt64()) {
          kind = TARNWICK_TRANSACTION_CELL_INTEGER;
          column.integers[at] = cell.GetAsInt64();
          // Integers are stored as reals too, so a column that mixes integers and reals can be
          // read from `reals` alone. Beyond 2^53 in magnitude this copy may be rounded, while the
          // one in `integers` is exact.
          column.reals[at] = static_cast<double>(column.integers[at]);
        } else if (cell.IsDouble()) {
          kind = TARNWICK_TRANSACTION_CELL_REAL;
          column.reals[at] = cell.GetAsDouble();
        }
        column.kinds[at] = kind;
        // Must follow the append above and must run for cells without text too: their start and
        // end are then equal, and the next row starts at the right byte.
        column.text_offsets[at + 1] = column.texts.size();
      }
    }
    // Room for at least one view gives the vector storage even for a table without columns, in
    // line with the rule above that no pointer handed out is null.
    views.reserve(std::max<std::size_t>(data.size(), 1));
    for (Column& column : data) {
      // A bit mask of the kinds that occur in the column: a cell of kind k sets bit k, so kinds 1
      // and 3 together give 2 + 8 = 10. The loop runs over the real rows, so the filler element of
      // an empty table does not count and the mask is then 0.
      std::uint32_t present = 0;
      for (std::size_t r = 0; r < cells; ++r) {
        present |= 1U << column.kinds[r];
      }
      // The view owns nothing. Its pointers hold as long as this object lives and its vectors are
      // left alone; a copy of the object would carry views into the original.
      views.push_back({column.name.c_str(), column.kinds.data(), column.integers.data(),
                       column.reals.data(), column.texts.c_str(), column.text_offsets.data(),
                       present});
    }
  }

  // The true number of rows, which the vectors cannot tell: `kinds` has one element even when the
  // table has no rows.
  int rows;
  std::vector<Column> data;
  std::vector<tarnwick_transaction_table_column> views;
};

// Hands the text to C as one malloc'd, NUL-terminated buffer with its
// length, freeing what *out held.
void HandOut(const std::string& text, char** out, std::size_t* length) {
  // The length written after this counts the bytes of the text without the closing NUL, so a
  // caller need not search for the end.
  tarnwick::ctarnwick::SetString(out, text);
  *length = text.size();
}

// ---- Reading a batch ------------------------------------------------------

const boost::json::string& TextAt(const boost::json::array& fields, std::size_t index) {
  // Checks the position and the type in one step: a missing field or one that is not a string
  // throws, which ends the whole batch. The reference points into the parsed document and is valid
  // as long as that is.
  return fields.at(index).as_string();
}

// Copies nothing; callers that keep the text wrap the view in a std::string.
std::string_view View(const boost::json::string& text) { return {text.data(), text.size()}; }

// A value from its JSON form: a scalar, or an array of scalars of one kind.
Value ReadValue(const boost::json::value& json) {
  // Null and objects end in the default case and throw, so callers test for null first and treat
  // it as "no value".
  switch (json.kind()) {
    case boost::json::kind::string:
      return Value(std::string(View(json.get_string())));
    case boost::json::kind::bool_:
      return Value(json.get_bool());
    case boost::json::kind::int64:
      return Value(json.get_int64());
    case boost::json::kind::uint64:
      return Value(static_cast<std::int64_t>(json.get_uint64()));
    case boost::json::kind::double_:
      return Value(json.get_double());
    case boost::json::kind::array:
      break;
    default:
      throw std::invalid_argument("a value is a string, number, boolean or an array of them");
  }
  const auto& elements = json.get_array();
  // An empty array has no element to tell its kind by, so it is read as an empty list of strings.
  if (elements.empty()) {
    return Value(std::vector<std::string>());
  }
  // The first element decides the kind of the whole list, and the others must fit it: ["a", 1]
  // throws in as_string.
  switch (elements.front().kind()) {
    case boost::json::kind::string: {
      std::vector<std::string> texts;
      texts.reserve(elements.size());
      for (const auto& element : elements) {
        texts.emplace_back(View(element.as_string()));
      }
      return Value(std::move(texts));
    }
    case boost::json::kind::bool_: {
      std::vector<bool> flags;
      for (const auto& element : elements) {
        flags.push_back(element.as_bool());
      }
      return Value(std::move(flags));
    }
    case boost::json::kind::int64:
    case boost::json::kind::uint64: {
      std::vector<std::int64_t> numbers;
      for (const auto& element : elements) {
        // Converts only without loss: [1, 2.0] gives 1 and 2, while [1, 2.5] throws rather than
        // cutting off the fraction.
        numbers.push_back(element.to_number<std::int64_t>());
      }
      return Value(std::move(numbers));
    }
    case boost::json::kind::double_: {
      std::vector<double> numbers;
      for (const auto& element : elements) {
        // Integers are welcome after a leading real: [2.5, 1] gives 2.5 and 1.0.
        numbers.push_back(element.to_number<double>());
      }
      return Value(std::move(numbers));
    }
    default:
      // Reached when the first element is null, an object or another array, so nested lists are
      // refused.
      throw std::invalid_argument("a list value holds strings, booleans or numbers");
  }
}

// The enumerator called `name`; UNKNOWN_ENUM_NAME for a name that its table
// does not have.
template <typename Enum>
Enum EnumNamed(const std::string& name, const char* what) {
  // Turns the lookup's out_of_range into an exception with a status code of its own. Its message
  // names the kind of enumeration and the name in question, for example "unknown role name 'x'".
  try {
    return getEnumValueFromName<Enum>(name);
  } catch (const std::out_of_range&) {
    throw tarnwick::exceptions::Exception(tarnwick::StatusCode::UNKNOWN_ENUM_NAME,
                                          std::string("unknown ") + what + " name '" + name + "'");
  }
}

// Takes the form that WriteDataType writes: [name, is_reference, is_list]. An item that is missing
// or of the wrong type throws.
DataType ReadDataType(const boost::json::array& json) {
  const std::string name(View(TextAt(json, 0)));
  const bool reference = json.at(1).as_bool();
  const bool list = json.at(2).as_bool();
  // The name of a reference is taken as it stands, whereas that of an atomic type must be an
  // enumerator and is looked up. The type of the first argument selects the constructor of
  // DataType.
  if (reference) {
    return DataType(name, list);
  }
  return DataType(EnumNamed<tarnwick::entity::AtomicDataType>(name, "atomic data type"), list);
}

// The status code of a setter; anything but success ends the batch.
void Require(tarnwick::StatusCode code, const char* what) {
  // Setters report by return code, and this turns a bad code into an exception. Both insert
  // functions call it while they are still building entities, so the transaction has received none
  // of the batch by then.
  if (code != tarnwick::StatusCode::SUCCESS) {
    throw tarnwick::exceptions::Exception(
        code, std::string(what) + ": " + tarnwick::get_status_description(code));
  }
}

// An entity from its batch form (see ctarnwick.h).
std::unique_ptr<Entity> ReadEntity(const boost::json::array& fields) {
  // Reads the positions that WriteEntity writes, except 4 (the version id) and those after 11,
  // which are ignored. An empty text, or null for the data type and the value, means that the
  // setter is not called. If a later step throws, the unique_ptr frees the half-built entity.
  auto built = std::make_unique<Entity>();
  Entity& entity = *built;
  // The role is looked up without a test for an empty text, so unlike the optional fields it
  // cannot simply be left blank.
  entity.SetRole(EnumNamed<tarnwick::entity::Role>(std::string(View(TextAt(fields, 5))), "role"));
  if (!TextAt(fields, 0).empty()) {
    entity.SetId(std::string(View(TextAt(fields, 0))));
  }
  // The name is set even when it is empty, in contrast to the texts around it.
  entity.SetName(std::string(View(TextAt(fields, 1))));
  if (!TextAt(fields, 2).empty()) {
    entity.SetDescription(std::string(View(TextAt(fields, 2))));
  }
  if (!TextAt(fields, 3).empty()) {
    entity.SetUnit(std::string(View(TextAt(fields, 3))));
  }
  if (!TextAt(fields, 7).empty()) {
    entity.SetFilePath(std::string(View(TextAt(fields, 7))));
  }
  if (!TextAt(fields, 6).empty()) {
    Require(entity.SetLocalPath(std::string(View(TextAt(fields, 6)))), "local path");
  }
  if (!fields.at(8).is_null()) {
    Require(entity.SetDataType(ReadDataType(fields.at(8).as_array())), "data type");
  }
  if (!fields.at(9).is_null()) {
    Require(entity.SetValue(ReadValue(fields.at(9))), "value");
  }
  // Just the id and the name of a parent are read. The description that WriteEntity puts at
  // position 2 may be present but has no effect.
  for (const auto& item : fields.at(10).as_array()) {
    const auto& parent_fields = item.as_array();
    Parent parent;
    if (!TextAt(parent_fields, 0).empty()) {
      parent.SetId(std::string(View(TextAt(parent_fields, 0))));
    }
    if (!TextAt(parent_fields, 1).empty()) {
      parent.SetName(std::string(View(TextAt(parent_fields, 1))));
    }
    entity.AppendParent(parent);
  }
  for (const auto& item : fields.at(11).as_array()) {
    const auto& property_fields = item.as_array();
    Property property;
    if (!TextAt(property_fields, 0).empty()) {
      property.SetId(std::string(View(TextAt(property_fields, 0))));
    }
    if (!TextAt(property_fields, 1).empty()) {
      property.SetName(std::string(View(TextAt(property_fields, 1))));
    }
    if (!TextAt(property_fields, 2).empty()) {
      property.SetDescription(std::string(View(TextAt(property_fields, 2))));
    }
    if (!TextAt(property_fields, 3).empty()) {
      property.SetUnit(std::string(View(TextAt(property_fields, 3))));
    }
    const std::string importance(View(TextAt(property_fields, 4)));
    // An empty importance and "UNSPECIFIED" both leave the property as it was constructed, without
    // a lookup; any other name has to be an enumerator. ReadPackedEntity follows the same rule.
    if (!importance.empty() && importance != "UNSPECIFIED") {
      property.SetImportance(EnumNamed<tarnwick::entity::Importance>(importance, "importance"));
    }
    if (!property_fields.at(5).is_null()) {
      Require(property.SetDataType(ReadDataType(property_fields.at(5).as_array())), "data type");
    }
    if (!property_fields.at(6).is_null()) {
      Require(property.SetValue(ReadValue(property_fields.at(6))), "value");
    }
    entity.AppendProperty(property);
  }
  return built;
}

// ---- Reading a packed batch -------------------------------------------------

// The three streams of a packed batch (see ctarnwick.h), read front to back;
// running past the end of any of them is a malformed batch.
class PackedReader {
 public:
  // Keeps only pointers into the caller's buffers, which must outlive the reader and the views it
  // returns. A stream of length zero may come with a null pointer: its start and end are then
  // equal, and no method reads from it.
  PackedReader(const char* texts, std::size_t texts_length, const std::int64_t* numbers,
               std::size_t numbers_count, const double* reals, std::size_t reals_count)
      : texts_(texts),
        texts_end_(texts + texts_length),
        numbers_(numbers),
        numbers_end_(numbers + numbers_count),
        reals_(reals),
        reals_end_(reals + reals_count) {}

  std::string_view Text() {
    // The search stops at the end of the stream, so a last text without its NUL is an error and
    // not a read past the buffer. An empty stream skips memchr, as its pointer may be null.
    const void* end =
        texts_ == texts_end_
            ? nullptr
            : std::memchr(texts_, '\0', static_cast<std::size_t>(texts_end_ - texts_));
    if (end == nullptr) {
      throw std::invalid_argument("the packed batch has fewer texts than its entities need");
    }
    const std::string_view text(texts_,
                                static_cast<std::size_t>(static_cast<const char*>(end) - texts_));
    // Steps over the NUL as well, so an empty text also moves the cursor by one byte. The bytes
    // "ab", NUL, NUL, "c", NUL are read as "ab", "" and "c".
    texts_ += text.size() + 1;
    return text;
  }

  // The three streams advance independently: only the order of the reads within one stream
  // matters, not how they interleave.
  std::int64_t Number() {
    if (numbers_ == numbers_end_) {
      throw std::invalid_argument("the packed batch has fewer numbers than its entities need");
    }
    return *numbers_++;
  }

  // A count, at most what the rest of the numbers could describe.
  std::size_t Count(const char* what) {
    // Each list element, parent or property takes at least one entry or byte from some stream, so
    // a count above everything left can never be met. With 3 numbers, 4 text bytes and no reals
    // left after the count itself, the limit is 7. Checking this first keeps callers from
    // allocating for a count that the batch cannot back.
    const std::int64_t count = Number();
    if (count < 0 ||
        count > numbers_end_ - numbers_ + (texts_end_ - texts_) + (reals_end_ - reals_)) {
      throw std::invalid_argument(std::string("the packed batch has an impossible ") + what +
                                  " count");
    }
    return static_cast<std::size_t>(count);
  }

  double Real() {
    if (reals_ == reals_end_) {
      throw std::invalid_argument("the packed batch has fewer reals than its entities need");
    }
    return *reals_++;
  }

  // All three streams have to be used up; a leftover in any of them shows that the count of
  // entities and the streams do not match.
  bool AtEnd() const {
    return texts_ == texts_end_ && numbers_ == numbers_end_ && reals_ == reals_end_;
  }

 private:
  const char* texts_;
  const char* const texts_end_;
  const std::int64_t* numbers_;
  const std::int64_t* const numbers_end_;
  const double* reals_;
  const double* const reals_end_;
};

// The value kinds of a packed batch.
enum PackedKind : std::int64_t {
  // The same numbers mark the kind of a value and the kind of the elements of a list, but a list
  // accepts only 1 to 4: neither nulls nor lists can be its elements.
  kPackedNull = 0,
  kPackedInteger = 1,
  kPackedReal = 2,
  kPackedBoolean = 3,
  kPackedText = 4,
  kPackedList = 5
};

std::optional<Value> ReadPackedValue(PackedReader& in) {
  // The kind comes first and decides which stream holds the content. The integer 7 is the numbers
  // 1, 7, and a real is the number 2 plus one entry among the reals. A null gives nullopt, and the
  // caller then sets no value.
  const std::int64_t kind = in.Number();
  switch (kind) {
    case kPackedNull:
      return std::nullopt;
    case kPackedInteger:
      return Value(in.Number());
    case kPackedReal:
      return Value(in.Real());
    case kPackedBoolean:
      return Value(in.Number() != 0);
    case kPackedText:
      return Value(std::string(in.Text()));
    case kPackedList:
      break;
    default:
      throw std::invalid_argument("the packed batch has an unknown value kind " +
                                  std::to_string(kind));
  }
  // A list continues with its element kind and its size: the texts "a" and "b" are the numbers 5,
  // 4, 2 and two entries among the texts. As the kind is explicit, an empty list keeps its element
  // type, which the JSON form cannot express.
  const std::int64_t element = in.Number();
  const std::size_t size = in.Count("list element");
  switch (element) {
    case kPackedInteger: {
      // The size has passed Count, so this allocation stays in proportion to the buffers that the
      // caller gave.
      std::vector<std::int64_t> numbers(size);
      for (auto& number : numbers) {
        number = in.Number();
      }
      return Value(std::move(numbers));
    }
    case kPackedReal: {
      std::vector<double> numbers(size);
      for (auto& number : numbers) {
        number = in.Real();
      }
      return Value(std::move(numbers));
    }
    case kPackedBoolean: {
      // Filled by index because the elements of a vector<bool> are proxies, which the `auto&`
      // loops of the other cases cannot bind to.
      std::vector<bool> flags(size);
      for (std::size_t i = 0; i < size; ++i) {
        flags[i] = in.Number() != 0;
      }
      return Value(std::move(flags));
    }
    case kPackedText: {
      std::vector<std::string> texts;
      texts.reserve(size);
      for (std::size_t i = 0; i < size; ++i) {
        texts.emplace_back(in.Text());
      }
      return Value(std::move(texts));
    }
    default:
      throw std::invalid_argument("the packed batch has an unknown list element kind " +
                                  std::to_string(element));
  }
}

// A data type: 0 none, 1 atomic, 2 reference, 3 list of atomic, 4 list of
// reference, each but 0 followed by its name among the texts.
std::optional<DataType> ReadPackedDataType(PackedReader& in) {
  // Kind 0 takes no text. For the others the range is checked before the name is read.
  const std::int64_t kind = in.Number();
  if (kind == 0) {
    return std::nullopt;
  }
  if (kind < 0 || kind > 4) {
    throw std::invalid_argument("the packed batch has an unknown data type kind " +
                                std::to_string(kind));
  }
  const std::string name(in.Text());
  // Kinds 3 and 4 are lists, 2 and 4 references; so 4 is both, and 1 is a single atomic type.
  const bool list = kind >= 3;
  if (kind == 2 || kind == 4) {
    return DataType(name, list);
  }
  return DataType(EnumNamed<tarnwick::entity::AtomicDataType>(name, "atomic data type"), list);
}

std::unique_ptr<Entity> ReadPackedEntity(PackedReader& in) {
  auto built = std::make_unique<Entity>();
  Entity& entity = *built;
  // The order of these seven reads is the format itself. Each text has to be read even if it is
  // empty, or the later ones would shift. Once they are in locals, the setters below may run in
  // another order than the stream. Unlike the JSON form there is no place for a version id.
  const std::string_view id = in.Text();
  const std::string_view name = in.Text();
  const std::string_view description = in.Text();
  const std::string_view unit = in.Text();
  const std::string_view role = in.Text();
  const std::string_view local_path = in.Text();
  const std::string_view file_path = in.Text();
  entity.SetRole(EnumNamed<tarnwick::entity::Role>(std::string(role), "role"));
  if (!id.empty()) {
    entity.SetId(std::string(id));
  }
  entity.SetName(std::string(name));
  if (!description.empty()) {
    entity.SetDescription(std::string(description));
  }
  if (!unit.empty()) {
    entity.SetUnit(std::string(unit));
  }
  if (!file_path.empty()) {
    entity.SetFilePath(std::string(file_path));
  }
  if (!local_path.empty()) {
    Require(entity.SetLocalPath(std::string(local_path)), "local path");
  }
  // From here the numbers are read in a fixed order: data type, value, count of parents, count of
  // properties. An entity without any of them still needs four zeros.
  if (const auto datatype = ReadPackedDataType(in)) {
    Require(entity.SetDataType(*datatype), "data type");
  }
  if (const auto value = ReadPackedValue(in)) {
    Require(entity.SetValue(*value), "value");
  }
  const std::size_t parents = in.Count("parent");
  // Each parent is two texts, id and name, and takes nothing from the numbers.
  for (std::size_t i = 0; i < parents; ++i) {
    const std::string_view parent_id = in.Text();
    const std::string_view parent_name = in.Text();
    Parent parent;
    if (!parent_id.empty()) {
      parent.SetId(std::string(parent_id));
    }
    if (!parent_name.empty()) {
      parent.SetName(std::string(parent_name));
    }
    entity.AppendParent(parent);
  }
  const std::size_t properties = in.Count("property");
  for (std::size_t i = 0; i < properties; ++i) {
    // Five texts come first for each property, then its data type and its value, whose own texts,
    // if any, follow those five in the stream.
    const std::string_view property_id = in.Text();
    const std::string_view property_name = in.Text();
    const std::string_view property_description = in.Text();
    const std::string_view property_unit = in.Text();
    const std::string_view importance = in.Text();
    Property property;
    if (!property_id.empty()) {
      property.SetId(std::string(property_id));
    }
    if (!property_name.empty()) {
      property.SetName(std::string(property_name));
    }
    if (!property_description.empty()) {
      property.SetDescription(std::string(property_description));
    }
    if (!property_unit.empty()) {
      property.SetUnit(std::string(property_unit));
    }
    if (!importance.empty() && importance != "UNSPECIFIED") {
      property.SetImportance(
          EnumNamed<tarnwick::entity::Importance>(std::string(importance), "importance"));
    }
    if (const auto datatype = ReadPackedDataType(in)) {
      Require(property.SetDataType(*datatype), "data type");
    }
    if (const auto value = ReadPackedValue(in)) {
      Require(property.SetValue(*value), "value");
    }
    entity.AppendProperty(property);
  }
  return built;
}

}  // namespace

extern "C" {

// Gives the entities, the count and the table in one JSON text. Both output pointers are checked
// before the text is built, which is the costly part.
int tarnwick_transaction_transaction_get_results_json(tarnwick_transaction_transaction* transaction,
                                                      char** out, size_t* length) {
  return Guard(
      "int tarnwick_transaction_transaction_get_results_json( tarnwick_transaction_transaction "
      "*transaction, char **out, size_t *length)",
      [&](const Call& call) {
        const Transaction* object = call.Unwrap<Transaction>(transaction, "transaction");
        call.Require(out, "out");
        call.Require(length, "length");
        HandOut(WriteResults(*object, true), out, length);
        return 0;
      });
}

// The same text without the table: it ends after "count" and has neither "columns" nor "rows".
int tarnwick_transaction_transaction_get_entities_json(
    tarnwick_transaction_transaction* transaction, char** out, size_t* length) {
  return Guard(
      "int tarnwick_transaction_transaction_get_entities_json( tarnwick_transaction_transaction "
      "*transaction, char **out, size_t *length)",
      [&](const Call& call) {
        const Transaction* object = call.Unwrap<Transaction>(transaction, "transaction");
        call.Require(out, "out");
        call.Require(length, "length");
        HandOut(WriteResults(*object, false), out, length);
        return 0;
      });
}

int tarnwick_transaction_transaction_create_table_columns(
    tarnwick_transaction_transaction* transaction, tarnwick_transaction_table_columns* out) {
  return Guard(
      "int tarnwick_transaction_transaction_create_table_columns( "
      "tarnwick_transaction_transaction *transaction, tarnwick_transaction_table_columns *out)",
      [&](const Call& call) {
        const Transaction* object = call.Unwrap<Transaction>(transaction, "transaction");
        call.Require(out, "out");
        // Copies the whole table once, so later reads through the handle need neither the
        // transaction nor a call per cell.
        auto columns = std::make_unique<TableColumns>(object->GetResultTable());
        // The release passes ownership on to the handle, which holds the columns until
        // tarnwick_transaction_delete_table_columns is called.
        tarnwick::ctarnwick::Fill(out, columns.release(), true);
        return 0;
      });
}

int tarnwick_transaction_table_columns_get(tarnwick_transaction_table_columns* columns, int* rows,
                                           int* count,
                                           const tarnwick_transaction_table_column** out) {
  return Guard(
      "int tarnwick_transaction_table_columns_get( tarnwick_transaction_table_columns *columns, "
      "int *rows, int *count, const tarnwick_transaction_table_column **out)",
      [&](const Call& call) {
        // Copies nothing: the array and the pointers in it belong to the columns object, so a
        // caller must not free them or use them after deleting that object.
        const TableColumns* object = call.Unwrap<TableColumns>(columns, "columns");
        call.Require(rows, "rows");
        call.Require(count, "count");
        call.Require(out, "out");
        *rows = object->rows;
        *count = static_cast<int>(object->views.size());
        *out = object->views.data();
        return 0;
      });
}

int tarnwick_transaction_delete_table_columns(tarnwick_transaction_table_columns* columns) {
  // Ends the life of everything that tarnwick_transaction_table_columns_get returned for this
  // handle, the column names included.
  return tarnwick::ctarnwick::Delete<TableColumns>(
      "int tarnwick_transaction_delete_table_columns( tarnwick_transaction_table_columns "
      "*columns)",
      columns, "columns");
}

int tarnwick_transaction_transaction_insert_json(tarnwick_transaction_transaction* transaction,
                                                 const char* entities, size_t length, int* added) {
  return Guard(
      "int tarnwick_transaction_transaction_insert_json( tarnwick_transaction_transaction "
      "*transaction, const char *entities, size_t length, int *added)",
      [&](const Call& call) {
        Transaction* object = call.Unwrap<Transaction>(transaction, "transaction");
        call.Require(added, "added");
        // A null pointer is allowed with a length of zero, but the empty text then fails in the
        // parser; an empty batch has to be sent as [].
        if (length > 0) {
          call.Require(entities, "entities");
        }
        *added = 0;
        // Every entity is built before the first is added, so that a
        // malformed batch adds nothing.
        const boost::json::value document = boost::json::parse(std::string_view(entities, length));
        // Owns the entities while the batch is read, so an exception halfway frees those already
        // built.
        std::vector<std::unique_ptr<Entity>> built;
        for (const auto& item : document.as_array()) {
          built.push_back(ReadEntity(item.as_array()));
        }
        // Also the result for an empty batch, for which the loop below does not run.
        int code = static_cast<int>(tarnwick::StatusCode::GO_ON);
        for (auto& entity : built) {
          // The entities are this function's own: the request takes their
          // messages over instead of copying them.
          code = static_cast<int>(object->InsertEntity(std::move(*entity)));
          // A positive code stops the batch, while zero and negative codes let it go on. Entities
          // inserted earlier are not taken back: if the third of five is refused, its code is
          // returned and *added is 2, which is also the index of the refused one.
          if (code > 0) {
            return code;
          }
          ++*added;
        }
        return code;
      });
}

int tarnwick_transaction_transaction_insert_packed(tarnwick_transaction_transaction* transaction,
                                                   int count, const char* texts,
                                                   size_t texts_length, const int64_t* numbers,
                                                   size_t numbers_count, const double* reals,
                                                   size_t reals_count, int* added) {
  return Guard(
      "int tarnwick_transaction_transaction_insert_packed( tarnwick_transaction_transaction "
      "*transaction, int count, const char *texts, size_t texts_length, const int64_t *numbers, "
      "size_t numbers_count, const double *reals, size_t reals_count, int *added)",
      [&](const Call& call) {
        Transaction* object = call.Unwrap<Transaction>(transaction, "transaction");
        call.Require(added, "added");
        // A stream that the batch does not use may be passed as null with a length of zero;
        // PackedReader never reads from it then.
        if (texts_length > 0) {
          call.Require(texts, "texts");
        }
        if (numbers_count > 0) {
          call.Require(numbers, "numbers");
        }
        if (reals_count > 0) {
          call.Require(reals, "reals");
        }
        *added = 0;
        // Must come before the reserve below, where a negative count would turn into a huge
        // size_t.
        if (count < 0) {
          throw std::invalid_argument("a packed batch has no negative count of entities");
        }
        // Every entity is built before the first is added, so that a
        // malformed batch adds nothing.
        PackedReader in(texts, texts_length, numbers, numbers_count, reals, reals_count);
        std::vector<std::unique_ptr<Entity>> built;
        // The count has not been compared with the streams yet, so at most 1 << 20 = 1048576
        // places are reserved on its word. Beyond that the vector grows as entities are really
        // read.
        built.reserve(static_cast<std::size_t>(std::min(count, 1 << 20)));
        // One reader serves the whole batch, and each entity starts where the one before it ended.
        // A count that is too high therefore fails with an exception when a stream runs out.
        for (int i = 0; i < count; ++i) {
          built.push_back(ReadPackedEntity(in));
        }
        // Checked before the first insert, so a batch whose count is too low is refused as a whole
        // instead of being added in part.
        if (!in.AtEnd()) {
          throw std::invalid_argument("the packed batch holds more than its entities");
        }
        int code = static_cast<int>(tarnwick::StatusCode::GO_ON);
        for (auto& entity : built) {
          // Moves the entity into the transaction and treats its code as
          // tarnwick_transaction_transaction_insert_json does: *added counts those accepted before
          // a positive code.
          code = static_cast<int>(object->InsertEntity(std::move(*entity)));
          if (code > 0) {
            return code;
          }
          ++*added;
        }
        return code;
      });
}

}  // extern "C"
