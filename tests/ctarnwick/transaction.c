/* Every transaction and result-set function against the plain-text test
 * server: building rules, insertion, retrieval by ids, queries and counts,
 * updates, deletions, releasing result sets and entities, and the upload and
 * download of a file. */
#define _XOPEN_SOURCE 700

#include <ctarnwick.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "harness.h"

/* Takes transactions through their whole life against a test server: connect, begin, add requests,
   execute, read the results, delete the handles. A building call answers -3 when its request is
   accepted, while refusals and failed executions have codes of their own, which the tests compare
   as plain numbers. Helpers insert records and copy texts out of results, so that ids outlast the
   transaction that produced them. A handle with `deletable` set owns its object; a borrowed one
   depends on its owner. The record names that are queried belong to one test each, because the
   expected counts would change if another test used them. */
static tarnwick_connection_connection connect_plain(void) {
  tarnwick_connection_connection_configuration configuration;
  tarnwick_connection_connection connection = {NULL, false};
  CT_CHECK_INT(tarnwick_connection_create_insecure_connection_configuration(
                   &configuration, "127.0.0.1", ct_env_int("CTARNWICK_PLAIN_PORT")),
               0);
  CT_CHECK_INT(tarnwick_connection_create_connection(&connection, &configuration), 0);
  /* The configuration is needed only to create the connection, so it is deleted before the
     connection is first used. */
  tarnwick_connection_delete_connection_configuration(&configuration);
  return connection;
}

/* Begins a transaction that the caller owns and has to delete. The handle is returned by value, so
   the struct may be copied, but only one copy should be deleted. */
static tarnwick_transaction_transaction begin(tarnwick_connection_connection* connection) {
  /* Starts null and not deletable, so the check below can hold only if the call wrote both fields. */
  tarnwick_transaction_transaction transaction = {NULL, false};
  CT_CHECK_INT(tarnwick_connection_connection_create_transaction(connection, &transaction), 0);
  CT_CHECK(transaction.wrapped_object != NULL && transaction.deletable);
  return transaction;
}

/* Counts the entities through a borrowed result set, so nothing has to be deleted here. It also
   works on a transaction that has not run or has failed: the set is then empty and the size 0. */
static int result_size(tarnwick_transaction_transaction* transaction) {
  tarnwick_transaction_result_set result_set;
  /* -1 is no possible size, so a call that leaves it unwritten does not look like an empty set. */
  int size = -1;
  CT_CHECK_INT(tarnwick_transaction_transaction_get_result_set(transaction, &result_set), 0);
  CT_CHECK(!result_set.deletable);
  CT_CHECK_INT(tarnwick_transaction_result_set_size(&result_set, &size), 0);
  return size;
}

/* A malloc copy of a text field of the entity at `index` of the result set. */
static char* result_text(tarnwick_transaction_transaction* transaction, int index,
                         int (*get)(tarnwick_entity_entity*, char**)) {
  tarnwick_transaction_result_set result_set;
  tarnwick_entity_entity entity;
  char* text = NULL;
  tarnwick_transaction_transaction_get_result_set(transaction, &result_set);
  CT_CHECK_INT(tarnwick_transaction_result_set_at(&result_set, &entity, index), 0);
  CT_CHECK(!entity.deletable);
  /* The getter is a parameter, so one helper serves the id, name, unit, role and paths. The text
     belongs to the caller, who frees it, and it stays valid after the transaction is deleted. */
  CT_CHECK_INT(get(&entity, &text), 0);
  return text;
}

/* Inserts one record called `name` with `description`; returns its new id. */
static char* insert_record(tarnwick_connection_connection* connection, const char* name,
                           const char* description) {
  tarnwick_transaction_transaction transaction = begin(connection);
  tarnwick_entity_entity entity;
  char* id;
  tarnwick_entity_create_entity(&entity);
  tarnwick_entity_entity_set_role(&entity, "RECORD");
  tarnwick_entity_entity_set_name(&entity, name);
  tarnwick_entity_entity_set_description(&entity, description);
  CT_CHECK_INT(tarnwick_transaction_transaction_insert_entity(&transaction, &entity), -3);
  tarnwick_entity_delete_entity(&entity);
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&transaction), 0);
  /* One insertion gives one result, hence index 0. The id has to be copied out before the next
     line deletes the transaction and its result set. */
  id = result_text(&transaction, 0, tarnwick_entity_entity_get_id);
  tarnwick_transaction_delete_transaction(&transaction);
  return id;
}

/* Takes one transaction through accepted and refused building calls, then checks with new
   transactions how the first call settles whether it reads or writes. A refused call must leave
   the transaction usable: the query is accepted after the refused insertion and deletion. */
static void building_rules_and_their_codes(void) {
  tarnwick_connection_connection connection = connect_plain();
  tarnwick_transaction_transaction transaction = begin(&connection);
  tarnwick_entity_entity entity;
  long count = 0;
  long mark;

  /* With no request added there is nothing to execute. The refusal does not close the transaction,
     as the retrievals that follow are still accepted. */
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&transaction), 25);
  /* The first retrieval makes this a reading transaction; further retrievals may join it. */
  CT_CHECK_INT(tarnwick_transaction_transaction_retrieve_by_id(&transaction, "1"), -3);
  CT_CHECK_INT(tarnwick_transaction_transaction_retrieve_by_id(&transaction, "2"), -3);
  tarnwick_entity_create_entity(&entity);
  mark = ct_log_mark();
  /* Writing calls are refused with 26 from here on, because the retrievals have settled the kind. */
  CT_CHECK_INT(tarnwick_transaction_transaction_insert_entity(&transaction, &entity), 26);
  CT_CHECK_LOG(mark,
               "You cannot add an insertion to this transaction because it has the wrong "
               "TransactionType.");
  CT_CHECK_INT(tarnwick_transaction_transaction_delete_by_id(&transaction, "1"), 26);
  /* A query is a reading request as well, so it may join the two retrievals. */
  CT_CHECK_INT(tarnwick_transaction_transaction_query(&transaction, "FIND Sample"), -3);
  /* Code 27 and not 26: a query has the right kind, but the transaction already holds one, and a
     COUNT after a FIND counts as a second. */
  CT_CHECK_INT(tarnwick_transaction_transaction_query(&transaction, "COUNT Sample"), 27);
  CT_CHECK_INT(tarnwick_transaction_transaction_get_count_result(&transaction, &count), 0);
  /* -1 stands for no count. The variable started at 0, so the call must have written it. */
  CT_CHECK_INT(count, -1);
  /* A new mark, so the search for the message starts after the records of the earlier refusals. */
  mark = ct_log_mark();
  /* Asking too early is no error: the helper's calls return 0 and the set is empty. The log record
     is what tells the caller about it. */
  CT_CHECK_INT(result_size(&transaction), 0);
  CT_CHECK_LOG(mark, "GetResultSet was called before the transaction has terminated.");
  CT_CHECK_INT(tarnwick_transaction_delete_transaction(&transaction), 0);
  CT_CHECK(transaction.wrapped_object == NULL);
  /* A second deletion finds the cleared handle and returns 0. */
  CT_CHECK_INT(tarnwick_transaction_delete_transaction(&transaction), 0);

  /* No ids (a length of 0 or less, the array unread): nothing added, but the
   * transaction is a reading one now. */
  {
    static const char* unread[1] = {"1"};
    /* A null array goes with the lengths 0 and -1, and a real one with -1 and -1000. A read
       through the null pointer, or a negative length taken as a huge unsigned count, would show up
       here. */
    static const struct {
      const char** ids;
      int length;
    } rows[] = {{NULL, 0}, {NULL, -1}, {unread, -1}, {unread, -1000}};
    size_t i;
    for (i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
      transaction = begin(&connection);
      CT_CHECK_INT(tarnwick_transaction_transaction_retrieve_by_ids(&transaction, rows[i].ids,
                                                                    rows[i].length),
                   -3);
      /* The refusal proves the kind. This entity has no id, and on a fresh transaction the same
         call gives 28, as shown below; 26 means the kind was settled by the empty retrieval and is
         checked first. */
      CT_CHECK_INT(tarnwick_transaction_transaction_update_entity(&transaction, &entity), 26);
      tarnwick_transaction_delete_transaction(&transaction);
    }
  }

  /* An update needs an id; the transaction is a writing one afterwards. */
  transaction = begin(&connection);
  /* The update is refused for the missing id, yet it has already settled the kind, so the
     retrieval on the next line gets 26. */
  CT_CHECK_INT(tarnwick_transaction_transaction_update_entity(&transaction, &entity), 28);
  CT_CHECK_INT(tarnwick_transaction_transaction_retrieve_by_id(&transaction, "1"), 26);
  /* The refused update added nothing, so there is still nothing to execute. */
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&transaction), 25);
  tarnwick_transaction_delete_transaction(&transaction);

  /* The entity is shared by all the cases above and has to stay without an id until here, since
     the expected codes depend on that. */
  tarnwick_entity_delete_entity(&entity);
  tarnwick_connection_delete_connection(&connection);
}

/* Inserts a record type and a property in one transaction, releases an entity from the result,
   then retrieves both by id in the opposite order to check that the results follow the request. */
static void insert_retrieve_by_ids_and_release_entities(void) {
  tarnwick_connection_connection connection = connect_plain();
  tarnwick_transaction_transaction transaction = begin(&connection);
  tarnwick_transaction_result_set result_set;
  tarnwick_entity_entity record, property, released, borrowed, untouched;
  tarnwick_entity_datatype datatype;
  tarnwick_entity_value value;
  const char* ids[2];
  char *id_record, *id_property, *text = NULL;
  int size = -1;
  double number = 0;

  tarnwick_entity_create_entity(&record);
  tarnwick_entity_entity_set_role(&record, "RECORD_TYPE");
  tarnwick_entity_entity_set_name(&record, "Sample");
  tarnwick_entity_entity_set_description(&record, "A sample type");
  tarnwick_entity_create_entity(&property);
  tarnwick_entity_entity_set_role(&property, "PROPERTY");
  tarnwick_entity_entity_set_name(&property, "mass");
  tarnwick_entity_entity_set_unit(&property, "kg");
  tarnwick_entity_create_atomic_datatype(&datatype, "DOUBLE");
  tarnwick_entity_create_double_value(&value, 1.5);
  CT_CHECK_INT(tarnwick_entity_entity_set_datatype(&property, &datatype), 0);
  CT_CHECK_INT(tarnwick_entity_entity_set_value(&property, &value), 0);
  /* The property entity keeps its own datatype and value, so both handles can be deleted here and
     the variables reused for the retrieval below. */
  tarnwick_entity_delete_datatype(&datatype);
  tarnwick_entity_delete_value(&value);

  /* Insertions may be combined. Their order fixes the result slots: the record type is at 0, the
     property at 1. */
  CT_CHECK_INT(tarnwick_transaction_transaction_insert_entity(&transaction, &record), -3);
  CT_CHECK_INT(tarnwick_transaction_transaction_insert_entity(&transaction, &property), -3);
  /* The request holds copies. */
  tarnwick_entity_delete_entity(&record);
  tarnwick_entity_delete_entity(&property);
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&transaction), 0);
  /* A transaction runs once. */
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&transaction), 25);
  /* Here 25 wins over 26: a retrieval would also be the wrong kind for this inserting transaction,
     but that it has already run is checked first. */
  CT_CHECK_INT(tarnwick_transaction_transaction_retrieve_by_id(&transaction, "1"), 25);
  CT_CHECK_INT(result_size(&transaction), 2);
  id_record = result_text(&transaction, 0, tarnwick_entity_entity_get_id);
  id_property = result_text(&transaction, 1, tarnwick_entity_entity_get_id);
  /* The server chooses the ids, so the test asks only that they are there and differ; strcmp gives
     a nonzero result for different strings. */
  CT_CHECK(strlen(id_record) > 0 && strlen(id_property) > 0 && strcmp(id_record, id_property));
  text = result_text(&transaction, 0, tarnwick_entity_entity_get_version_id);
  CT_CHECK(strlen(text) > 0);
  free(text);
  text = NULL;

  /* Taking an entity out: the slot stays, empty. */
  tarnwick_transaction_transaction_get_result_set(&transaction, &result_set);
  /* Releasing moves ownership to the caller: the handle is deletable, and the caller has to delete
     it after the transaction is gone. */
  CT_CHECK_INT(tarnwick_transaction_result_set_release_at(&result_set, &released, 0), 0);
  CT_CHECK(released.wrapped_object != NULL && released.deletable);
  CT_CHECK_INT(tarnwick_transaction_result_set_size(&result_set, &size), 0);
  CT_CHECK_INT(size, 2);
  /* An emptied slot is a valid index with nothing in it, so the call returns 0 and a null handle.
     Callers have to check the pointer as well as the code. */
  CT_CHECK_INT(tarnwick_transaction_result_set_at(&result_set, &borrowed, 0), 0);
  CT_CHECK(borrowed.wrapped_object == NULL && !borrowed.deletable);
  CT_CHECK_INT(tarnwick_transaction_result_set_release_at(&result_set, &borrowed, 0), 0);
  CT_CHECK(borrowed.wrapped_object == NULL);
  /* A plain copy of the struct, kept to show that the refused calls below do not write their
     output. */
  untouched = borrowed;
  /* The set still has size 2 after the release, so the valid indices are 0 and 1; 2 and -1 are the
     nearest ones outside. */
  CT_CHECK_INT(tarnwick_transaction_result_set_at(&result_set, &borrowed, 2), 21);
  CT_CHECK_INT(tarnwick_transaction_result_set_at(&result_set, &borrowed, -1), 21);
  CT_CHECK_INT(tarnwick_transaction_result_set_release_at(&result_set, &borrowed, 2), 21);
  CT_CHECK(borrowed.wrapped_object == untouched.wrapped_object);
  /* The released entity outlives its transaction. */
  CT_CHECK_INT(tarnwick_transaction_delete_transaction(&transaction), 0);
  /* This read comes after the deletion of the transaction, so the id must come from storage that
     the released entity keeps alive. */
  CT_CHECK_INT(tarnwick_entity_entity_get_id(&released, &text), 0);
  CT_CHECK_STR(text, id_record);
  CT_CHECK_INT(tarnwick_entity_delete_entity(&released), 0);

  transaction = begin(&connection);
  /* The ids are given in the reverse of the insertion order. The results follow the request, so
     below slot 0 is the property "mass" and slot 1 the record type. The array only points to the
     strings, which therefore stay allocated until the end of the test. */
  ids[0] = id_property;
  ids[1] = id_record;
  CT_CHECK_INT(tarnwick_transaction_transaction_retrieve_by_ids(&transaction, ids, 2), -3);
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&transaction), 0);
  CT_CHECK_INT(result_size(&transaction), 2);
  /* Frees the id read from the released entity before the variable is used for the next text. */
  free(text);
  text = result_text(&transaction, 0, tarnwick_entity_entity_get_name);
  CT_CHECK_STR(text, "mass");
  free(text);
  text = result_text(&transaction, 0, tarnwick_entity_entity_get_unit);
  CT_CHECK_STR(text, "kg");
  free(text);
  text = result_text(&transaction, 1, tarnwick_entity_entity_get_description);
  CT_CHECK_STR(text, "A sample type");
  free(text);
  text = result_text(&transaction, 1, tarnwick_entity_entity_get_role);
  CT_CHECK_STR(text, "RECORD_TYPE");
  free(text);
  tarnwick_transaction_transaction_get_result_set(&transaction, &result_set);
  tarnwick_transaction_result_set_at(&result_set, &borrowed, 0);
  /* The datatype and the value are read through the borrowed entity and not deleted here; they are
     used before the transaction goes. */
  tarnwick_entity_entity_get_datatype(&borrowed, &datatype);
  text = NULL;
  tarnwick_entity_datatype_get_datatype_name(&datatype, &text);
  CT_CHECK_STR(text, "DOUBLE");
  tarnwick_entity_entity_get_value(&borrowed, &value);
  tarnwick_entity_value_get_as_double(&value, &number);
  /* An exact comparison is fine for this number, because 1.5 has an exact binary representation. */
  CT_CHECK(number == 1.5);
  free(text);
  tarnwick_transaction_delete_transaction(&transaction);

  free(id_record);
  free(id_property);
  tarnwick_connection_delete_connection(&connection);
}

/* Runs the same name through a COUNT and a FIND to show that a query fills either the count or the
   result set, but not both. */
static void queries_find_and_count(void) {
  tarnwick_connection_connection connection = connect_plain();
  tarnwick_transaction_transaction transaction;
  char *ids[3], *text;
  long count = -1;
  int i;
  for (i = 0; i < 3; ++i) {
    /* Each insertion runs in a transaction of its own and has finished before the queries start.
       All three records share the name, which is what makes the expected count 3. */
    ids[i] = insert_record(&connection, "Counted", "one of three");
  }

  transaction = begin(&connection);
  CT_CHECK_INT(tarnwick_transaction_transaction_query(&transaction, "COUNT Counted"), -3);
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&transaction), 0);
  CT_CHECK_INT(tarnwick_transaction_transaction_get_count_result(&transaction, &count), 0);
  CT_CHECK_INT(count, 3);
  /* A COUNT delivers its number alone; the entities it counted are not in the result set. */
  CT_CHECK_INT(result_size(&transaction), 0);
  tarnwick_transaction_delete_transaction(&transaction);

  transaction = begin(&connection);
  CT_CHECK_INT(tarnwick_transaction_transaction_query(&transaction, "FIND Counted"), -3);
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&transaction), 0);
  CT_CHECK_INT(tarnwick_transaction_transaction_get_count_result(&transaction, &count), 0);
  /* The variable still held 3 from the COUNT, so -1 was written by this call: a FIND has entities
     but no count. */
  CT_CHECK_INT(count, -1);
  CT_CHECK_INT(result_size(&transaction), 3);
  /* Index 2 is the last of the three entities, so the whole set is reachable. */
  text = result_text(&transaction, 2, tarnwick_entity_entity_get_description);
  CT_CHECK_STR(text, "one of three");
  free(text);
  tarnwick_transaction_delete_transaction(&transaction);

  for (i = 0; i < 3; ++i) {
    free(ids[i]);
  }
  tarnwick_connection_delete_connection(&connection);
}

/* Inserts a record of the record type `parent` with the integer property
 * "size" (no property when `size` is negative). */
static void insert_sized(tarnwick_connection_connection* connection, const char* name,
                         const char* parent_name, long size) {
  tarnwick_transaction_transaction transaction = begin(connection);
  tarnwick_entity_entity entity;
  tarnwick_entity_parent parent;
  tarnwick_entity_property property;
  tarnwick_entity_value value;
  tarnwick_entity_create_entity(&entity);
  tarnwick_entity_entity_set_role(&entity, "RECORD");
  tarnwick_entity_entity_set_name(&entity, name);
  tarnwick_entity_create_parent(&parent);
  tarnwick_entity_parent_set_name(&parent, parent_name);
  tarnwick_entity_entity_append_parent(&entity, &parent);
  /* The parent was appended before this, and the entity is inserted after it, so the entity must
     hold its own copy. */
  tarnwick_entity_delete_parent(&parent);
  /* Zero counts as a real size and gets a property. With a negative size the property and value
     handles are not created, which is why their deletion belongs inside this branch. */
  if (size >= 0) {
    tarnwick_entity_create_property(&property);
    tarnwick_entity_property_set_name(&property, "size");
    tarnwick_entity_create_int_value(&value, size);
    tarnwick_entity_property_set_value(&property, &value);
    tarnwick_entity_entity_append_property(&entity, &property);
    tarnwick_entity_delete_value(&value);
    tarnwick_entity_delete_property(&property);
  }
  CT_CHECK_INT(tarnwick_transaction_transaction_insert_entity(&transaction, &entity), -3);
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&transaction), 0);
  /* Deleted after the execution here, although the request would not need the entity any longer
     once it is added. */
  tarnwick_entity_delete_entity(&entity);
  tarnwick_transaction_delete_transaction(&transaction);
}

/* A malloc copy of the cell as text ("null" for a null value). */
static char* cell_text(tarnwick_entity_value* cell) {
  /* Both flags start false, so a cell for which neither is set is read as a string. */
  bool is_null = false, is_integer = false;
  int64_t number = 0;
  char* text = NULL;
  tarnwick_entity_value_is_null(cell, &is_null);
  tarnwick_entity_value_is_integer(cell, &is_integer);
  /* Null is tested before integer, so a null cell gives "null" whatever the other flag says. */
  if (is_null) {
    /* Five bytes: four letters and the terminating zero. A heap copy, so that the caller can free
       the result of each branch alike. */
    text = malloc(5);
    strcpy(text, "null");
  } else if (is_integer) {
    tarnwick_entity_value_get_as_integer(cell, &number);
    /* The longest 64-bit decimal has 20 characters with its sign, so 32 bytes leave room for the
       terminator. The cast makes the argument match %ld, as int64_t is not long on all platforms. */
    text = malloc(32);
    snprintf(text, 32, "%ld", (long)number);
  } else {
    CT_CHECK_INT(tarnwick_entity_value_get_as_string(cell, &text), 0);
  }
  return text;
}

/* Builds a record type with two records, selects two columns, and compares each cell by index and
   by name with the expected texts. The expected rows are in the order of insertion, so the order
   of the three insertions matters. */
static void select_results_as_a_table(void) {
  tarnwick_connection_connection connection = connect_plain();
  tarnwick_transaction_transaction transaction;
  tarnwick_transaction_result_table table, untouched;
  tarnwick_entity_value cell = {NULL, false}, by_name = {NULL, false};
  /* The record type itself matches its name: the first row, without size. */
  static const char* expected[3][2] = {{"Tabled", "null"}, {"t1", "7"}, {"t2", "12"}};
  char *name = NULL, *text, *other;
  int rows = -1, columns = -1, row, column;
  bool is_null = false;
  {
    tarnwick_entity_entity type;
    /* The record type is inserted before the two records, as they name it as their parent. */
    transaction = begin(&connection);
    tarnwick_entity_create_entity(&type);
    tarnwick_entity_entity_set_role(&type, "RECORD_TYPE");
    tarnwick_entity_entity_set_name(&type, "Tabled");
    tarnwick_transaction_transaction_insert_entity(&transaction, &type);
    CT_CHECK_INT(tarnwick_transaction_transaction_execute(&transaction), 0);
    tarnwick_entity_delete_entity(&type);
    tarnwick_transaction_delete_transaction(&transaction);
  }
  /* The sizes become the expected texts "7" and "12"; cell_text turns the integer cells into text
     for the comparison. */
  insert_sized(&connection, "t1", "Tabled", 7);
  insert_sized(&connection, "t2", "Tabled", 12);

  /* Before and without a SELECT: an empty table. */
  transaction = begin(&connection);
  /* The table handle is non-null even before the execution, and it is borrowed from the
     transaction. Asking for it does not stop the query from being added afterwards. */
  CT_CHECK_INT(tarnwick_transaction_transaction_get_result_table(&transaction, &table), 0);
  CT_CHECK(table.wrapped_object != NULL && !table.deletable);
  tarnwick_transaction_result_table_get_rows_size(&table, &rows);
  tarnwick_transaction_result_table_get_columns_size(&table, &columns);
  CT_CHECK_INT(rows, 0);
  CT_CHECK_INT(columns, 0);

  CT_CHECK_INT(
      tarnwick_transaction_transaction_query(&transaction, "SELECT name, size FROM Tabled"), -3);
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&transaction), 0);
  /* Fetched again after the execution, since the handle from before was for the empty table. */
  CT_CHECK_INT(tarnwick_transaction_transaction_get_result_table(&transaction, &table), 0);
  CT_CHECK_INT(tarnwick_transaction_result_table_get_rows_size(&table, &rows), 0);
  CT_CHECK_INT(tarnwick_transaction_result_table_get_columns_size(&table, &columns), 0);
  CT_CHECK_INT(rows, 3);
  CT_CHECK_INT(columns, 2);
  CT_CHECK_INT(tarnwick_transaction_result_table_get_column_name(&table, &name, 0), 0);
  CT_CHECK_STR(name, "name");
  CT_CHECK_INT(tarnwick_transaction_result_table_get_column_name(&table, &name, 1), 0);
  CT_CHECK_STR(name, "size");
  /* The test on `rows` skips the loop if the size check above has failed, so a smaller table does
     not add a failure for each missing cell. */
  for (row = 0; row < 3 && rows == 3; ++row) {
    for (column = 0; column < 2; ++column) {
      CT_CHECK_INT(tarnwick_transaction_result_table_get_value(&table, &cell, row, column), 0);
      /* Cells are handed out as owned handles, unlike the table itself, so both are deleted at the
         end of each pass. */
      CT_CHECK(cell.wrapped_object != NULL && cell.deletable);
      tarnwick_transaction_result_table_get_column_name(&table, &name, column);
      /* The column name just read is used to fetch the same cell a second way. For row 1 and
         column 1 the name is "size", and both ways must give "7". */
      CT_CHECK_INT(tarnwick_transaction_result_table_get_value_by_name(&table, &by_name, row, name),
                   0);
      text = cell_text(&cell);
      other = cell_text(&by_name);
      CT_CHECK_STR(text, expected[row][column]);
      CT_CHECK_STR(other, expected[row][column]);
      free(text);
      free(other);
      tarnwick_entity_delete_value(&cell);
      tarnwick_entity_delete_value(&by_name);
    }
  }
  /* A name the table does not have reads as null; case counts. */
  CT_CHECK_INT(tarnwick_transaction_result_table_get_value_by_name(&table, &cell, 1, "Size"), 0);
  tarnwick_entity_value_is_null(&cell, &is_null);
  CT_CHECK(is_null);
  tarnwick_entity_delete_value(&cell);
  /* Outside the table: 21, the output untouched. */
  untouched = table;
  /* The table has 3 rows and 2 columns, so row 3 and column 2 are the first ones outside. */
  CT_CHECK_INT(tarnwick_transaction_result_table_get_value(&table, &cell, 3, 0), 21);
  CT_CHECK_INT(tarnwick_transaction_result_table_get_value(&table, &cell, 0, 2), 21);
  CT_CHECK_INT(tarnwick_transaction_result_table_get_value(&table, &cell, 0, -1), 21);
  /* The name is valid here, so the refusal is for the row alone. Only the name lookup is lenient,
     not the row. */
  CT_CHECK_INT(tarnwick_transaction_result_table_get_value_by_name(&table, &cell, -1, "name"), 21);
  CT_CHECK_INT(tarnwick_transaction_result_table_get_column_name(&table, &name, 2), 21);
  /* The deletion above left the cell null, so a null pointer now means that none of the refused
     calls wrote to it. */
  CT_CHECK(cell.wrapped_object == NULL);
  /* The last pass of the loop read column 1, so "size" shows that the refused call for column 2
     left the string alone. */
  CT_CHECK_STR(name, "size");
  /* Deleting the borrowed table handle only clears it. */
  CT_CHECK_INT(tarnwick_transaction_delete_result_table(&table), 0);
  CT_CHECK(table.wrapped_object == NULL);
  /* The copied handle still reaches all three rows; the table lives as long as the transaction
     that owns it. */
  CT_CHECK_INT(tarnwick_transaction_result_table_get_rows_size(&untouched, &rows), 0);
  CT_CHECK_INT(rows, 3);
  free(name);
  tarnwick_transaction_delete_transaction(&transaction);
  tarnwick_connection_delete_connection(&connection);
}

/* Changes one record in two ways, then deletes it. Each change is read back with a new retrieval,
   because the local entity would show the new text even if the server had not stored it. */
static void update_delete_and_the_server_messages(void) {
  tarnwick_connection_connection connection = connect_plain();
  tarnwick_transaction_transaction retrieval, change;
  tarnwick_transaction_result_set result_set;
  tarnwick_entity_entity entity;
  tarnwick_entity_message message, untouched;
  char *id = insert_record(&connection, "ToChange", "before"), *text = NULL;
  int size = -1, code = -1;

  retrieval = begin(&connection);
  CT_CHECK_INT(tarnwick_transaction_transaction_retrieve_by_id(&retrieval, id), -3);
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&retrieval), 0);
  tarnwick_transaction_transaction_get_result_set(&retrieval, &result_set);
  tarnwick_transaction_result_set_at(&result_set, &entity, 0);
  /* The entity is borrowed from the retrieval's result set, yet it may be changed in place. The
     change is local until an update has been executed. */
  CT_CHECK_INT(tarnwick_entity_entity_set_description(&entity, "after"), 0);
  change = begin(&connection);
  CT_CHECK_INT(tarnwick_transaction_transaction_update_entity(&change, &entity), -3);
  /* The retrieval owns the changed entity and goes before the update runs, so the update must have
     copied it. */
  tarnwick_transaction_delete_transaction(&retrieval);
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&change), 0);
  tarnwick_transaction_delete_transaction(&change);

  /* A new transaction, as one that has run cannot be used again. */
  retrieval = begin(&connection);
  tarnwick_transaction_transaction_retrieve_by_id(&retrieval, id);
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&retrieval), 0);
  text = result_text(&retrieval, 0, tarnwick_entity_entity_get_description);
  CT_CHECK_STR(text, "after");
  free(text);
  text = NULL;
  tarnwick_transaction_delete_transaction(&retrieval);

  /* An entity built here, given the id, updates the server's entity too. */
  tarnwick_entity_create_entity(&entity);
  /* The id makes this entity acceptable for an update; without one the call gives 28, as
     building_rules_and_their_codes shows. */
  CT_CHECK_INT(tarnwick_entity_entity_set_id(&entity, id), 0);
  CT_CHECK_INT(tarnwick_entity_entity_get_id(&entity, &text), 0);
  CT_CHECK_STR(text, id);
  tarnwick_entity_entity_set_role(&entity, "RECORD");
  tarnwick_entity_entity_set_name(&entity, "ToChange");
  tarnwick_entity_entity_set_description(&entity, "built with its id");
  change = begin(&connection);
  CT_CHECK_INT(tarnwick_transaction_transaction_update_entity(&change, &entity), -3);
  /* Again deleted between adding and executing, so the server receives what the request copied. */
  tarnwick_entity_delete_entity(&entity);
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&change), 0);
  tarnwick_transaction_delete_transaction(&change);
  retrieval = begin(&connection);
  tarnwick_transaction_transaction_retrieve_by_id(&retrieval, id);
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&retrieval), 0);
  free(text);
  text = result_text(&retrieval, 0, tarnwick_entity_entity_get_description);
  CT_CHECK_STR(text, "built with its id");
  free(text);
  text = NULL;
  tarnwick_transaction_delete_transaction(&retrieval);

  change = begin(&connection);
  CT_CHECK_INT(tarnwick_transaction_transaction_delete_by_id(&change, id), -3);
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&change), 0);
  tarnwick_transaction_transaction_get_result_set(&change, &result_set);
  tarnwick_transaction_result_set_at(&result_set, &entity, 0);
  /* The result of a deletion holds the deleted entity, and the server reports the success as an
     info message on it, here one with code 4. */
  CT_CHECK_INT(tarnwick_entity_entity_get_infos_size(&entity, &size), 0);
  CT_CHECK_INT(size, 1);
  CT_CHECK_INT(tarnwick_entity_entity_get_info(&entity, &message, 0), 0);
  /* Messages are borrowed from the entity, so they are not deleted and must be read before the
     transaction goes. */
  CT_CHECK(!message.deletable);
  CT_CHECK_INT(tarnwick_entity_message_get_code(&message, &code), 0);
  CT_CHECK_INT(code, 4);
  tarnwick_transaction_delete_transaction(&change);

  /* Gone: the retrieval ends with 22 and the entity carries the error. */
  retrieval = begin(&connection);
  tarnwick_transaction_transaction_retrieve_by_id(&retrieval, id);
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&retrieval), 22);
  /* The result set is filled in spite of the code 22, so the reason can be read from the entity. */
  tarnwick_transaction_transaction_get_result_set(&retrieval, &result_set);
  tarnwick_transaction_result_set_at(&result_set, &entity, 0);
  CT_CHECK_INT(tarnwick_entity_entity_get_errors_size(&entity, &size), 0);
  CT_CHECK_INT(size, 1);
  CT_CHECK_INT(tarnwick_entity_entity_get_error(&entity, &message, 0), 0);
  tarnwick_entity_message_get_code(&message, &code);
  CT_CHECK_INT(code, 2);
  CT_CHECK_INT(tarnwick_entity_message_get_description(&message, &text), 0);
  CT_CHECK(text != NULL && strlen(text) > 0);
  /* A copy of the handle to compare with after the refused call. There is one error, so index 1 is
     the first one outside. */
  untouched = message;
  CT_CHECK_INT(tarnwick_entity_entity_get_error(&entity, &message, 1), 21);
  CT_CHECK(message.wrapped_object == untouched.wrapped_object);
  /* Warnings are kept apart from errors, so the one error does not appear here. */
  CT_CHECK_INT(tarnwick_entity_entity_get_warnings_size(&entity, &size), 0);
  CT_CHECK_INT(size, 0);
  free(text);
  tarnwick_transaction_delete_transaction(&retrieval);
  free(id);
  tarnwick_connection_delete_connection(&connection);
}

/* Follows a result set after its release: the caller owns it, and the transaction continues with
   an empty one. The code tells such a set apart from a real empty result only by the log record. */
static void released_result_set_spoils_the_transaction(void) {
  tarnwick_connection_connection connection = connect_plain();
  tarnwick_transaction_transaction transaction = begin(&connection);
  tarnwick_transaction_result_set released, again, borrowed;
  /* The helper runs its own transaction on the same connection while the outer one is open but
     still empty; the two do not disturb each other. */
  char* id = insert_record(&connection, "Released", "");
  int size = -1;
  long mark;

  tarnwick_transaction_transaction_retrieve_by_id(&transaction, id);
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&transaction), 0);
  CT_CHECK_INT(tarnwick_transaction_transaction_release_result_set(&transaction, &released), 0);
  CT_CHECK(released.wrapped_object != NULL && released.deletable);
  tarnwick_transaction_result_set_size(&released, &size);
  CT_CHECK_INT(size, 1);
  mark = ct_log_mark();
  /* The call still returns 0 after the release, but with an empty set: the size drops from 1 to 0. */
  CT_CHECK_INT(tarnwick_transaction_transaction_get_result_set(&transaction, &borrowed), 0);
  tarnwick_transaction_result_set_size(&borrowed, &size);
  CT_CHECK_INT(size, 0);
  CT_CHECK_LOG(mark, "GetResultSet was called on a \"spoiled\" transaction.");
  /* A second release does not fail either. It hands over another, empty set, which is owned as
     well and has to be deleted. */
  CT_CHECK_INT(tarnwick_transaction_transaction_release_result_set(&transaction, &again), 0);
  CT_CHECK(again.deletable && again.wrapped_object != released.wrapped_object);
  tarnwick_transaction_result_set_size(&again, &size);
  CT_CHECK_INT(size, 0);
  /* The transaction has run, and giving away its result does not make it ready to run again. */
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&transaction), 25);
  /* The released set does not depend on the transaction. */
  tarnwick_transaction_delete_transaction(&transaction);
  tarnwick_transaction_result_set_size(&released, &size);
  CT_CHECK_INT(size, 1);
  CT_CHECK_INT(tarnwick_transaction_delete_result_set(&released), 0);
  /* The deletion clears both fields, so deleting the same handle once more on the next line finds
     nothing to free and returns 0. */
  CT_CHECK(released.wrapped_object == NULL && !released.deletable);
  CT_CHECK_INT(tarnwick_transaction_delete_result_set(&released), 0);
  CT_CHECK_INT(tarnwick_transaction_delete_result_set(&again), 0);
  /* Deleting a borrowed set only clears the handle. */
  CT_CHECK_INT(tarnwick_transaction_delete_result_set(&borrowed), 0);

  /* A transaction that never ran hands over the empty set it began with. */
  transaction = begin(&connection);
  /* The set is owned even though nothing was executed, so it has to be deleted like a filled one. */
  CT_CHECK_INT(tarnwick_transaction_transaction_release_result_set(&transaction, &released), 0);
  tarnwick_transaction_result_set_size(&released, &size);
  CT_CHECK_INT(size, 0);
  tarnwick_transaction_delete_result_set(&released);
  tarnwick_transaction_delete_transaction(&transaction);
  free(id);
  tarnwick_connection_delete_connection(&connection);
}

/* Sends a file to the server and fetches it back into a second path, then compares the bytes and
   the paths. The local path and the path on the server are separate fields of the entity, and both
   are checked. */
static void file_upload_and_download(void) {
  /* 10000 = 2 * 4096 + 1808, so the transfer has two full chunks and a shorter last one. */
  enum { kSize = 10000 }; /* more than two chunks of 4096 bytes */
  tarnwick_connection_connection connection = connect_plain();
  tarnwick_transaction_transaction transaction = begin(&connection);
  tarnwick_entity_entity file;
  char content[kSize], upload[1024], download[1024], *id, *text = NULL;
  size_t i;
  for (i = 0; i < kSize; ++i) {
    /* 7 and 256 have no common factor, so each run of 256 bytes holds each byte value once; index
       37, for example, gives 259 % 256 = 3. Zero bytes occur too, so the content cannot be treated
       as a string and its length is passed along. */
    content[i] = (char)(i * 7 % 256);
  }
  /* Both paths are copied into local buffers, so the first does not depend on what ct_path does
     with its result on the second call. */
  snprintf(upload, sizeof upload, "%s", ct_path("upload.bin"));
  snprintf(download, sizeof download, "%s", ct_path("download.bin"));
  CT_CHECK(ct_write_file(upload, content, kSize));

  tarnwick_entity_create_entity(&file);
  tarnwick_entity_entity_set_role(&file, "FILE");
  tarnwick_entity_entity_set_name(&file, "data.bin");
  CT_CHECK_INT(tarnwick_entity_entity_set_file_path(&file, "/data/data.bin"), 0);
  /* The file path says where the file lives on the server, the local path where its bytes are read
     from. */
  CT_CHECK_INT(tarnwick_entity_entity_set_local_path(&file, upload), 0);
  CT_CHECK_INT(tarnwick_transaction_transaction_insert_entity(&transaction, &file), -3);
  /* The local file has been written completely before this point, as the upload needs its content. */
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&transaction), 0);
  tarnwick_entity_delete_entity(&file);
  id = result_text(&transaction, 0, tarnwick_entity_entity_get_id);
  tarnwick_transaction_delete_transaction(&transaction);

  transaction = begin(&connection);
  /* The target path is given while building; the file is expected there after the execution. */
  CT_CHECK_INT(
      tarnwick_transaction_transaction_retrieve_and_download_file_by_id(&transaction, id, download),
      -3);
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&transaction), 0);
  CT_CHECK_FILE(download, content, kSize);
  /* After the download the local path names the new copy, not the file that was uploaded. */
  text = result_text(&transaction, 0, tarnwick_entity_entity_get_local_path);
  CT_CHECK_STR(text, download);
  free(text);
  /* The path on the server has come back unchanged, independent of both local paths. */
  text = result_text(&transaction, 0, tarnwick_entity_entity_get_file_path);
  CT_CHECK_STR(text, "/data/data.bin");
  free(text);
  text = result_text(&transaction, 0, tarnwick_entity_entity_get_name);
  CT_CHECK_STR(text, "data.bin");
  free(text);
  tarnwick_transaction_delete_transaction(&transaction);
  free(id);
  tarnwick_connection_delete_connection(&connection);
}

/* Begins a transaction, deletes its connection, and only then builds and executes the request, so
   the transaction must itself keep what it needs to reach the server. */
static void transaction_outlives_its_connection(void) {
  tarnwick_connection_connection connection = connect_plain();
  tarnwick_transaction_transaction transaction = begin(&connection);
  /* The record is inserted before the connection handle goes, since the helper needs it to begin
     its own transaction. */
  char* id = insert_record(&connection, "Survivor", "");
  char* name;
  CT_CHECK_INT(tarnwick_connection_delete_connection(&connection), 0);
  CT_CHECK_INT(tarnwick_transaction_transaction_retrieve_by_id(&transaction, id), -3);
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&transaction), 0);
  name = result_text(&transaction, 0, tarnwick_entity_entity_get_name);
  CT_CHECK_STR(name, "Survivor");
  free(name);
  free(id);
  tarnwick_transaction_delete_transaction(&transaction);
}

/* Checks at which step a missing server shows: connection and transaction can be created and a
   request added, and the execution is the first call expected to fail. */
static void unreachable_server_ends_with_14(void) {
  tarnwick_connection_connection_configuration configuration;
  tarnwick_connection_connection connection;
  tarnwick_transaction_transaction transaction;
  /* Port 1 on the loopback interface: nothing listens there. */
  tarnwick_connection_create_insecure_connection_configuration(&configuration, "127.0.0.1", 1);
  tarnwick_connection_create_connection(&connection, &configuration);
  tarnwick_connection_delete_connection_configuration(&configuration);
  /* The helper checks for code 0, so beginning a transaction must succeed without a server. */
  transaction = begin(&connection);
  /* The id does not matter, as no server answers. */
  tarnwick_transaction_transaction_retrieve_by_id(&transaction, "1");
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&transaction), 14);
  /* After the failure the result set can still be asked for and is empty, so callers need no
     special path for reading it. */
  CT_CHECK_INT(result_size(&transaction), 0);
  tarnwick_transaction_delete_transaction(&transaction);
  tarnwick_connection_delete_connection(&connection);
}

/* The test functions are static, so one that is not named in this list does not run. */
CT_TESTS(CT_TEST(building_rules_and_their_codes),
         CT_TEST(insert_retrieve_by_ids_and_release_entities), CT_TEST(queries_find_and_count),
         CT_TEST(select_results_as_a_table), CT_TEST(update_delete_and_the_server_messages),
         CT_TEST(released_result_set_spoils_the_transaction), CT_TEST(file_upload_and_download),
         CT_TEST(transaction_outlives_its_connection), CT_TEST(unreachable_server_ends_with_14))
