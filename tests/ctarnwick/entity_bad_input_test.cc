// The C interface under bad input, for the functions and arguments that the
// C test tests/ctarnwick/bad_arguments.c does not reach: every call with a
// null handle pointer, a handle that wraps no object, or a null output
// pointer returns 21 after the fatal record that names the function and the
// argument, and changes nothing.
//
// The C functions are linked with the library's core into this program, so
// that they share its logging core.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ctarnwick.h"
#include "support/log_capture.h"
#include "tarnwick/data_type.h"
#include "tarnwick/entity.h"
#include "tarnwick/logging.h"
#include "tarnwick/message.h"
#include "tarnwick/parent.h"
#include "tarnwick/property.h"
#include "tarnwick/value.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick {
namespace {

using tarnwick::testing::CapturedRecord;
using tarnwick::testing::LogCapture;
using ::testing::ElementsAre;

// One rejected call: what it calls and what the record must name.
struct Case {
  // Taken from the macro's stringized name, so it is the exact C function name that starts the
  // expected record.
  std::string function;
  // The parameter's name as the record quotes it, such as 'entity' for a handle or 'out' for an
  // output pointer.
  std::string argument;
  std::string problem;  // "is null" or "wraps no object"
  // Makes the call and returns its status code. The closure refers to the Fixture, so a Case must
  // not run after the Fixture is gone.
  std::function<int()> call;
};

// The objects the calls are made on, with handles that borrow them; every
// rejected call must leave them, the output handles and the output variables
// as they are.
struct Fixture {
  // Gives the objects the state that Unchanged() compares against. The entity gets one property
  // and one parent, so its expected sizes are 1; a change here needs the same change there.
  Fixture() {
    entity.SetName("keep");
    entity.SetRole(entity::Role::PROPERTY);
    entity::Property own_property;
    own_property.SetName("p");
    entity.AppendProperty(own_property);
    entity::Parent own_parent;
    own_parent.SetName("q");
    entity.AppendParent(own_parent);
    property.SetName("p");
    parent.SetName("q");
    // The error must be in the response before the entity is built from it, because that is how
    // with_error comes to hold its one error.
    auto* error = response.add_errors();
    error->set_code(2);
    error->set_description("gone");
    with_error = std::make_unique<entity::Entity>(&response);
    // Set here and not in the member initializer, because the message exists once with_error has
    // been built. The handle points into with_error, which must therefore stay in place.
    message_handle.wrapped_object = with_error->GetErrors().mutable_at(0);
    // Eight letters and the terminating NUL make 9 bytes; strcmp in Unchanged() needs the NUL. The
    // memory comes from malloc because the destructor releases it with std::free.
    text = static_cast<char*>(std::malloc(9));
    std::memcpy(text, "sentinel", 9);
  }
  // Frees the text alone: the handles point at members of this struct, which are destroyed with
  // it.
  ~Fixture() { std::free(text); }
  // A copy would free the same text twice, and its handles would still point into the first
  // Fixture.
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;

  ::testing::AssertionResult Unchanged() const {
    // Compares every sentinel with its starting value. The wrapped objects of the output handles
    // are compared by address, so replacing one shows even if the new object is equal in content.
    const bool same = entity.GetName() == "keep" && entity.GetProperties().size() == 1 &&
                      entity.GetParents().size() == 1 && property.GetName() == "p" &&
                      parent.GetName() == "q" && datatype.IsAtomic() &&
                      value.GetAsVector().size() == 2 && with_error->GetErrors().size() == 1 &&
                      with_error->GetErrors().mutable_at(0)->GetDescription() == "gone" &&
                      std::strcmp(text, "sentinel") == 0 && flag && number == 4242 &&
                      real == 42.5 && out_datatype.wrapped_object == &marker &&
                      out_value.wrapped_object == &marker && out_parent.wrapped_object == &marker &&
                      out_message.wrapped_object == &marker;
    // The message stays short because the SCOPED_TRACE in the test names the call that was made.
    return same ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "changed";
  }

  entity::Entity entity;
  entity::Property property;
  entity::Parent parent;
  entity::DataType datatype{entity::AtomicDataType::INTEGER, false};
  // Two elements, which is the vector size that Unchanged() expects.
  entity::Value value{std::vector<std::int64_t>{1, 2}};
  // Declared before with_error, so that it is destroyed after the entity built from it.
  voskel::entity::v1::EntityResponse response;
  std::unique_ptr<entity::Entity> with_error;

  // These initializers take the addresses of members declared above. The false marks the handle as
  // a borrower, so the object stays the Fixture's own.
  tarnwick_entity_property property_handle{&property, false};
  tarnwick_entity_parent parent_handle{&parent, false};
  tarnwick_entity_datatype datatype_handle{&datatype, false};
  tarnwick_entity_value value_handle{&value, false};
  tarnwick_entity_message message_handle{nullptr, false};

  // Its address serves as a recognizable non-null value for the output handles. It is no library
  // object, so nothing may use or delete what those handles wrap.
  int marker = 0;
  char* text = nullptr;
  bool flag = true;
  int number = 4242;
  double real = 42.5;
  tarnwick_entity_datatype out_datatype{&marker, true};
  tarnwick_entity_value out_value{&marker, true};
  tarnwick_entity_parent out_parent{&marker, true};
  tarnwick_entity_message out_message{&marker, true};
};

// The two rejected forms of a handle argument: a null pointer and a handle
// without object.
template <class Handle>
void AddHandleCases(std::vector<Case>* cases, const std::string& function,
                    const std::string& argument, std::function<int(Handle*)> call) {
  // The closures run long after this function has returned, so they hold their own copies of
  // `call` and not a reference to the parameter.
  cases->push_back({function, argument, "is null", [call] { return call(nullptr); }});
  cases->push_back({function, argument, "wraps no object", [call] {
                      // Here the handle pointer itself is valid and its wrapped_object is null.
                      // The handle is made anew for each run and lives until the call returns.
                      Handle empty{nullptr, false};
                      return call(&empty);
                    }});
}

// Builds the table without making a call. The closures keep a reference to f, so the caller must
// keep the Fixture alive as long as the returned vector is in use.
std::vector<Case> Cases(Fixture& f) {
  // Static, because the closures use the arrays after this function has returned and capture
  // nothing but f.
  static const double doubles[] = {1.0, 2.0};
  static const bool booleans[] = {true, false};
  std::vector<Case> cases;

  // A null or empty handle `h` of `type`, named `argument` in the prototype.
#define HANDLE_CASE(type, argument, name, ...)                  \
  AddHandleCases<type>(&cases, #name, argument, [&f](type* h) { \
    static_cast<void>(f);                                       \
    return name(__VA_ARGS__);                                \
  })
  using Entity = tarnwick_entity_entity;
  // This line adds two cases: get_name(nullptr, &f.text) and get_name(&empty, &f.text). The first
  // must log "tarnwick_entity_entity_get_name: the argument 'entity' is null.", the second the
  // same with "wraps no object.".
  HANDLE_CASE(Entity, "entity", tarnwick_entity_entity_get_name, h, &f.text);
  HANDLE_CASE(Entity, "entity", tarnwick_entity_entity_get_description, h, &f.text);
  HANDLE_CASE(Entity, "entity", tarnwick_entity_entity_get_unit, h, &f.text);
  HANDLE_CASE(Entity, "entity", tarnwick_entity_entity_get_version_id, h, &f.text);
  HANDLE_CASE(Entity, "entity", tarnwick_entity_entity_get_role, h, &f.text);
  HANDLE_CASE(Entity, "entity", tarnwick_entity_entity_get_local_path, h, &f.text);
  // With a literal as its argument the closure has no use for f; the cast to void in the macro
  // keeps the capture from being reported as unused.
  HANDLE_CASE(Entity, "entity", tarnwick_entity_entity_set_unit, h, "x");
  HANDLE_CASE(Entity, "entity", tarnwick_entity_entity_set_file_path, h, "x");
  // The second handle is valid, so the entity is the one bad argument and the record has to name
  // it.
  HANDLE_CASE(Entity, "entity", tarnwick_entity_entity_set_value, h, &f.value_handle);
  HANDLE_CASE(Entity, "entity", tarnwick_entity_entity_append_parent, h, &f.parent_handle);
  // The output handle must still wrap &marker afterwards, which shows that the entity is checked
  // before anything is written.
  HANDLE_CASE(Entity, "entity", tarnwick_entity_entity_get_parent, h, &f.out_parent, 0);
  HANDLE_CASE(Entity, "entity", tarnwick_entity_entity_append_property, h, &f.property_handle);
  HANDLE_CASE(Entity, "entity", tarnwick_entity_entity_get_properties_size, h, &f.number);
  HANDLE_CASE(Entity, "entity", tarnwick_entity_entity_get_errors_size, h, &f.number);
  HANDLE_CASE(Entity, "entity", tarnwick_entity_entity_get_warnings_size, h, &f.number);
  HANDLE_CASE(Entity, "entity", tarnwick_entity_entity_get_warning, h, &f.out_message, 0);
  HANDLE_CASE(Entity, "entity", tarnwick_entity_entity_get_infos_size, h, &f.number);
  HANDLE_CASE(Entity, "entity", tarnwick_entity_entity_get_info, h, &f.out_message, 0);

  using Property = tarnwick_entity_property;
  HANDLE_CASE(Property, "property", tarnwick_entity_property_get_id, h, &f.text);
  HANDLE_CASE(Property, "property", tarnwick_entity_property_get_description, h, &f.text);
  HANDLE_CASE(Property, "property", tarnwick_entity_property_get_importance, h, &f.text);
  HANDLE_CASE(Property, "property", tarnwick_entity_property_get_datatype, h, &f.out_datatype);
  HANDLE_CASE(Property, "property", tarnwick_entity_property_get_value, h, &f.out_value);
  HANDLE_CASE(Property, "property", tarnwick_entity_property_set_id, h, "x");
  HANDLE_CASE(Property, "property", tarnwick_entity_property_set_name, h, "x");
  HANDLE_CASE(Property, "property", tarnwick_entity_property_set_unit, h, "x");
  HANDLE_CASE(Property, "property", tarnwick_entity_property_set_datatype, h, &f.datatype_handle);

  using Parent = tarnwick_entity_parent;
  HANDLE_CASE(Parent, "parent", tarnwick_entity_parent_get_description, h, &f.text);
  HANDLE_CASE(Parent, "parent", tarnwick_entity_parent_set_id, h, "x");

  using DataType = tarnwick_entity_datatype;
  HANDLE_CASE(DataType, "datatype", tarnwick_entity_datatype_is_undefined, h, &f.flag);
  HANDLE_CASE(DataType, "datatype", tarnwick_entity_datatype_is_reference, h, &f.flag);
  HANDLE_CASE(DataType, "datatype", tarnwick_entity_datatype_is_list_of_atomic, h, &f.flag);
  HANDLE_CASE(DataType, "datatype", tarnwick_entity_datatype_is_list_of_reference, h, &f.flag);

  using Value = tarnwick_entity_value;
  HANDLE_CASE(Value, "value", tarnwick_entity_value_is_string, h, &f.flag);
  HANDLE_CASE(Value, "value", tarnwick_entity_value_is_double, h, &f.flag);
  HANDLE_CASE(Value, "value", tarnwick_entity_value_is_integer, h, &f.flag);
  HANDLE_CASE(Value, "value", tarnwick_entity_value_is_bool, h, &f.flag);
  HANDLE_CASE(Value, "value", tarnwick_entity_value_is_vector, h, &f.flag);
  HANDLE_CASE(Value, "value", tarnwick_entity_value_get_as_double, h, &f.real);
  HANDLE_CASE(Value, "value", tarnwick_entity_value_get_as_bool, h, &f.flag);
#undef HANDLE_CASE

  // A null output pointer on a valid object.
#define OUT_CASE(name, ...)                        \
  cases.push_back({#name, "out", "is null", [&f] { \
                     static_cast<void>(f);         \
                     return name(__VA_ARGS__);  \
                   }})
  // The handle is valid here, so the check of the output pointer has to reject the call. The
  // expected record ends in "the argument 'out' is null.".
  OUT_CASE(tarnwick_entity_property_get_name, &f.property_handle, nullptr);
  OUT_CASE(tarnwick_entity_property_get_unit, &f.property_handle, nullptr);
  OUT_CASE(tarnwick_entity_parent_get_id, &f.parent_handle, nullptr);
  OUT_CASE(tarnwick_entity_parent_get_name, &f.parent_handle, nullptr);
  // message_handle wraps the error held by with_error, so these calls get past the handle check
  // with a real message.
  OUT_CASE(tarnwick_entity_message_get_code, &f.message_handle, nullptr);
  OUT_CASE(tarnwick_entity_message_get_description, &f.message_handle, nullptr);
  // The create functions take the output handle first and no input handle. Their other arguments
  // are usable values, with 2 as the length of each array.
  OUT_CASE(tarnwick_entity_create_atomic_list_datatype, nullptr, "INTEGER");
  OUT_CASE(tarnwick_entity_create_reference_list_datatype, nullptr, "Person");
  OUT_CASE(tarnwick_entity_create_double_vector_value, nullptr, doubles, 2);
  OUT_CASE(tarnwick_entity_create_bool_vector_value, nullptr, booleans, 2);
#undef OUT_CASE
  return cases;
}

// The cases share one Fixture, declared before the table so that it outlives the closures. A
// lasting change made by one case also fails Unchanged() for the cases after it, so the first
// trace reported is the one to follow.
TEST(CInterfaceBadInputTest, EveryRejectedCallReturns21LogsTheArgumentAndChangesNothing) {
  Fixture fixture;
  const std::vector<Case> cases = Cases(fixture);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function + ", " + c.argument + " " + c.problem);
    // A new capture for each case keeps the records of earlier calls out of the comparison.
    LogCapture capture(logging::TARNWICK_LOG_LEVEL_FATAL);
    EXPECT_EQ(c.call(), 21);
    // ElementsAre with one element demands exactly one record, so a second fatal record for the
    // same call fails the test too.
    EXPECT_THAT(capture.RecordsOn("ctarnwick"),
                ElementsAre(CapturedRecord{
                    logging::TARNWICK_LOG_LEVEL_FATAL, "ctarnwick",
                    c.function + ": the argument '" + c.argument + "' " + c.problem + "."}));
    EXPECT_TRUE(fixture.Unchanged());
  }
}

}  // namespace
}  // namespace tarnwick
