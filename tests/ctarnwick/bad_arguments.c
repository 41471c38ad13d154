/* Null handles, handles without object, null strings, null output pointers,
 * null arrays and bad indices: every such call returns an error code after
 * a fatal record that names the function and the argument, and changes
 * nothing. */
#define _XOPEN_SOURCE 700

#include <ctarnwick.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "harness.h"

/* Checks that the C interface refuses bad arguments with a code, a log record and no side effect.
   set_up() builds real fixtures, leaves a second group of handles empty and puts known markers
   into the output variables. The macros make one call, then hand its code and log position to
   check_rejected(), which also asks unchanged() whether a fixture, output or sentinel moved. The
   variables are shared by the tests, so set_up() has to run before the first rejected call and
   tear_down() after the last. The port test makes its checks without these two functions. */
static int marker;
/* Heap memory holding "sentinel", unlike the plain scalar outputs, because it is passed where
   string getters expect a char pointer to replace. tear_down() frees it. */
static char* text;
static bool flag;
static int number;
static long count;
static double real;
static int64_t integer;
/* The output of the version calls. unchanged() looks at the major number and the pre_release
   pointer. */
static tarnwick_info_version_info version;

/* Fixtures with content that must survive every rejected call. */
static tarnwick_authentication_authenticator authenticator;
static tarnwick_connection_connection_configuration configuration;
static tarnwick_connection_connection connection;
/* Stays without any request through the rejected calls. The index test relies on that when it
   finally adds an insertion. */
static tarnwick_transaction_transaction transaction;
/* Owned by the tests, as it was released from a spare transaction, and empty. Index 0 would
   therefore be out of range too, yet a null output pointer has to be reported first. */
static tarnwick_transaction_result_set result_set;
/* Borrowed from the transaction fixture and therefore not deleted in tear_down(). It has neither
   rows nor columns. */
static tarnwick_transaction_result_table result_table;
/* Carries the name "keep", one property and one parent, which unchanged() counts again after each
   rejected call. */
static tarnwick_entity_entity entity;
static tarnwick_entity_property property;
static tarnwick_entity_parent parent;
static tarnwick_entity_datatype datatype;
/* A vector of two integers, so its valid element indices are 0 and 1. */
static tarnwick_entity_value value;

/* Handles that wrap no object. */
static tarnwick_authentication_authenticator empty_authenticator;
/* Static storage starts zeroed, so these handles have a null wrapped_object and a false deletable
   flag without being set up. */
static tarnwick_connection_certificate_provider empty_provider;
static tarnwick_connection_connection_configuration empty_configuration;
static tarnwick_connection_connection empty_connection;
static tarnwick_transaction_transaction empty_transaction;
static tarnwick_transaction_result_set empty_result_set;
static tarnwick_transaction_result_table empty_result_table;
static tarnwick_entity_entity empty_entity;
static tarnwick_entity_property empty_property;
static tarnwick_entity_parent empty_parent;
static tarnwick_entity_datatype empty_datatype;
static tarnwick_entity_value empty_value;
static tarnwick_entity_message empty_message;

/* Output handles, each holding a marker that a rejected call must keep. */
static tarnwick_authentication_authenticator out_authenticator;
static tarnwick_connection_certificate_provider out_provider;
static tarnwick_connection_connection_configuration out_configuration;
static tarnwick_connection_connection out_connection;
static tarnwick_transaction_transaction out_transaction;
static tarnwick_transaction_result_set out_result_set;
static tarnwick_transaction_result_table out_result_table;
static tarnwick_entity_entity out_entity;
static tarnwick_entity_property out_property;
static tarnwick_entity_parent out_parent;
static tarnwick_entity_datatype out_datatype;
static tarnwick_entity_value out_value;
static tarnwick_entity_message out_message;

static const char* ids[2] = {"1", "2"};
/* The null stands second, so that a check of the first entry alone would miss it. */
static const char* ids_with_null[2] = {"1", NULL};
static const char* strings_with_null[2] = {"a", NULL};
static const int64_t integers[2] = {1, 2};
static const char* strings[2] = {"a", "b"};

/* Uses the address of a static variable as a pointer that no library object can have. A marked
   handle must not be passed to a delete function, because the address is not an allocated object. */
#define MARK(handle) ((handle).wrapped_object = &marker, (handle).deletable = true)
/* Looks at both members, so a call that changed only the flag would be noticed too. */
#define MARKED(handle) ((handle).wrapped_object == &marker && (handle).deletable)

/* Runs at the start of each test that uses the fixtures. It fills the handles again each time, so
   tear_down() must have released the previous objects before. */
static void set_up(void) {
  tarnwick_entity_property own_property;
  tarnwick_entity_parent own_parent;
  /* Gives up its result set and is then deleted. Releasing makes a transaction unusable, so the
     transaction fixture itself must not be used for it. */
  tarnwick_transaction_transaction spare;
  tarnwick_authentication_create_plain_password_authenticator(&authenticator, "u", "p");
  tarnwick_connection_create_insecure_connection_configuration(&configuration, "127.0.0.1", 1);
  tarnwick_connection_create_connection(&connection, &configuration);
  tarnwick_connection_connection_create_transaction(&connection, &transaction);
  tarnwick_connection_connection_create_transaction(&connection, &spare);
  /* Works on a transaction that was never executed and yields an empty result set, which is why
     unchanged() expects 0 slots. */
  tarnwick_transaction_transaction_release_result_set(&spare, &result_set);
  tarnwick_transaction_delete_transaction(&spare);
  /* The empty table of a transaction without a SELECT. */
  tarnwick_transaction_transaction_get_result_table(&transaction, &result_table);
  tarnwick_entity_create_entity(&entity);
  tarnwick_entity_entity_set_name(&entity, "keep");
  tarnwick_entity_entity_set_role(&entity, "PROPERTY");
  tarnwick_entity_create_property(&own_property);
  /* Appending copies the property, so the local one can be deleted right after. The parent below
     is handled in the same way. */
  tarnwick_entity_entity_append_property(&entity, &own_property);
  tarnwick_entity_delete_property(&own_property);
  tarnwick_entity_create_parent(&own_parent);
  tarnwick_entity_entity_append_parent(&entity, &own_parent);
  tarnwick_entity_delete_parent(&own_parent);
  tarnwick_entity_create_property(&property);
  tarnwick_entity_create_parent(&parent);
  /* The kind of datatype does not matter for the calls that are refused; they only need a handle
     with an object in it. */
  tarnwick_entity_create_atomic_datatype(&datatype, "INTEGER");
  tarnwick_entity_create_int_vector_value(&value, integers, 2);

  /* Marks each output handle afresh, so a change that one test let through does not carry over
     into the next. */
  MARK(out_authenticator);
  MARK(out_provider);
  MARK(out_configuration);
  MARK(out_connection);
  MARK(out_transaction);
  MARK(out_result_set);
  MARK(out_result_table);
  MARK(out_entity);
  MARK(out_property);
  MARK(out_parent);
  MARK(out_datatype);
  MARK(out_value);
  MARK(out_message);
  /* Nine bytes: the eight letters of "sentinel" and the terminating zero, which memcpy() copies
     along with them. */
  text = malloc(9);
  memcpy(text, "sentinel", 9);
  /* The scalar outputs get values that a call is unlikely to write by chance, such as 4242 for a
     size or status, so that an overwritten output shows up in unchanged(). */
  flag = true;
  number = 4242;
  count = 4242;
  real = 42.5;
  integer = 4242;
  version.major = version.minor = version.patch = 4242;
  version.pre_release = version.build = NULL;
}

/* Deletes the objects that the fixtures own. The marked output handles are left out because they
   point to a static variable, and the empty ones because they hold nothing. */
static void tear_down(void) {
  free(text);
  tarnwick_authentication_delete_authenticator(&authenticator);
  tarnwick_connection_delete_connection_configuration(&configuration);
  /* The transaction goes before the connection it was created from. The result table is a view of
     the transaction and ends with it. */
  tarnwick_transaction_delete_transaction(&transaction);
  tarnwick_transaction_delete_result_set(&result_set);
  tarnwick_connection_delete_connection(&connection);
  tarnwick_entity_delete_entity(&entity);
  tarnwick_entity_delete_property(&property);
  tarnwick_entity_delete_parent(&parent);
  tarnwick_entity_delete_datatype(&datatype);
  tarnwick_entity_delete_value(&value);
}

/* True when no fixture, output or sentinel changed. */
static bool unchanged(void) {
  /* Freshly fetched for each check and freed at the end. NULL stands for a getter that failed, and
     the comparison below tests for it before calling strcmp(). */
  char* name = NULL;
  /* The sizes start at -1, which none of the comparisons accepts, so a getter that fails cannot
     pass for an unchanged fixture. */
  int properties = -1, parents = -1, elements = -1, slots = -1;
  /* Starts at 0 because the expected count is -1, the value for a transaction without a count
     result. Starting at -1 would hide a getter that wrote nothing. */
  long counted = 0;
  bool same;
  tarnwick_entity_entity_get_name(&entity, &name);
  tarnwick_entity_entity_get_properties_size(&entity, &properties);
  tarnwick_entity_entity_get_parents_size(&entity, &parents);
  tarnwick_entity_value_get_as_vector_size(&value, &elements);
  tarnwick_transaction_result_set_size(&result_set, &slots);
  tarnwick_transaction_transaction_get_count_result(&transaction, &counted);
  /* The fixtures are judged by content, the outputs by their markers. Two of the empty handles are
     included as well, so a call that filled in its input handle would be caught. */
  same = name != NULL && strcmp(name, "keep") == 0 && properties == 1 && parents == 1 &&
         elements == 2 && slots == 0 && counted == -1 && MARKED(out_authenticator) &&
         MARKED(out_provider) && MARKED(out_configuration) && MARKED(out_connection) &&
         MARKED(out_transaction) && MARKED(out_result_set) && MARKED(out_result_table) &&
         MARKED(out_entity) && MARKED(out_property) && MARKED(out_parent) && MARKED(out_datatype) &&
         MARKED(out_value) && MARKED(out_message) && strcmp(text, "sentinel") == 0 && flag &&
         number == 4242 && count == 4242 && real == 42.5 && integer == 4242 &&
         version.major == 4242 && version.pre_release == NULL && authenticator.deletable &&
         entity.deletable && transaction.deletable && result_set.deletable &&
         empty_entity.wrapped_object == NULL && empty_value.wrapped_object == NULL;
  free(name);
  return same;
}

/* Checks one rejected call: the code, the record naming the function (the
 * text of the call before its parenthesis) and the argument, and that nothing
 * changed. */
static void check_rejected(int code, long mark, const char* call, const char* argument,
                           const char* problem, int line) {
  /* Holds the complete expected record. snprintf() cuts off what does not fit, so a longer message
     would need a larger buffer here. */
  char expected[512];
  /* Measures the function name at the front of the call text: for a call of
     tarnwick_entity_delete_entity it is 29, the number of characters before the parenthesis. */
  size_t length = strcspn(call, "(");
  /* The precision of %.*s must be an int, hence the cast. For a null entity handle the result is
     "[700] ctarnwick - tarnwick_entity_delete_entity: the argument 'out' is null." */
  snprintf(expected, sizeof expected, "[700] ctarnwick - %.*s: the argument '%s' %s.", (int)length,
           call, argument, problem);
  /* Stops at a wrong code, so one faulty call is reported once and not again for its log record
     and its side effects. */
  if (!ct_check_int(code, 21, call, __FILE__, line)) {
    return;
  }
  /* Uses the log position taken before the call, so a record that an earlier call wrote cannot
     satisfy this check. */
  ct_check_log(mark, expected, __FILE__, line);
  ct_check(unchanged(), "nothing changed", __FILE__, line);
}

/* Takes the log position, then makes the call exactly once; #call only turns it into text. The
   line number is that of the macro's use, which points a failure at the right call. The do-while
   form makes it one statement, and the trailing underscores keep its variables apart from names
   used inside the call. */
#define REJECTS(call, argument, problem)                              \
  do {                                                                \
    long mark_ = ct_log_mark();                                       \
    int code_ = (call);                                               \
    check_rejected(code_, mark_, #call, argument, problem, __LINE__); \
  } while (0)
/* The call is macro-expanded on its way into REJECTS, so a NULL in it may appear in the text in
   its expanded form. This does no harm, because only the part before the first parenthesis is
   compared. */
#define NULL_ARGUMENT(call, argument) REJECTS(call, argument, "is null")
/* Separate from the null case because the library tells the two apart in its message: here the
   pointer is valid but the handle behind it is empty. */
#define NO_OBJECT(call, argument) REJECTS(call, argument, "wraps no object")

/* A bad index: the C++ list reports it; 21 and nothing changed. */
#define BAD_INDEX(call)                        \
  do {                                         \
    long mark_ = ct_log_mark();                \
    CT_CHECK_INT(call, 21);                    \
    CT_CHECK_LOG(mark_, "[700] ctarnwick - "); \
    CT_CHECK(unchanged());                     \
  } while (0)

/* Passes NULL in place of a handle. The other arguments are valid, so the argument named in the
   record can only be the one under test. */
static void null_handle_pointers(void) {
  set_up();
  NULL_ARGUMENT(tarnwick_authentication_delete_authenticator(NULL), "authenticator");
  NULL_ARGUMENT(tarnwick_connection_delete_certificate_provider(NULL), "provider");
  NULL_ARGUMENT(tarnwick_connection_delete_connection_configuration(NULL), "configuration");
  /* Takes a marked output handle, so the check also shows that the connection is not half created
     before the configuration is examined. */
  NULL_ARGUMENT(tarnwick_connection_create_connection(&out_connection, NULL), "configuration");
  NULL_ARGUMENT(tarnwick_connection_delete_connection(NULL), "connection");
  NULL_ARGUMENT(tarnwick_connection_get_version_info(&version, NULL), "connection");
  NULL_ARGUMENT(tarnwick_connection_connection_create_transaction(NULL, &out_transaction),
                "connection");
  NULL_ARGUMENT(tarnwick_transaction_delete_transaction(NULL), "transaction");
  NULL_ARGUMENT(tarnwick_transaction_transaction_execute(NULL), "transaction");
  NULL_ARGUMENT(tarnwick_transaction_transaction_retrieve_by_id(NULL, "1"), "transaction");
  NULL_ARGUMENT(tarnwick_transaction_transaction_retrieve_by_ids(NULL, ids, 2), "transaction");
  NULL_ARGUMENT(tarnwick_transaction_transaction_retrieve_and_download_file_by_id(NULL, "1", "p"),
                "transaction");
  NULL_ARGUMENT(tarnwick_transaction_transaction_query(NULL, "FIND x"), "transaction");
  NULL_ARGUMENT(tarnwick_transaction_transaction_insert_entity(NULL, &entity), "transaction");
  /* With a valid transaction the second handle is examined, and the record has to name the entity
     this time. Calls with two handles are tried with either one null in several places below. */
  NULL_ARGUMENT(tarnwick_transaction_transaction_insert_entity(&transaction, NULL), "entity");
  NULL_ARGUMENT(tarnwick_transaction_transaction_update_entity(NULL, &entity), "transaction");
  NULL_ARGUMENT(tarnwick_transaction_transaction_update_entity(&transaction, NULL), "entity");
  NULL_ARGUMENT(tarnwick_transaction_transaction_delete_by_id(NULL, "1"), "transaction");
  NULL_ARGUMENT(tarnwick_transaction_transaction_get_result_set(NULL, &out_result_set),
                "transaction");
  NULL_ARGUMENT(tarnwick_transaction_transaction_release_result_set(NULL, &out_result_set),
                "transaction");
  NULL_ARGUMENT(tarnwick_transaction_transaction_get_count_result(NULL, &count), "transaction");
  NULL_ARGUMENT(tarnwick_transaction_result_set_size(NULL, &number), "result_set");
  NULL_ARGUMENT(tarnwick_transaction_result_set_at(NULL, &out_entity, 0), "result_set");
  NULL_ARGUMENT(tarnwick_transaction_result_set_release_at(NULL, &out_entity, 0), "result_set");
  NULL_ARGUMENT(tarnwick_transaction_delete_result_set(NULL), "result_set");
  NULL_ARGUMENT(tarnwick_transaction_transaction_execute_asynchronously(NULL), "transaction");
  NULL_ARGUMENT(tarnwick_transaction_transaction_wait_for_it(NULL), "transaction");
  NULL_ARGUMENT(tarnwick_transaction_transaction_get_status(NULL, &number), "transaction");
  /* The function name lacks the second "transaction" that its neighbours have. The expected record
     takes the name from the call text, so it follows this spelling by itself. */
  NULL_ARGUMENT(tarnwick_transaction_get_status_description(NULL, &text), "transaction");
  NULL_ARGUMENT(tarnwick_transaction_transaction_cancel(NULL), "transaction");
  NULL_ARGUMENT(tarnwick_transaction_transaction_get_result_table(NULL, &out_result_table),
                "transaction");
  NULL_ARGUMENT(tarnwick_transaction_result_table_get_rows_size(NULL, &number), "result_table");
  NULL_ARGUMENT(tarnwick_transaction_result_table_get_columns_size(NULL, &number), "result_table");
  NULL_ARGUMENT(tarnwick_transaction_result_table_get_column_name(NULL, &text, 0), "result_table");
  NULL_ARGUMENT(tarnwick_transaction_result_table_get_value(NULL, &out_value, 0, 0),
                "result_table");
  NULL_ARGUMENT(tarnwick_transaction_result_table_get_value_by_name(NULL, &out_value, 0, "a"),
                "result_table");
  NULL_ARGUMENT(tarnwick_transaction_delete_result_table(NULL), "result_table");
  /* The delete functions for entities, properties, parents, datatypes and values call their
     parameter "out" in the record, while those for connections, transactions and results use the
     name of the object. */
  NULL_ARGUMENT(tarnwick_entity_delete_entity(NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_entity_get_id(NULL, &text), "entity");
  NULL_ARGUMENT(tarnwick_entity_entity_set_name(NULL, "x"), "entity");
  NULL_ARGUMENT(tarnwick_entity_entity_set_id(NULL, "1"), "entity");
  NULL_ARGUMENT(tarnwick_entity_entity_get_file_path(NULL, &text), "entity");
  NULL_ARGUMENT(tarnwick_entity_entity_set_role(NULL, "RECORD"), "entity");
  NULL_ARGUMENT(tarnwick_entity_entity_set_local_path(NULL, "x"), "entity");
  NULL_ARGUMENT(tarnwick_entity_entity_get_datatype(NULL, &out_datatype), "entity");
  NULL_ARGUMENT(tarnwick_entity_entity_set_datatype(NULL, &datatype), "entity");
  NULL_ARGUMENT(tarnwick_entity_entity_set_datatype(&entity, NULL), "datatype");
  NULL_ARGUMENT(tarnwick_entity_entity_get_value(NULL, &out_value), "entity");
  NULL_ARGUMENT(tarnwick_entity_entity_set_value(&entity, NULL), "value");
  NULL_ARGUMENT(tarnwick_entity_entity_append_parent(&entity, NULL), "parent");
  NULL_ARGUMENT(tarnwick_entity_entity_append_property(&entity, NULL), "property");
  NULL_ARGUMENT(tarnwick_entity_entity_remove_parent(NULL, 0), "entity");
  NULL_ARGUMENT(tarnwick_entity_entity_remove_property(NULL, 0), "entity");
  NULL_ARGUMENT(tarnwick_entity_entity_get_parents_size(NULL, &number), "entity");
  /* The entity has no errors of its own to offer, but the null handle is reported before the index
     matters. */
  NULL_ARGUMENT(tarnwick_entity_entity_get_error(NULL, &out_message, 0), "entity");
  NULL_ARGUMENT(tarnwick_entity_delete_property(NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_property_get_name(NULL, &text), "property");
  NULL_ARGUMENT(tarnwick_entity_property_set_importance(NULL, "FIX"), "property");
  NULL_ARGUMENT(tarnwick_entity_property_set_value(NULL, &value), "property");
  NULL_ARGUMENT(tarnwick_entity_property_set_datatype(&property, NULL), "datatype");
  NULL_ARGUMENT(tarnwick_entity_delete_parent(NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_parent_get_id(NULL, &text), "parent");
  NULL_ARGUMENT(tarnwick_entity_parent_set_name(NULL, "x"), "parent");
  NULL_ARGUMENT(tarnwick_entity_message_get_code(NULL, &number), "message");
  NULL_ARGUMENT(tarnwick_entity_message_get_description(NULL, &text), "message");
  NULL_ARGUMENT(tarnwick_entity_delete_datatype(NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_datatype_is_atomic(NULL, &flag), "datatype");
  NULL_ARGUMENT(tarnwick_entity_datatype_get_datatype_name(NULL, &text), "datatype");
  NULL_ARGUMENT(tarnwick_entity_delete_value(NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_value_is_null(NULL, &flag), "value");
  NULL_ARGUMENT(tarnwick_entity_value_get_as_string(NULL, &text), "value");
  NULL_ARGUMENT(tarnwick_entity_value_get_as_vector_at(NULL, &out_value, 0), "value");
  tear_down();
}

/* Repeats the handle checks with pointers to zeroed handles. Without a check of its own, such a
   handle would pass a plain null test and fail only when its object is used. */
static void handles_without_object(void) {
  set_up();
  NO_OBJECT(tarnwick_connection_create_connection(&out_connection, &empty_configuration),
            "configuration");
  /* A NULL authenticator or provider is allowed in this call and means none, as the port test
     shows with its successful creation. A handle without object is refused all the same, so a
     failed creation is not mistaken for leaving it out. */
  NO_OBJECT(tarnwick_connection_create_tls_connection_configuration(&out_configuration, "h", 1,
                                                                    &empty_authenticator, NULL),
            "authenticator");
  /* The authenticator is valid here, so the check gets as far as the provider. */
  NO_OBJECT(tarnwick_connection_create_tls_connection_configuration(
                &out_configuration, "h", 1, &authenticator, &empty_provider),
            "provider");
  NO_OBJECT(tarnwick_connection_get_version_info(&version, &empty_connection), "connection");
  NO_OBJECT(tarnwick_connection_connection_create_transaction(&empty_connection, &out_transaction),
            "connection");
  NO_OBJECT(tarnwick_transaction_transaction_execute(&empty_transaction), "transaction");
  NO_OBJECT(tarnwick_transaction_transaction_retrieve_by_id(&empty_transaction, "1"),
            "transaction");
  /* The transaction is valid and must stay without requests. If the empty entity were noticed only
     after the transaction had been changed, the later use of that fixture would differ. */
  NO_OBJECT(tarnwick_transaction_transaction_insert_entity(&transaction, &empty_entity), "entity");
  NO_OBJECT(tarnwick_transaction_transaction_update_entity(&transaction, &empty_entity), "entity");
  NO_OBJECT(tarnwick_transaction_transaction_get_result_set(&empty_transaction, &out_result_set),
            "transaction");
  NO_OBJECT(tarnwick_transaction_result_set_size(&empty_result_set, &number), "result_set");
  NO_OBJECT(tarnwick_transaction_transaction_execute_asynchronously(&empty_transaction),
            "transaction");
  NO_OBJECT(tarnwick_transaction_transaction_wait_for_it(&empty_transaction), "transaction");
  NO_OBJECT(tarnwick_transaction_transaction_get_status(&empty_transaction, &number),
            "transaction");
  NO_OBJECT(tarnwick_transaction_get_status_description(&empty_transaction, &text), "transaction");
  NO_OBJECT(tarnwick_transaction_transaction_cancel(&empty_transaction), "transaction");
  NO_OBJECT(
      tarnwick_transaction_transaction_get_result_table(&empty_transaction, &out_result_table),
      "transaction");
  NO_OBJECT(tarnwick_transaction_result_table_get_rows_size(&empty_result_table, &number),
            "result_table");
  NO_OBJECT(tarnwick_transaction_result_table_get_columns_size(&empty_result_table, &number),
            "result_table");
  NO_OBJECT(tarnwick_transaction_result_table_get_column_name(&empty_result_table, &text, 0),
            "result_table");
  NO_OBJECT(tarnwick_transaction_result_table_get_value(&empty_result_table, &out_value, 0, 0),
            "result_table");
  NO_OBJECT(
      tarnwick_transaction_result_table_get_value_by_name(&empty_result_table, &out_value, 0, "a"),
      "result_table");
  NO_OBJECT(tarnwick_transaction_result_set_at(&empty_result_set, &out_entity, 0), "result_set");
  NO_OBJECT(tarnwick_entity_entity_get_id(&empty_entity, &text), "entity");
  NO_OBJECT(tarnwick_entity_entity_set_description(&empty_entity, "x"), "entity");
  NO_OBJECT(tarnwick_entity_entity_set_id(&empty_entity, "1"), "entity");
  NO_OBJECT(tarnwick_entity_entity_get_file_path(&empty_entity, &text), "entity");
  /* Here the target is valid and the source is empty, the reverse of the calls above. The entity
     must keep its content. */
  NO_OBJECT(tarnwick_entity_entity_set_value(&entity, &empty_value), "value");
  NO_OBJECT(tarnwick_entity_entity_set_datatype(&entity, &empty_datatype), "datatype");
  NO_OBJECT(tarnwick_entity_entity_append_parent(&entity, &empty_parent), "parent");
  NO_OBJECT(tarnwick_entity_entity_append_property(&entity, &empty_property), "property");
  NO_OBJECT(tarnwick_entity_entity_get_property(&empty_entity, &out_property, 0), "entity");
  NO_OBJECT(tarnwick_entity_property_get_unit(&empty_property, &text), "property");
  NO_OBJECT(tarnwick_entity_property_set_value(&property, &empty_value), "value");
  NO_OBJECT(tarnwick_entity_parent_get_name(&empty_parent, &text), "parent");
  NO_OBJECT(tarnwick_entity_message_get_code(&empty_message, &number), "message");
  NO_OBJECT(tarnwick_entity_datatype_get_datatype_name(&empty_datatype, &text), "datatype");
  NO_OBJECT(tarnwick_entity_value_get_as_integer(&empty_value, &integer), "value");
  NO_OBJECT(tarnwick_entity_value_get_as_vector_size(&empty_value, &number), "value");
  /* Delete functions accept such handles. */
  CT_CHECK_INT(tarnwick_entity_delete_entity(&empty_entity), 0);
  /* Deleting succeeds without an object to release, so cleanup code may run on handles whose
     creation failed. A null pointer, in contrast, is refused by the same functions. */
  CT_CHECK_INT(tarnwick_transaction_delete_transaction(&empty_transaction), 0);
  CT_CHECK_INT(tarnwick_transaction_delete_result_table(&empty_result_table), 0);
  /* Checks that the accepted deletes left the fixtures and outputs alone, since plain CT_CHECK_INT
     lines do not do that on their own. */
  CT_CHECK(unchanged());
  tear_down();
}

/* Replaces one string argument at a time by NULL and keeps the rest valid. The record must name
   the parameter, which also ties the parameter names of the C functions to this test. */
static void null_strings(void) {
  set_up();
  NULL_ARGUMENT(
      tarnwick_authentication_create_plain_password_authenticator(&out_authenticator, NULL, "p"),
      "username");
  NULL_ARGUMENT(
      tarnwick_authentication_create_plain_password_authenticator(&out_authenticator, "u", NULL),
      "password");
  NULL_ARGUMENT(tarnwick_connection_create_pem_file_certificate_provider(&out_provider, NULL),
                "path");
  NULL_ARGUMENT(
      tarnwick_connection_create_insecure_connection_configuration(&out_configuration, NULL, 1),
      "host");
  /* Both optional handles are NULL as well, but these are allowed, so the record names the host. */
  NULL_ARGUMENT(tarnwick_connection_create_tls_connection_configuration(&out_configuration, NULL, 1,
                                                                        NULL, NULL),
                "host");
  NULL_ARGUMENT(tarnwick_connection_connection_manager_get_connection(&out_connection, NULL),
                "name");
  NULL_ARGUMENT(tarnwick_transaction_transaction_retrieve_by_id(&transaction, NULL), "id");
  /* Uses REJECTS directly because the array itself is present and only one entry is null, which
     has a wording of its own. The count of 2 makes the call reach that entry. */
  REJECTS(tarnwick_transaction_transaction_retrieve_by_ids(&transaction, ids_with_null, 2), "ids",
          "holds a null string");
  NULL_ARGUMENT(
      tarnwick_transaction_transaction_retrieve_and_download_file_by_id(&transaction, NULL, "p"),
      "id");
  NULL_ARGUMENT(
      tarnwick_transaction_transaction_retrieve_and_download_file_by_id(&transaction, "1", NULL),
      "path");
  NULL_ARGUMENT(tarnwick_transaction_transaction_query(&transaction, NULL), "query");
  NULL_ARGUMENT(tarnwick_transaction_transaction_delete_by_id(&transaction, NULL), "id");
  /* The table has no row 0, so this also shows that the null name is reported before the row is
     looked up. */
  NULL_ARGUMENT(
      tarnwick_transaction_result_table_get_value_by_name(&result_table, &out_value, 0, NULL),
      "column_name");
  NULL_ARGUMENT(tarnwick_entity_entity_set_role(&entity, NULL), "role");
  NULL_ARGUMENT(tarnwick_entity_entity_set_name(&entity, NULL), "name");
  NULL_ARGUMENT(tarnwick_entity_entity_set_id(&entity, NULL), "id");
  NULL_ARGUMENT(tarnwick_entity_entity_set_description(&entity, NULL), "description");
  NULL_ARGUMENT(tarnwick_entity_entity_set_unit(&entity, NULL), "unit");
  NULL_ARGUMENT(tarnwick_entity_entity_set_file_path(&entity, NULL), "file_path");
  NULL_ARGUMENT(tarnwick_entity_entity_set_local_path(&entity, NULL), "local_path");
  NULL_ARGUMENT(tarnwick_entity_property_set_id(&property, NULL), "id");
  NULL_ARGUMENT(tarnwick_entity_property_set_name(&property, NULL), "name");
  NULL_ARGUMENT(tarnwick_entity_property_set_unit(&property, NULL), "unit");
  NULL_ARGUMENT(tarnwick_entity_property_set_importance(&property, NULL), "importance");
  NULL_ARGUMENT(tarnwick_entity_parent_set_id(&parent, NULL), "id");
  NULL_ARGUMENT(tarnwick_entity_parent_set_name(&parent, NULL), "name");
  NULL_ARGUMENT(tarnwick_entity_create_atomic_datatype(&out_datatype, NULL), "name");
  NULL_ARGUMENT(tarnwick_entity_create_atomic_list_datatype(&out_datatype, NULL), "name");
  NULL_ARGUMENT(tarnwick_entity_create_reference_datatype(&out_datatype, NULL), "name");
  NULL_ARGUMENT(tarnwick_entity_create_reference_list_datatype(&out_datatype, NULL), "name");
  NULL_ARGUMENT(tarnwick_entity_create_string_value(&out_value, NULL), "value");
  /* The same rule as for the ids: one null entry refuses the whole vector, and the output handle
     keeps its marker. */
  REJECTS(tarnwick_entity_create_string_vector_value(&out_value, strings_with_null, 2), "value",
          "holds a null string");
  tear_down();
}

/* Passes NULL where a result should go. The inputs are valid, and where an index could also be at
   fault the record still has to name the null pointer. */
static void null_output_pointers(void) {
  set_up();
  NULL_ARGUMENT(tarnwick_authentication_create_plain_password_authenticator(NULL, "u", "p"), "out");
  NULL_ARGUMENT(tarnwick_connection_create_pem_file_certificate_provider(NULL, "x.pem"), "out");
  NULL_ARGUMENT(tarnwick_connection_create_insecure_connection_configuration(NULL, "h", 1), "out");
  NULL_ARGUMENT(tarnwick_connection_create_tls_connection_configuration(NULL, "h", 1, NULL, NULL),
                "out");
  NULL_ARGUMENT(tarnwick_connection_create_connection(NULL, &configuration), "out");
  /* Refused for its output pointer alone, so the outcome does not depend on which connections are
     configured. */
  NULL_ARGUMENT(tarnwick_connection_connection_manager_get_default_connection(NULL), "out");
  NULL_ARGUMENT(tarnwick_connection_connection_manager_get_connection(NULL, "plain"), "out");
  NULL_ARGUMENT(tarnwick_connection_get_version_info(NULL, &connection), "out");
  NULL_ARGUMENT(tarnwick_connection_connection_create_transaction(&connection, NULL), "out");
  NULL_ARGUMENT(tarnwick_transaction_transaction_get_result_set(&transaction, NULL), "out");
  /* Rejected before the transaction is touched: it is not spoiled. */
  NULL_ARGUMENT(tarnwick_transaction_transaction_release_result_set(&transaction, NULL), "out");
  /* This transaction was not executed and has no count. The null pointer is refused, while
     unchanged() makes the same call with a valid pointer and gets -1. */
  NULL_ARGUMENT(tarnwick_transaction_transaction_get_count_result(&transaction, NULL), "out");
  NULL_ARGUMENT(tarnwick_transaction_result_set_size(&result_set, NULL), "out");
  NULL_ARGUMENT(tarnwick_transaction_transaction_get_status(&transaction, NULL), "out");
  NULL_ARGUMENT(tarnwick_transaction_get_status_description(&transaction, NULL), "out");
  NULL_ARGUMENT(tarnwick_transaction_transaction_get_result_table(&transaction, NULL), "out");
  NULL_ARGUMENT(tarnwick_transaction_result_table_get_rows_size(&result_table, NULL), "out");
  NULL_ARGUMENT(tarnwick_transaction_result_table_get_columns_size(&result_table, NULL), "out");
  NULL_ARGUMENT(tarnwick_transaction_result_table_get_column_name(&result_table, NULL, 0), "out");
  NULL_ARGUMENT(tarnwick_transaction_result_table_get_value(&result_table, NULL, 0, 0), "out");
  NULL_ARGUMENT(tarnwick_transaction_result_table_get_value_by_name(&result_table, NULL, 0, "a"),
                "out");
  /* The two element getters of the result set call their output "entity" in the record, not "out"
     as most calls here do. */
  NULL_ARGUMENT(tarnwick_transaction_result_set_at(&result_set, NULL, 0), "entity");
  NULL_ARGUMENT(tarnwick_transaction_result_set_release_at(&result_set, NULL, 0), "entity");
  NULL_ARGUMENT(tarnwick_entity_create_entity(NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_entity_get_id(&entity, NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_entity_get_name(&entity, NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_entity_get_description(&entity, NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_entity_get_unit(&entity, NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_entity_get_version_id(&entity, NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_entity_get_role(&entity, NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_entity_get_local_path(&entity, NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_entity_get_file_path(&entity, NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_entity_get_datatype(&entity, NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_entity_get_value(&entity, NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_entity_get_parents_size(&entity, NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_entity_get_parent(&entity, NULL, 0), "out");
  NULL_ARGUMENT(tarnwick_entity_entity_get_properties_size(&entity, NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_entity_get_property(&entity, NULL, 0), "out");
  NULL_ARGUMENT(tarnwick_entity_entity_get_errors_size(&entity, NULL), "out");
  /* The entity carries no errors, so index 0 would be refused as well. The expected record fixes
     the order: the pointer is checked before the index. */
  NULL_ARGUMENT(tarnwick_entity_entity_get_error(&entity, NULL, 0), "out");
  NULL_ARGUMENT(tarnwick_entity_entity_get_warnings_size(&entity, NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_entity_get_warning(&entity, NULL, 0), "out");
  NULL_ARGUMENT(tarnwick_entity_entity_get_infos_size(&entity, NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_entity_get_info(&entity, NULL, 0), "out");
  NULL_ARGUMENT(tarnwick_entity_create_property(NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_property_get_id(&property, NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_property_get_description(&property, NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_property_get_importance(&property, NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_property_get_datatype(&property, NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_property_get_value(&property, NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_create_parent(NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_parent_get_description(&parent, NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_create_atomic_datatype(NULL, "TEXT"), "out");
  NULL_ARGUMENT(tarnwick_entity_create_reference_datatype(NULL, "Person"), "out");
  NULL_ARGUMENT(tarnwick_entity_datatype_is_undefined(&datatype, NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_datatype_is_atomic(&datatype, NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_datatype_is_reference(&datatype, NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_datatype_is_list_of_atomic(&datatype, NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_datatype_is_list_of_reference(&datatype, NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_datatype_get_datatype_name(&datatype, NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_create_int_value(NULL, 1), "out");
  NULL_ARGUMENT(tarnwick_entity_create_double_value(NULL, 1.0), "out");
  NULL_ARGUMENT(tarnwick_entity_create_bool_value(NULL, true), "out");
  NULL_ARGUMENT(tarnwick_entity_create_string_value(NULL, "x"), "out");
  NULL_ARGUMENT(tarnwick_entity_create_int_vector_value(NULL, integers, 2), "out");
  NULL_ARGUMENT(tarnwick_entity_create_string_vector_value(NULL, strings, 2), "out");
  NULL_ARGUMENT(tarnwick_entity_value_is_null(&value, NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_value_is_string(&value, NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_value_is_double(&value, NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_value_is_integer(&value, NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_value_is_bool(&value, NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_value_is_vector(&value, NULL), "out");
  /* The value is a vector of integers and would not fit the scalar getters below either. The null
     pointer is still what gets reported, so it is checked before the type. */
  NULL_ARGUMENT(tarnwick_entity_value_get_as_string(&value, NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_value_get_as_double(&value, NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_value_get_as_integer(&value, NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_value_get_as_bool(&value, NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_value_get_as_vector_size(&value, NULL), "out");
  NULL_ARGUMENT(tarnwick_entity_value_get_as_vector_at(&value, NULL, 0), "out");
  tear_down();
}

/* Covers arrays that are null although their count is not zero, and indices outside their list.
   For the indices only the start of the record is compared, because the rest of its text comes
   from the C++ list. */
static void null_arrays_and_bad_indices(void) {
  set_up();
  /* The count of 1 matters: it claims an entry that a null array cannot have. */
  NULL_ARGUMENT(tarnwick_transaction_transaction_retrieve_by_ids(&transaction, NULL, 1), "ids");
  NULL_ARGUMENT(tarnwick_entity_create_int_vector_value(&out_value, NULL, 2), "value");
  NULL_ARGUMENT(tarnwick_entity_create_double_vector_value(&out_value, NULL, 1), "value");
  NULL_ARGUMENT(tarnwick_entity_create_bool_vector_value(&out_value, NULL, 1), "value");
  NULL_ARGUMENT(tarnwick_entity_create_string_vector_value(&out_value, NULL, 1), "value");
  /* The entity has one parent, so 0 is the only valid index. The value -1 lies just before it and
     1, in the next call, just past it. */
  BAD_INDEX(tarnwick_entity_entity_remove_parent(&entity, -1));
  BAD_INDEX(tarnwick_entity_entity_remove_parent(&entity, 1));
  BAD_INDEX(tarnwick_entity_entity_remove_property(&entity, -1));
  BAD_INDEX(tarnwick_entity_entity_get_parent(&entity, &out_parent, -1));
  BAD_INDEX(tarnwick_entity_entity_get_property(&entity, &out_property, -1));
  BAD_INDEX(tarnwick_entity_entity_get_error(&entity, &out_message, -1));
  BAD_INDEX(tarnwick_entity_entity_get_warning(&entity, &out_message, -1));
  BAD_INDEX(tarnwick_entity_entity_get_info(&entity, &out_message, -1));
  BAD_INDEX(tarnwick_entity_value_get_as_vector_at(&value, &out_value, -1));
  /* With two elements, index 2 is the first one past the end. */
  BAD_INDEX(tarnwick_entity_value_get_as_vector_at(&value, &out_value, 2));
  /* The result set is empty, but a negative index has to be refused whatever the size. */
  BAD_INDEX(tarnwick_transaction_result_set_at(&result_set, &out_entity, -1));
  BAD_INDEX(tarnwick_transaction_result_set_release_at(&result_set, &out_entity, -1));
  /* The empty table: no column, no row. */
  BAD_INDEX(tarnwick_transaction_result_table_get_column_name(&result_table, &text, 0));
  BAD_INDEX(tarnwick_transaction_result_table_get_column_name(&result_table, &text, -1));
  BAD_INDEX(tarnwick_transaction_result_table_get_value(&result_table, &out_value, 0, 0));
  BAD_INDEX(tarnwick_transaction_result_table_get_value(&result_table, &out_value, -1, 0));
  /* The row and the column name are both missing from the empty table. The name is not null, so
     this is a failed lookup and not a null argument. */
  BAD_INDEX(tarnwick_transaction_result_table_get_value_by_name(&result_table, &out_value, 0, "a"));
  /* The transaction is still fresh: neither rejected retrieval made it a
   * reading one, so an insertion is accepted. */
  CT_CHECK_INT(tarnwick_transaction_transaction_insert_entity(&transaction, &entity), -3);
  tear_down();
}

/* Ports outside 1 to 65535 are refused with 24 (as the configuration file
 * refuses them), never wrapped; the output handle stays as it was. */
static void ports_outside_the_tcp_range(void) {
  /* The ports sit just outside the range at both ends, plus two that would turn into valid ports
     if cut to 16 bits: -1 would become 65535 and 70000 would become 4464. The record must show the
     number as it was passed. */
  static const struct {
    int port;
    const char* logged;
  } cases[] = {
      {0, "[600] ctarnwick - The port must be an integer from 1 to 65535, got 0."},
      {65536, "[600] ctarnwick - The port must be an integer from 1 to 65535, got 65536."},
      {-1, "[600] ctarnwick - The port must be an integer from 1 to 65535, got -1."},
      {70000, "[600] ctarnwick - The port must be an integer from 1 to 65535, got 70000."},
  };
  size_t i;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    /* Taken anew in each round, so the record of the previous port cannot stand in for this one. */
    long mark = ct_log_mark();
    CT_CHECK_INT(tarnwick_connection_create_insecure_connection_configuration(
                     &out_configuration, "localhost", cases[i].port),
                 24);
    CT_CHECK_LOG(mark, cases[i].logged);
    CT_CHECK(MARKED(out_configuration));
    /* The TLS variant logs the same text as the plain one. Without a new position the record just
       checked would satisfy the second check as well. */
    mark = ct_log_mark();
    CT_CHECK_INT(tarnwick_connection_create_tls_connection_configuration(
                     &out_configuration, "localhost", cases[i].port, NULL, NULL),
                 24);
    CT_CHECK_LOG(mark, cases[i].logged);
    CT_CHECK(MARKED(out_configuration));
  }
  /* The ends of the range are ports. */
  {
    /* A handle of its own, since these two creations succeed and would overwrite the marker in the
       shared output handle. */
    tarnwick_connection_connection_configuration made = {NULL, false};
    CT_CHECK_INT(
        tarnwick_connection_create_insecure_connection_configuration(&made, "localhost", 1), 0);
    /* Releases the first configuration before the same handle is filled again, so that no object
       is lost. */
    CT_CHECK_INT(tarnwick_connection_delete_connection_configuration(&made), 0);
    /* Succeeds without authenticator and provider, which shows that both may be left out. */
    CT_CHECK_INT(tarnwick_connection_create_tls_connection_configuration(&made, "localhost", 65535,
                                                                         NULL, NULL),
                 0);
    CT_CHECK_INT(tarnwick_connection_delete_connection_configuration(&made), 0);
  }
}

/* Lists the static test functions, which nothing else in the file refers to. A new test needs an
   entry here. */
CT_TESTS(CT_TEST(null_handle_pointers), CT_TEST(handles_without_object), CT_TEST(null_strings),
         CT_TEST(null_output_pointers), CT_TEST(null_arrays_and_bad_indices),
         CT_TEST(ports_outside_the_tcp_range))
