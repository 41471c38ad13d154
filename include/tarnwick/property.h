#ifndef TARNWICK_PROPERTY_H_
#define TARNWICK_PROPERTY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tarnwick/data_type.h"
#include "tarnwick/export.h"
#include "tarnwick/importance.h"
#include "tarnwick/protobuf_wrapper.h"
#include "tarnwick/status_code.h"
#include "tarnwick/value.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::entity {

class Entity;

// A property as attached to an entity: a view of a wire Property. A property
// obtained from an entity (Entity::GetProperties().mutable_at(i)) is a live
// view of the entity's wire property, borrowed from the entity and valid as
// long as it, so changes made through it are part of the entity's next
// request. Its value and data type objects are borrowed from it in turn.
// Not thread-safe.
class TARNWICK_EXPORT Property
    : public utility::ScalarProtoMessageWrapper<voskel::entity::v1::Property> {
 public:
  // Views a new, empty wire Property on an arena of its own; null value,
  // undefined data type.
  Property();
  // Views `wrapped` in place, which must outlive the property; value and
  // data type view its fields if present.
  explicit Property(voskel::entity::v1::Property* wrapped);
  // Views the source's message and traces the move on the entity channel.
  // The source views nothing afterwards (nor do its value and data type) and
  // may only be destroyed (or passed to Entity::AppendProperty, which then
  // appends an empty property).
  Property(Property&& other);
  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;
  Property& operator=(Property&&) = delete;
  ~Property() override;

  const std::string& GetId() const { return wrapped->id(); }
  const std::string& GetName() const { return wrapped->name(); }
  const std::string& GetDescription() const { return wrapped->description(); }
  const std::string& GetUnit() const { return wrapped->unit(); }
  Importance GetImportance() const { return static_cast<Importance>(wrapped->importance()); }
  const Value& GetValue() const { return value; }
  const DataType& GetDataType() const { return data_type; }

  void SetId(const std::string& id) { wrapped->set_id(id); }
  void SetName(const std::string& name) { wrapped->set_name(name); }
  void SetDescription(const std::string& description) { wrapped->set_description(description); }
  void SetUnit(const std::string& unit) { wrapped->set_unit(unit); }
  void SetImportance(Importance importance) {
    wrapped->set_importance(static_cast<voskel::entity::v1::Importance>(importance));
  }

  // Copies the data type into the wire property (an undefined one clears
  // it). The object returned by GetDataType() stays the same; its cached
  // sub-views are discarded. Always SUCCESS.
  StatusCode SetDataType(const DataType& new_data_type);
  StatusCode SetDataType(const std::string& name, bool list_type);
  StatusCode SetDataType(AtomicDataType type, bool list_type);

  // Copies the value into the wire property (a value that neither views nor
  // copies a wire value clears it). The object returned by GetValue() stays the same; its cached
  // vector is discarded. Always SUCCESS.
  StatusCode SetValue(const Value& new_value);
  StatusCode SetValue(const AbstractValue& new_value);
  StatusCode SetValue(const std::string& new_value);
  StatusCode SetValue(const char* new_value);
  StatusCode SetValue(double new_value);
  StatusCode SetValue(int64_t new_value);
  StatusCode SetValue(int new_value);
  StatusCode SetValue(bool new_value);
  StatusCode SetValue(const std::vector<std::string>& new_value);
  StatusCode SetValue(const std::vector<char*>& new_value);
  StatusCode SetValue(const std::vector<int>& new_value);
  StatusCode SetValue(const std::vector<int64_t>& new_value);
  StatusCode SetValue(const std::vector<double>& new_value);
  StatusCode SetValue(const std::vector<bool>& new_value);

 private:
  friend class Entity;

  Value value;
  DataType data_type;
};

// The properties of an entity, in order. Created only by Entity.
class TARNWICK_EXPORT Properties
    : public RepeatedPtrFieldWrapper<Property, voskel::entity::v1::Property> {
 public:
  ~Properties() override = default;

 private:
  friend class Entity;
  explicit Properties(Field* field) : RepeatedPtrFieldWrapper(field) {}
};

}  // namespace tarnwick::entity

#endif  // TARNWICK_PROPERTY_H_
