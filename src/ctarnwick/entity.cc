// C functions for entities, properties, parents, messages, data types and
// values. Value handles always carry an AbstractValue pointer (owned Values,
// an entity's or property's Value, or a ScalarValue element of a list), so
// that every object can be reached through the same virtual interface.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ctarnwick.h"
#include "ctarnwick/common.h"
#include "tarnwick/atomic_data_type.h"
#include "tarnwick/data_type.h"
#include "tarnwick/entity.h"
#include "tarnwick/enum_names.h"
#include "tarnwick/importance.h"
#include "tarnwick/message.h"
#include "tarnwick/role.h"
#include "tarnwick/value.h"

using tarnwick::ctarnwick::Call;
using tarnwick::ctarnwick::Catch;
using tarnwick::ctarnwick::Delete;
using tarnwick::ctarnwick::Fill;
using tarnwick::ctarnwick::GetPlain;
using tarnwick::ctarnwick::Guard;
using tarnwick::ctarnwick::Lend;
using tarnwick::ctarnwick::SetString;
using tarnwick::entity::AbstractValue;
using tarnwick::entity::AtomicDataType;
using tarnwick::entity::DataType;
using tarnwick::entity::Entity;
using tarnwick::entity::Importance;
using tarnwick::entity::Message;
using tarnwick::entity::Parent;
using tarnwick::entity::Property;
using tarnwick::entity::Role;
using tarnwick::entity::Value;
using tarnwick::utility::getEnumNameFromValue;
using tarnwick::utility::getEnumValueFromName;

namespace {

// Getter of a text field: `read` maps the object to the text to copy.
template <typename Object, typename Handle, typename Read>
int GetText(const char* prototype, Handle* handle, const char* argument, char** out, Read read) {
  // The `prototype` text is written out by hand at each call and the compiler doesn't check it
  // against the real signature, so a changed signature needs its text changed too. The body runs
  // inside Guard because a C caller cannot take a C++ exception.
  return Guard(prototype, [&](const Call& call) {
    // The next lines dereference `object` and write through `out` without testing either, so they
    // depend on Unwrap and Require not coming back when the argument is unusable. The handle is
    // dealt with first, so when both are bad the handle is the one reported.
    const Object* object = call.Unwrap<Object>(handle, argument);
    call.Require(out, "out");
    // `read` may return a temporary, as DataTypeName does with its std::string. It dies at the end
    // of this statement, so the C caller must receive a copy and never a pointer into it.
    SetString(out, read(*object));
    return 0;
  });
}

// Setter of a text field: `write` stores the copied text in the object.
template <typename Object, typename Handle, typename Write>
int SetText(const char* prototype, Handle* handle, const char* argument, const char* text,
            const char* text_argument, Write write) {
  // `text_argument` is passed separately from `argument` because the text parameter is named
  // differently in each setter, for example "id" or "file_path", and the check has to name the
  // right one.
  return Guard(prototype, [&](const Call& call) {
    Object* object = call.Unwrap<Object>(handle, argument);
    // This must come before the std::string is built below, since constructing a std::string from
    // a null pointer is undefined behaviour.
    call.Require(text, text_argument);
    // The temporary string lives only for this statement. Whatever `write` does, the function then
    // returns 0, so a setter whose status the caller must see cannot be built on this helper;
    // tarnwick_entity_entity_set_local_path is written out for that reason.
    write(*object, std::string(text));
    return 0;
  });
}

// Lends element `index` of one of an entity's lists; `list` maps the entity
// to the list.
template <typename OutHandle, typename List>
int GetElement(const char* prototype, tarnwick_entity_entity* entity, OutHandle* out, int index,
               List list) {
  // `index` goes to the list unchanged and no range test is made here. `list` has to return a
  // reference: the lent handle keeps the address of an element, and if `list` returned a copy,
  // that address would point into a list destroyed when the lambda ends.
  return Lend<Entity>(prototype, entity, "entity", out,
                      [&](const Entity& e) { return list(e).mutable_at(index); });
}

// Creates a value of the handle's own from `make()`.
template <typename Make>
int CreateValue(const char* prototype, tarnwick_entity_value* out, Make make) {
  // `make` receives the Call so that it can check its own arguments, as the string and list
  // creators do, under the same guard and prototype text as `out`.
  return Guard(prototype, [&](const Call& call) {
    // `out` is checked before `make` allocates. In the other order, a bad `out` would leave a new
    // object with no handle to hold it.
    call.Require(out, "out");
    // The callers' lambdas may return a Value pointer. Assigning it here converts it to the base
    // pointer before Fill sees it, which matches the type that the value readers and
    // tarnwick_entity_delete_value later unwrap.
    AbstractValue* object = make(call);
    Fill(out, object, true);
    return 0;
  });
}

// Creates a list value from `length` elements of a C array; a length of 0
// or less gives an empty list.
template <typename Element, typename CElement>
int CreateVectorValue(const char* prototype, tarnwick_entity_value* out, const CElement* value,
                      int length) {
  // `Element` is named by the caller, while `CElement` is deduced from the array. For a `const
  // char**` argument `CElement` becomes `const char*` and `Element` is std::string; for the
  // numeric and bool arrays the two are the same type.
  return CreateValue(prototype, out, [&](const Call& call) -> AbstractValue* {
    int count = 0;
    // Arrays of pointers need more than a length check, because every element is turned into a
    // std::string below and a null element cannot be. The choice is made at compile time, so the
    // numeric and bool arrays never instantiate the string check.
    if constexpr (std::is_pointer_v<CElement>) {
      count = call.RequireStrings(length, value, "value");
    } else {
      count = call.RequireLength(length, value, "value");
    }
    // The range ends at `count`, not at `length`. With `length` -3 the count is 0, so the range is
    // empty, whereas `value + length` would give a reversed range. With `length` 3 the three
    // elements are copied into a new vector, so the list does not refer to the caller's array.
    return new Value(std::vector<Element>(value, value + count));
  });
}

// The name of a data type: the atomic type's name or the referenced name, for
// a list that of its element type, else the empty text.
std::string DataTypeName(const DataType& data_type) {
  // Each kind is tested before its matching GetAs call, so no accessor is used on a data type of
  // another kind. Keep test and accessor together when adding a kind.
  if (data_type.IsAtomic()) {
    return getEnumNameFromValue(data_type.GetAsAtomic());
  }
  if (data_type.IsReference()) {
    return data_type.GetAsReference().GetName();
  }
  // A list and a single item of the same type give the same name: the reference data type "Foo"
  // and the list of references to "Foo" both give "Foo". Callers who must tell them apart need the
  // is_list_of functions as well.
  if (data_type.IsList()) {
    const auto& list = data_type.GetAsList();
    if (list.IsListOfAtomic()) {
      return getEnumNameFromValue(list.GetAtomicDataType());
    }
    if (list.IsListOfReference()) {
      return list.GetReferenceDataType().GetName();
    }
  }
  // Reached by a data type that is none of the three kinds, and by a list of neither atomic nor
  // reference elements. The getter still returns 0 in that case, so an empty name is a normal
  // result and not a failure.
  return std::string();
}

}  // namespace

extern "C" {

// ---- Entities: creation and scalar fields ---------------------------------

int tarnwick_entity_create_entity(tarnwick_entity_entity* out) {
  return Guard("int tarnwick_entity_create_entity(tarnwick_entity_entity *out)",
               [&](const Call& call) {
                 // Checked before the allocation in the next line, so that no entity is created
                 // without a handle to receive it.
                 call.Require(out, "out");
                 // The last argument marks the entity as the handle's own. Handles filled through
                 // Lend refer instead to an object that belongs to something else.
                 Fill(out, new Entity(), true);
                 return 0;
               });
}

int tarnwick_entity_delete_entity(tarnwick_entity_entity* out) {
  // The template argument has to name the type that was put into the handle on creation, here
  // Entity, since the object is destroyed as that type.
  return Delete<Entity>("int tarnwick_entity_delete_entity(tarnwick_entity_entity *out)", out,
                        "out");
}

int tarnwick_entity_entity_get_id(tarnwick_entity_entity* entity, char** out) {
  return GetText<Entity>(
      "int tarnwick_entity_entity_get_id(tarnwick_entity_entity *entity, char **out)", entity,
      "entity", out, [](const Entity& e) { return e.GetId(); });
}

int tarnwick_entity_entity_get_name(tarnwick_entity_entity* entity, char** out) {
  return GetText<Entity>(
      "int tarnwick_entity_entity_get_name(tarnwick_entity_entity *entity, char **out)", entity,
      "entity", out, [](const Entity& e) { return e.GetName(); });
}

int tarnwick_entity_entity_get_description(tarnwick_entity_entity* entity, char** out) {
  return GetText<Entity>(
      "int tarnwick_entity_entity_get_description(tarnwick_entity_entity *entity, char **out)",
      entity, "entity", out, [](const Entity& e) { return e.GetDescription(); });
}

int tarnwick_entity_entity_get_unit(tarnwick_entity_entity* entity, char** out) {
  return GetText<Entity>(
      "int tarnwick_entity_entity_get_unit(tarnwick_entity_entity *entity, char **out)", entity,
      "entity", out, [](const Entity& e) { return e.GetUnit(); });
}

int tarnwick_entity_entity_get_version_id(tarnwick_entity_entity* entity, char** out) {
  return GetText<Entity>(
      "int tarnwick_entity_entity_get_version_id(tarnwick_entity_entity *entity, char **out)",
      entity, "entity", out, [](const Entity& e) { return e.GetVersionId(); });
}

// The role leaves as its enum name and not as a number, so the text can be handed back to
// tarnwick_entity_entity_set_role, which does the reverse lookup.
int tarnwick_entity_entity_get_role(tarnwick_entity_entity* entity, char** out) {
  return GetText<Entity>(
      "int tarnwick_entity_entity_get_role(tarnwick_entity_entity *entity, char **out)", entity,
      "entity", out, [](const Entity& e) { return getEnumNameFromValue(e.GetRole()); });
}

// The path is converted with string(), which uses the platform's native narrow encoding. The
// setter builds its path from a plain char string in that same encoding, so the two match each
// other.
int tarnwick_entity_entity_get_local_path(tarnwick_entity_entity* entity, char** out) {
  return GetText<Entity>(
      "int tarnwick_entity_entity_get_local_path(tarnwick_entity_entity *entity, char **out)",
      entity, "entity", out, [](const Entity& e) { return e.GetLocalPath().string(); });
}

// Unlike the local path, the file path is handled as plain text in both getter and setter and
// never passes through std::filesystem, so its separators are not touched here.
int tarnwick_entity_entity_get_file_path(tarnwick_entity_entity* entity, char** out) {
  return GetText<Entity>(
      "int tarnwick_entity_entity_get_file_path(tarnwick_entity_entity *entity, char **out)",
      entity, "entity", out, [](const Entity& e) { return e.GetFilePath(); });
}

int tarnwick_entity_entity_set_role(tarnwick_entity_entity* entity, const char* role) {
  // Functions that look up an enum name run Guard with Catch::kEnumName, so that a failed lookup
  // is dealt with at this boundary. A new function that calls getEnumValueFromName needs the same
  // mode; the plain Guard is for those without a lookup.
  return Guard<Catch::kEnumName>(
      "int tarnwick_entity_entity_set_role(tarnwick_entity_entity *entity, const char *role)",
      [&](const Call& call) {
        Entity* object = call.Unwrap<Entity>(entity, "entity");
        call.Require(role, "role");
        // The name is looked up before SetRole is entered, so a lookup that throws leaves the
        // entity with its former role.
        object->SetRole(getEnumValueFromName<Role>(role));
        return 0;
      });
}

int tarnwick_entity_entity_set_id(tarnwick_entity_entity* entity, const char* id) {
  return SetText<Entity>(
      "int tarnwick_entity_entity_set_id(tarnwick_entity_entity *entity, const char *id)", entity,
      "entity", id, "id", [](Entity& e, const std::string& text) { e.SetId(text); });
}

int tarnwick_entity_entity_set_name(tarnwick_entity_entity* entity, const char* name) {
  return SetText<Entity>(
      "int tarnwick_entity_entity_set_name(tarnwick_entity_entity *entity, const char *name)",
      entity, "entity", name, "name", [](Entity& e, const std::string& text) { e.SetName(text); });
}

int tarnwick_entity_entity_set_description(tarnwick_entity_entity* entity,
                                           const char* description) {
  return SetText<Entity>(
      "int tarnwick_entity_entity_set_description(tarnwick_entity_entity *entity, const char "
      "*description)",
      entity, "entity", description, "description",
      [](Entity& e, const std::string& text) { e.SetDescription(text); });
}

int tarnwick_entity_entity_set_unit(tarnwick_entity_entity* entity, const char* unit) {
  return SetText<Entity>(
      "int tarnwick_entity_entity_set_unit(tarnwick_entity_entity *entity, const char *unit)",
      entity, "entity", unit, "unit", [](Entity& e, const std::string& text) { e.SetUnit(text); });
}

int tarnwick_entity_entity_set_file_path(tarnwick_entity_entity* entity, const char* file_path) {
  return SetText<Entity>(
      "int tarnwick_entity_entity_set_file_path(tarnwick_entity_entity *entity, const char "
      "*file_path)",
      entity, "entity", file_path, "file_path",
      [](Entity& e, const std::string& text) { e.SetFilePath(text); });
}

int tarnwick_entity_entity_set_local_path(tarnwick_entity_entity* entity, const char* local_path) {
  // Written out instead of using SetText because SetLocalPath returns a result that the C caller
  // should get. SetText would drop it and return 0.
  return Guard(
      "int tarnwick_entity_entity_set_local_path(tarnwick_entity_entity *entity, const char "
      "*local_path)",
      [&](const Call& call) {
        Entity* object = call.Unwrap<Entity>(entity, "entity");
        call.Require(local_path, "local_path");
        // The result of SetLocalPath becomes the return code of the C function, so a nonzero code
        // can come from the entity itself as well as from the argument checks.
        return static_cast<int>(object->SetLocalPath(std::filesystem::path(local_path)));
      });
}

int tarnwick_entity_entity_get_datatype(tarnwick_entity_entity* entity,
                                        tarnwick_entity_datatype* out) {
  // The out handle gets the address of the entity's existing data type, not a new object. It can
  // be used only as long as that entity lives, and a later change of the entity's data type may
  // show through it.
  return Lend<Entity>(
      "int tarnwick_entity_entity_get_datatype(tarnwick_entity_entity *entity, "
      "tarnwick_entity_datatype *out)",
      entity, "entity", out, [](const Entity& e) { return &e.GetDataType(); });
}

int tarnwick_entity_entity_set_datatype(tarnwick_entity_entity* entity,
                                        tarnwick_entity_datatype* datatype) {
  return Guard(
      "int tarnwick_entity_entity_set_datatype(tarnwick_entity_entity *entity, "
      "tarnwick_entity_datatype *datatype)",
      [&](const Call& call) {
        Entity* object = call.Unwrap<Entity>(entity, "entity");
        // Both handles are unwrapped before the entity is touched, so a bad `datatype` leaves it
        // unchanged. The call does not release the `datatype` handle; one made by a create
        // function still has to be deleted by the caller.
        const DataType* source = call.Unwrap<DataType>(datatype, "datatype");
        // The entity may answer with a status of its own, which is passed on as the return code.
        // Callers should test it, as a return without an exception does not by itself mean that
        // the data type was taken.
        return static_cast<int>(object->SetDataType(*source));
      });
}

int tarnwick_entity_entity_get_value(tarnwick_entity_entity* entity, tarnwick_entity_value* out) {
  // The lambda's return type decides which pointer type goes into the handle. Without the cast it
  // would be a Value pointer, while every reader of a value handle unwraps an AbstractValue.
  return Lend<Entity>(
      "int tarnwick_entity_entity_get_value(tarnwick_entity_entity *entity, tarnwick_entity_value "
      "*out)",
      entity, "entity", out,
      [](const Entity& e) { return static_cast<const AbstractValue*>(&e.GetValue()); });
}

int tarnwick_entity_entity_set_value(tarnwick_entity_entity* entity, tarnwick_entity_value* value) {
  return Guard(
      "int tarnwick_entity_entity_set_value(tarnwick_entity_entity *entity, tarnwick_entity_value "
      "*value)",
      [&](const Call& call) {
        Entity* object = call.Unwrap<Entity>(entity, "entity");
        // Unwrapping to the base type lets the caller pass a value it created, one lent by another
        // entity or property, or a single element of a list value, without a separate function for
        // each.
        const AbstractValue* source = call.Unwrap<AbstractValue>(value, "value");
        // The status of SetValue is returned as it is, so a value that the entity turns down
        // reaches the C caller as a nonzero code.
        return static_cast<int>(object->SetValue(*source));
      });
}

// ---- Entities: parents, properties and messages ----------------------------

int tarnwick_entity_entity_append_parent(tarnwick_entity_entity* entity,
                                         tarnwick_entity_parent* parent) {
  return Guard(
      "int tarnwick_entity_entity_append_parent(tarnwick_entity_entity *entity, "
      "tarnwick_entity_parent *parent)",
      [&](const Call& call) {
        Entity* object = call.Unwrap<Entity>(entity, "entity");
        const Parent* source = call.Unwrap<Parent>(parent, "parent");
        // The parent is passed by reference and the caller's handle is left as it was, so a parent
        // handle made by tarnwick_entity_create_parent still needs its own delete call.
        object->AppendParent(*source);
        return 0;
      });
}

int tarnwick_entity_entity_remove_parent(tarnwick_entity_entity* entity, int index) {
  return Guard(
      "int tarnwick_entity_entity_remove_parent(tarnwick_entity_entity *entity, int index)",
      [&](const Call& call) {
        // The index is handed on without a range test here. Handles already lent for elements of
        // this list are not updated by the call, so fetch them again after a removal or an append.
        call.Unwrap<Entity>(entity, "entity")->RemoveParent(index);
        return 0;
      });
}

int tarnwick_entity_entity_get_parents_size(tarnwick_entity_entity* entity, int* out) {
  // Valid indices for tarnwick_entity_entity_get_parent run from 0 to one less than this size: a
  // size of 3 allows 0, 1 and 2, and a size of 0 allows none.
  return GetPlain<Entity>(
      "int tarnwick_entity_entity_get_parents_size(tarnwick_entity_entity *entity, int *out)",
      entity, "entity", out, [](const Entity& e) { return e.GetParents().size(); });
}

int tarnwick_entity_entity_get_parent(tarnwick_entity_entity* entity, tarnwick_entity_parent* out,
                                      int index) {
  // The explicit `const auto&` return type matters. A lambda without it deduces a plain value type
  // and would copy the whole list, leaving the lent handle with the address of an element in a
  // dead copy. The other list getters need it for the same reason.
  return GetElement(
      "int tarnwick_entity_entity_get_parent(tarnwick_entity_entity *entity, "
      "tarnwick_entity_parent *out, int index)",
      entity, out, index, [](const Entity& e) -> const auto& { return e.GetParents(); });
}

int tarnwick_entity_entity_append_property(tarnwick_entity_entity* entity,
                                           tarnwick_entity_property* property) {
  return Guard(
      "int tarnwick_entity_entity_append_property(tarnwick_entity_entity *entity, "
      "tarnwick_entity_property *property)",
      [&](const Call& call) {
        Entity* object = call.Unwrap<Entity>(entity, "entity");
        const Property* source = call.Unwrap<Property>(property, "property");
        // As with parents, the caller keeps its own property handle. To change the property held
        // by the entity afterwards, get it through tarnwick_entity_entity_get_property instead of
        // relying on the handle passed in here.
        object->AppendProperty(*source);
        return 0;
      });
}

int tarnwick_entity_entity_remove_property(tarnwick_entity_entity* entity, int index) {
  return Guard(
      "int tarnwick_entity_entity_remove_property(tarnwick_entity_entity *entity, int index)",
      [&](const Call& call) {
        // Removal goes by position and not by id or name, so a caller that removes several
        // properties should work from the highest index down; removing 1 and then 3 would
        // otherwise hit the element that started at 4.
        call.Unwrap<Entity>(entity, "entity")->RemoveProperty(index);
        return 0;
      });
}

int tarnwick_entity_entity_get_properties_size(tarnwick_entity_entity* entity, int* out) {
  return GetPlain<Entity>(
      "int tarnwick_entity_entity_get_properties_size(tarnwick_entity_entity *entity, int *out)",
      entity, "entity", out, [](const Entity& e) { return e.GetProperties().size(); });
}

int tarnwick_entity_entity_get_property(tarnwick_entity_entity* entity,
                                        tarnwick_entity_property* out, int index) {
  // The handle refers to the property inside the entity's list, so the property setters applied to
  // it act on the entity's own element.
  return GetElement(
      "int tarnwick_entity_entity_get_property(tarnwick_entity_entity *entity, "
      "tarnwick_entity_property *out, int index)",
      entity, out, index, [](const Entity& e) -> const auto& { return e.GetProperties(); });
}

int tarnwick_entity_entity_get_errors_size(tarnwick_entity_entity* entity, int* out) {
  // Errors, warnings and infos are three separate lists, each with its own size and its own
  // indices. An index that is valid for one says nothing about the others.
  return GetPlain<Entity>(
      "int tarnwick_entity_entity_get_errors_size(tarnwick_entity_entity *entity, int *out)",
      entity, "entity", out, [](const Entity& e) { return e.GetErrors().size(); });
}

int tarnwick_entity_entity_get_error(tarnwick_entity_entity* entity, tarnwick_entity_message* out,
                                     int index) {
  // The message belongs to the entity and is only lent, so its handle must not outlive the entity
  // or a change to the list of errors.
  return GetElement(
      "int tarnwick_entity_entity_get_error(tarnwick_entity_entity *entity, "
      "tarnwick_entity_message *out, int index)",
      entity, out, index, [](const Entity& e) -> const auto& { return e.GetErrors(); });
}

int tarnwick_entity_entity_get_warnings_size(tarnwick_entity_entity* entity, int* out) {
  return GetPlain<Entity>(
      "int tarnwick_entity_entity_get_warnings_size(tarnwick_entity_entity *entity, int *out)",
      entity, "entity", out, [](const Entity& e) { return e.GetWarnings().size(); });
}

int tarnwick_entity_entity_get_warning(tarnwick_entity_entity* entity, tarnwick_entity_message* out,
                                       int index) {
  return GetElement(
      "int tarnwick_entity_entity_get_warning(tarnwick_entity_entity *entity, "
      "tarnwick_entity_message *out, int index)",
      entity, out, index, [](const Entity& e) -> const auto& { return e.GetWarnings(); });
}

int tarnwick_entity_entity_get_infos_size(tarnwick_entity_entity* entity, int* out) {
  return GetPlain<Entity>(
      "int tarnwick_entity_entity_get_infos_size(tarnwick_entity_entity *entity, int *out)", entity,
      "entity", out, [](const Entity& e) { return e.GetInfos().size(); });
}

int tarnwick_entity_entity_get_info(tarnwick_entity_entity* entity, tarnwick_entity_message* out,
                                    int index) {
  return GetElement(
      "int tarnwick_entity_entity_get_info(tarnwick_entity_entity *entity, "
      "tarnwick_entity_message *out, int index)",
      entity, out, index, [](const Entity& e) -> const auto& { return e.GetInfos(); });
}

// ---- Properties ------------------------------------------------------------

int tarnwick_entity_create_property(tarnwick_entity_property* out) {
  return Guard("int tarnwick_entity_create_property(tarnwick_entity_property *out)",
               [&](const Call& call) {
                 call.Require(out, "out");
                 // The property starts on its own, owned by the handle and tied to no entity. It
                 // joins one only through tarnwick_entity_entity_append_property.
                 Fill(out, new Property(), true);
                 return 0;
               });
}

int tarnwick_entity_delete_property(tarnwick_entity_property* out) {
  return Delete<Property>("int tarnwick_entity_delete_property(tarnwick_entity_property *out)", out,
                          "out");
}

int tarnwick_entity_property_get_id(tarnwick_entity_property* property, char** out) {
  return GetText<Property>(
      "int tarnwick_entity_property_get_id(tarnwick_entity_property *property, char **out)",
      property, "property", out, [](const Property& p) { return p.GetId(); });
}

int tarnwick_entity_property_get_name(tarnwick_entity_property* property, char** out) {
  return GetText<Property>(
      "int tarnwick_entity_property_get_name(tarnwick_entity_property *property, char **out)",
      property, "property", out, [](const Property& p) { return p.GetName(); });
}

int tarnwick_entity_property_get_description(tarnwick_entity_property* property, char** out) {
  return GetText<Property>(
      "int tarnwick_entity_property_get_description(tarnwick_entity_property *property, char "
      "**out)",
      property, "property", out, [](const Property& p) { return p.GetDescription(); });
}

int tarnwick_entity_property_get_unit(tarnwick_entity_property* property, char** out) {
  return GetText<Property>(
      "int tarnwick_entity_property_get_unit(tarnwick_entity_property *property, char **out)",
      property, "property", out, [](const Property& p) { return p.GetUnit(); });
}

int tarnwick_entity_property_get_importance(tarnwick_entity_property* property, char** out) {
  // The enum is turned into its name, the same form that tarnwick_entity_property_set_importance
  // accepts, so a value that was read can be written back unchanged.
  return GetText<Property>(
      "int tarnwick_entity_property_get_importance(tarnwick_entity_property *property, char "
      "**out)",
      property, "property", out,
      [](const Property& p) { return getEnumNameFromValue(p.GetImportance()); });
}

int tarnwick_entity_property_get_datatype(tarnwick_entity_property* property,
                                          tarnwick_entity_datatype* out) {
  return Lend<Property>(
      "int tarnwick_entity_property_get_datatype(tarnwick_entity_property *property, "
      "tarnwick_entity_datatype *out)",
      property, "property", out, [](const Property& p) { return &p.GetDataType(); });
}

int tarnwick_entity_property_get_value(tarnwick_entity_property* property,
                                       tarnwick_entity_value* out) {
  // This works like the entity's value getter: the property's own value is lent as an
  // AbstractValue, so it can be read with the value functions or passed to a set_value function
  // while the property lives.
  return Lend<Property>(
      "int tarnwick_entity_property_get_value(tarnwick_entity_property *property, "
      "tarnwick_entity_value *out)",
      property, "property", out,
      [](const Property& p) { return static_cast<const AbstractValue*>(&p.GetValue()); });
}

int tarnwick_entity_property_set_id(tarnwick_entity_property* property, const char* id) {
  return SetText<Property>(
      "int tarnwick_entity_property_set_id( tarnwick_entity_property *property, const char *id)",
      property, "property", id, "id", [](Property& p, const std::string& text) { p.SetId(text); });
}

int tarnwick_entity_property_set_name(tarnwick_entity_property* property, const char* name) {
  return SetText<Property>(
      "int tarnwick_entity_property_set_name( tarnwick_entity_property *property, const char "
      "*name)",
      property, "property", name, "name",
      [](Property& p, const std::string& text) { p.SetName(text); });
}

int tarnwick_entity_property_set_unit(tarnwick_entity_property* property, const char* unit) {
  return SetText<Property>(
      "int tarnwick_entity_property_set_unit( tarnwick_entity_property *property, const char "
      "*unit)",
      property, "property", unit, "unit",
      [](Property& p, const std::string& text) { p.SetUnit(text); });
}

int tarnwick_entity_property_set_importance(tarnwick_entity_property* property,
                                            const char* importance) {
  // The importance comes in as text and needs an enum lookup, hence the kEnumName mode. The lookup
  // runs before SetImportance, so if it throws, the old importance stays.
  return Guard<Catch::kEnumName>(
      "int tarnwick_entity_property_set_importance(tarnwick_entity_property *property, const "
      "char *importance)",
      [&](const Call& call) {
        Property* object = call.Unwrap<Property>(property, "property");
        call.Require(importance, "importance");
        object->SetImportance(getEnumValueFromName<Importance>(importance));
        return 0;
      });
}

int tarnwick_entity_property_set_datatype(tarnwick_entity_property* property,
                                          tarnwick_entity_datatype* datatype) {
  return Guard(
      "int tarnwick_entity_property_set_datatype(tarnwick_entity_property *property, "
      "tarnwick_entity_datatype *datatype)",
      [&](const Call& call) {
        Property* object = call.Unwrap<Property>(property, "property");
        const DataType* source = call.Unwrap<DataType>(datatype, "datatype");
        // The property's status is passed through, unlike in the text setters of properties, which
        // return 0 once their arguments have been accepted.
        return static_cast<int>(object->SetDataType(*source));
      });
}

int tarnwick_entity_property_set_value(tarnwick_entity_property* property,
                                       tarnwick_entity_value* value) {
  return Guard(
      "int tarnwick_entity_property_set_value(tarnwick_entity_property *property, "
      "tarnwick_entity_value *value)",
      [&](const Call& call) {
        Property* object = call.Unwrap<Property>(property, "property");
        const AbstractValue* source = call.Unwrap<AbstractValue>(value, "value");
        // The value and the data type of a property are set by separate calls, and each returns
        // the property's own verdict. Check both when setting them one after the other.
        return static_cast<int>(object->SetValue(*source));
      });
}

// ---- Parents and messages --------------------------------------------------

int tarnwick_entity_create_parent(tarnwick_entity_parent* out) {
  return Guard("int tarnwick_entity_create_parent(tarnwick_entity_parent *out)",
               [&](const Call& call) {
                 call.Require(out, "out");
                 // The handle owns the new parent, which is empty until the setters fill in its id
                 // and name.
                 Fill(out, new Parent(), true);
                 return 0;
               });
}

int tarnwick_entity_delete_parent(tarnwick_entity_parent* out) {
  return Delete<Parent>("int tarnwick_entity_delete_parent(tarnwick_entity_parent *out)", out,
                        "out");
}

int tarnwick_entity_parent_get_id(tarnwick_entity_parent* parent, char** out) {
  return GetText<Parent>(
      "int tarnwick_entity_parent_get_id(tarnwick_entity_parent *parent, char **out)", parent,
      "parent", out, [](const Parent& p) { return p.GetId(); });
}

int tarnwick_entity_parent_get_name(tarnwick_entity_parent* parent, char** out) {
  return GetText<Parent>(
      "int tarnwick_entity_parent_get_name(tarnwick_entity_parent *parent, char **out)", parent,
      "parent", out, [](const Parent& p) { return p.GetName(); });
}

int tarnwick_entity_parent_get_description(tarnwick_entity_parent* parent, char** out) {
  return GetText<Parent>(
      "int tarnwick_entity_parent_get_description(tarnwick_entity_parent *parent, char **out)",
      parent, "parent", out, [](const Parent& p) { return p.GetDescription(); });
}

int tarnwick_entity_parent_set_id(tarnwick_entity_parent* parent, const char* id) {
  return SetText<Parent>(
      "int tarnwick_entity_parent_set_id(tarnwick_entity_parent *parent, const char *id)", parent,
      "parent", id, "id", [](Parent& p, const std::string& text) { p.SetId(text); });
}

int tarnwick_entity_parent_set_name(tarnwick_entity_parent* parent, const char* name) {
  return SetText<Parent>(
      "int tarnwick_entity_parent_set_name(tarnwick_entity_parent *parent, const char *name)",
      parent, "parent", name, "name", [](Parent& p, const std::string& text) { p.SetName(text); });
}

int tarnwick_entity_message_get_code(tarnwick_entity_message* message, int* out) {
  // The cast gives the C caller a plain int, whatever type the message uses for its code.
  return GetPlain<Message>(
      "int tarnwick_entity_message_get_code(tarnwick_entity_message *message, int *out)", message,
      "message", out, [](const Message& m) { return static_cast<int>(m.GetCode()); });
}

int tarnwick_entity_message_get_description(tarnwick_entity_message* message, char** out) {
  return GetText<Message>(
      "int tarnwick_entity_message_get_description(tarnwick_entity_message *message, char **out)",
      message, "message", out, [](const Message& m) { return m.GetDescription(); });
}

// ---- Data types ------------------------------------------------------------

int tarnwick_entity_create_atomic_datatype(tarnwick_entity_datatype* out, const char* name) {
  return Guard<Catch::kEnumName>(
      "int tarnwick_entity_create_atomic_datatype(tarnwick_entity_datatype *out, const char "
      "*name)",
      [&](const Call& call) {
        call.Require(out, "out");
        call.Require(name, "name");
        // The two flags mean different things: `false` inside the DataType makes it a single item
        // and not a list, while the final `true` gives the object to the handle. If the name
        // lookup throws, Fill is never reached and `out` is not filled.
        Fill(out, new DataType(getEnumValueFromName<AtomicDataType>(name), false), true);
        return 0;
      });
}

int tarnwick_entity_create_atomic_list_datatype(tarnwick_entity_datatype* out, const char* name) {
  return Guard<Catch::kEnumName>(
      "int tarnwick_entity_create_atomic_list_datatype(tarnwick_entity_datatype *out, const char "
      "*name)",
      [&](const Call& call) {
        call.Require(out, "out");
        call.Require(name, "name");
        // The same lookup as for the single atomic type, but with the list flag set. `name` is the
        // element type's name, and tarnwick_entity_datatype_get_datatype_name gives back that
        // element name with no mark of the list.
        Fill(out, new DataType(getEnumValueFromName<AtomicDataType>(name), true), true);
        return 0;
      });
}

int tarnwick_entity_create_reference_datatype(tarnwick_entity_datatype* out, const char* name) {
  // A reference name is free text with no enum to look it up in, so the plain Guard is enough.
  // This also means that a misspelt atomic type name passed here is not rejected by a lookup but
  // becomes a reference of that name.
  return Guard(
      "int tarnwick_entity_create_reference_datatype(tarnwick_entity_datatype *out, const char "
      "*name)",
      [&](const Call& call) {
        call.Require(out, "out");
        call.Require(name, "name");
        Fill(out, new DataType(std::string(name), false), true);
        return 0;
      });
}

int tarnwick_entity_create_reference_list_datatype(tarnwick_entity_datatype* out,
                                                   const char* name) {
  return Guard(
      "int tarnwick_entity_create_reference_list_datatype( tarnwick_entity_datatype *out, const "
      "char *name)",
      [&](const Call& call) {
        call.Require(out, "out");
        call.Require(name, "name");
        // Passing a std::string picks the reference form of the constructor, where an
        // AtomicDataType would pick the atomic one. The first `true` asks for a list.
        Fill(out, new DataType(std::string(name), true), true);
        return 0;
      });
}

int tarnwick_entity_delete_datatype(tarnwick_entity_datatype* out) {
  return Delete<DataType>("int tarnwick_entity_delete_datatype(tarnwick_entity_datatype *out)", out,
                          "out");
}

int tarnwick_entity_datatype_is_undefined(tarnwick_entity_datatype* datatype, bool* out) {
  return GetPlain<DataType>(
      "int tarnwick_entity_datatype_is_undefined(tarnwick_entity_datatype *datatype, bool *out)",
      datatype, "datatype", out, [](const DataType& d) { return d.IsUndefined(); });
}

int tarnwick_entity_datatype_is_atomic(tarnwick_entity_datatype* datatype, bool* out) {
  return GetPlain<DataType>(
      "int tarnwick_entity_datatype_is_atomic(tarnwick_entity_datatype *datatype, bool *out)",
      datatype, "datatype", out, [](const DataType& d) { return d.IsAtomic(); });
}

int tarnwick_entity_datatype_is_reference(tarnwick_entity_datatype* datatype, bool* out) {
  return GetPlain<DataType>(
      "int tarnwick_entity_datatype_is_reference(tarnwick_entity_datatype *datatype, bool *out)",
      datatype, "datatype", out, [](const DataType& d) { return d.IsReference(); });
}

int tarnwick_entity_datatype_is_list_of_atomic(tarnwick_entity_datatype* datatype, bool* out) {
  // IsList is tested first and `&&` stops there for anything else, so GetAsList is only called on
  // a list. A data type that is no list therefore gives false and not an error.
  return GetPlain<DataType>(
      "int tarnwick_entity_datatype_is_list_of_atomic(tarnwick_entity_datatype *datatype, bool "
      "*out)",
      datatype, "datatype", out,
      [](const DataType& d) { return d.IsList() && d.GetAsList().IsListOfAtomic(); });
}

int tarnwick_entity_datatype_is_list_of_reference(tarnwick_entity_datatype* datatype, bool* out) {
  // Needs the same order as the test for atomic lists: the list accessor must stay behind the
  // IsList check.
  return GetPlain<DataType>(
      "int tarnwick_entity_datatype_is_list_of_reference( tarnwick_entity_datatype *datatype, "
      "bool *out)",
      datatype, "datatype", out,
      [](const DataType& d) { return d.IsList() && d.GetAsList().IsListOfReference(); });
}

int tarnwick_entity_datatype_get_datatype_name(tarnwick_entity_datatype* datatype, char** out) {
  // DataTypeName is passed directly as the reader. The string it returns is a temporary, which
  // GetText copies before it goes away.
  return GetText<DataType>(
      "int tarnwick_entity_datatype_get_datatype_name(tarnwick_entity_datatype *datatype, char "
      "**out)",
      datatype, "datatype", out, DataTypeName);
}

// ---- Values ----------------------------------------------------------------

int tarnwick_entity_create_int_value(tarnwick_entity_value* out, const int64_t value) {
  // The argument's type selects the constructor of Value. The cast pins it to the 64-bit integer
  // form, so the number is not stored as a double or a bool.
  return CreateValue(
      "int tarnwick_entity_create_int_value(tarnwick_entity_value *out, const int64_t value)", out,
      [&](const Call&) { return new Value(static_cast<std::int64_t>(value)); });
}

int tarnwick_entity_create_double_value(tarnwick_entity_value* out, const double value) {
  return CreateValue(
      "int tarnwick_entity_create_double_value(tarnwick_entity_value *out, const double value)",
      out, [&](const Call&) { return new Value(value); });
}

int tarnwick_entity_create_bool_value(tarnwick_entity_value* out, const bool value) {
  return CreateValue(
      "int tarnwick_entity_create_bool_value(tarnwick_entity_value *out, const bool value)", out,
      [&](const Call&) { return new Value(value); });
}

int tarnwick_entity_create_string_value(tarnwick_entity_value* out, const char* value) {
  return CreateValue(
      "int tarnwick_entity_create_string_value(tarnwick_entity_value *out, const char *value)", out,
      [&](const Call& call) {
        call.Require(value, "value");
        // The explicit std::string is needed. C++ prefers the built-in conversion from a pointer
        // to bool over the conversion to std::string, so a bare `const char*` could build the bool
        // value true instead of a text. The null check must come first, as the string is read
        // here.
        return new Value(std::string(value));
      });
}

int tarnwick_entity_create_int_vector_value(tarnwick_entity_value* out, const int64_t* value,
                                            const int length) {
  return CreateVectorValue<std::int64_t>(
      "int tarnwick_entity_create_int_vector_value(tarnwick_entity_value *out, const int64_t "
      "*value, const int length)",
      out, value, length);
}

int tarnwick_entity_create_double_vector_value(tarnwick_entity_value* out, const double* value,
                                               const int length) {
  return CreateVectorValue<double>(
      "int tarnwick_entity_create_double_vector_value(tarnwick_entity_value *out, const double "
      "*value, const int length)",
      out, value, length);
}

int tarnwick_entity_create_bool_vector_value(tarnwick_entity_value* out, const bool* value,
                                             const int length) {
  // The elements go into a std::vector<bool>, which packs its bits and has no bool array inside.
  // The copy element by element in CreateVectorValue copes with that, where a block copy of memory
  // would not.
  return CreateVectorValue<bool>(
      "int tarnwick_entity_create_bool_vector_value(tarnwick_entity_value *out, const bool "
      "*value, const int length)",
      out, value, length);
}

int tarnwick_entity_create_string_vector_value(tarnwick_entity_value* out, const char** value,
                                               const int length) {
  // Each text is copied into its own std::string, so the caller may free both the array and its
  // strings once the call returns.
  return CreateVectorValue<std::string>(
      "int tarnwick_entity_create_string_vector_value(tarnwick_entity_value *out, const char "
      "**value, const int length)",
      out, value, length);
}

int tarnwick_entity_delete_value(tarnwick_entity_value* out) {
  // Every value handle is deleted through the base class, to match what CreateValue stored.
  // Destroying a Value this way needs a virtual destructor in AbstractValue.
  return Delete<AbstractValue>("int tarnwick_entity_delete_value(tarnwick_entity_value *out)", out,
                               "out");
}

int tarnwick_entity_value_is_null(tarnwick_entity_value* value, bool* out) {
  // The tests from here to is_vector only ask about the type held and convert nothing. They are
  // the way to find out which get_as function fits a value before calling it.
  return GetPlain<AbstractValue>(
      "int tarnwick_entity_value_is_null(tarnwick_entity_value *value, bool *out)", value, "value",
      out, [](const AbstractValue& v) { return v.IsNull(); });
}

int tarnwick_entity_value_is_string(tarnwick_entity_value* value, bool* out) {
  return GetPlain<AbstractValue>(
      "int tarnwick_entity_value_is_string(tarnwick_entity_value *value, bool *out)", value,
      "value", out, [](const AbstractValue& v) { return v.IsString(); });
}

int tarnwick_entity_value_is_double(tarnwick_entity_value* value, bool* out) {
  return GetPlain<AbstractValue>(
      "int tarnwick_entity_value_is_double(tarnwick_entity_value *value, bool *out)", value,
      "value", out, [](const AbstractValue& v) { return v.IsDouble(); });
}

int tarnwick_entity_value_is_integer(tarnwick_entity_value* value, bool* out) {
  return GetPlain<AbstractValue>(
      "int tarnwick_entity_value_is_integer(tarnwick_entity_value *value, bool *out)", value,
      "value", out, [](const AbstractValue& v) { return v.IsInt64(); });
}

int tarnwick_entity_value_is_bool(tarnwick_entity_value* value, bool* out) {
  return GetPlain<AbstractValue>(
      "int tarnwick_entity_value_is_bool(tarnwick_entity_value *value, bool *out)", value, "value",
      out, [](const AbstractValue& v) { return v.IsBool(); });
}

int tarnwick_entity_value_is_vector(tarnwick_entity_value* value, bool* out) {
  return GetPlain<AbstractValue>(
      "int tarnwick_entity_value_is_vector(tarnwick_entity_value *value, bool *out)", value,
      "value", out, [](const AbstractValue& v) { return v.IsVector(); });
}

int tarnwick_entity_value_get_as_string(tarnwick_entity_value* value, char** out) {
  // The get_as functions make no type test of their own and go straight to the accessor. What a
  // value of another type gives is up to the value class, so ask the matching is function first
  // when the type is not known.
  return GetText<AbstractValue>(
      "int tarnwick_entity_value_get_as_string(tarnwick_entity_value *value, char **out)", value,
      "value", out, [](const AbstractValue& v) { return v.GetAsString(); });
}

int tarnwick_entity_value_get_as_double(tarnwick_entity_value* value, double* out) {
  return GetPlain<AbstractValue>(
      "int tarnwick_entity_value_get_as_double(tarnwick_entity_value *value, double *out)", value,
      "value", out, [](const AbstractValue& v) { return v.GetAsDouble(); });
}

int tarnwick_entity_value_get_as_integer(tarnwick_entity_value* value, int64_t* out) {
  // The result keeps its full 64 bits, unlike the sizes and message codes, which are handed out as
  // int.
  return GetPlain<AbstractValue>(
      "int tarnwick_entity_value_get_as_integer(tarnwick_entity_value *value, int64_t *out)", value,
      "value", out, [](const AbstractValue& v) { return v.GetAsInt64(); });
}

int tarnwick_entity_value_get_as_bool(tarnwick_entity_value* value, bool* out) {
  return GetPlain<AbstractValue>(
      "int tarnwick_entity_value_get_as_bool(tarnwick_entity_value *value, bool *out)", value,
      "value", out, [](const AbstractValue& v) { return v.GetAsBool(); });
}

int tarnwick_entity_value_get_as_vector_size(tarnwick_entity_value* value, int* out) {
  // The size is narrowed to int to fit the C interface, which also takes the element index as an
  // int. Indices for get_as_vector_at run from 0 to this number minus 1.
  return GetPlain<AbstractValue>(
      "int tarnwick_entity_value_get_as_vector_size(tarnwick_entity_value *value, int *out)", value,
      "value", out,
      [](const AbstractValue& v) { return static_cast<int>(v.GetAsVector().size()); });
}

int tarnwick_entity_value_get_as_vector_at(tarnwick_entity_value* value, tarnwick_entity_value* out,
                                           const int index) {
  // The element is lent out of the list and not copied, so its handle depends on the list value,
  // and on the entity or property behind it if that value was itself lent. The index is first made
  // unsigned: with a 32-bit int, -1 becomes 4294967295, which `at` then has to find in the list
  // like any other position.
  return Lend<AbstractValue>(
      "int tarnwick_entity_value_get_as_vector_at(tarnwick_entity_value *value, "
      "tarnwick_entity_value *out, const int index)",
      value, "value", out, [index](const AbstractValue& v) {
        // A negative index, taken as unsigned, is outside every list.
        return static_cast<const AbstractValue*>(
            &v.GetAsVector().at(static_cast<std::size_t>(static_cast<unsigned int>(index))));
      });
}

}  // extern "C"
