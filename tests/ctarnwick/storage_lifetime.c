/* The storage of a transaction seen through C handles: a released result
 * set and an entity released from it outlive the transaction handle, in
 * every order of deletion, and the storage goes with the last of them
 * (AddressSanitizer reports a read of freed memory, LeakSanitizer storage
 * that is never freed). */
#include <ctarnwick.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "harness.h"

/* Inserts a record on the test server, retrieves it, splits the result into separately owned
   handles and deletes these in varying order, reading through the survivors. The two texts defined
   here tie the helpers together: the insertion stores them and the check compares against them.
   Only the id string passes from the inserting transaction to the retrieving ones. The reads have
   to follow the deletions, since a storage released too early shows itself only when a survivor is
   used. */
#define LONG_NAME "StoredThroughCWithALongEnoughName"
/* At 47 characters the text would not fit the small inline buffer of a typical string type, so a
   stale read lands in heap memory that the sanitizers watch. */
#define LONG_TEXT "a property text long enough to live on the heap"

/* The values 0, 1 and 2 are also the indices into `alive`, so a new holder needs a larger array
   and more orders. */
enum holder { TRANSACTION, RESULT_SET, ENTITY };

static tarnwick_connection_connection connect_plain(void) {
  tarnwick_connection_connection_configuration configuration;
  tarnwick_connection_connection connection = {NULL, false};
  CT_CHECK_INT(tarnwick_connection_create_insecure_connection_configuration(
                   &configuration, "127.0.0.1", ct_env_int("CTARNWICK_PLAIN_PORT")),
               0);
  CT_CHECK_INT(tarnwick_connection_create_connection(&connection, &configuration), 0);
  /* The configuration can go at once; the connection is used after this without it. The handle is
     returned by value and the caller has to delete it. */
  tarnwick_connection_delete_connection_configuration(&configuration);
  return connection;
}

/* Inserts a record with one text property; returns its id (free it). */
static char* insert_record(tarnwick_connection_connection* connection) {
  tarnwick_transaction_transaction transaction;
  tarnwick_transaction_result_set result_set;
  tarnwick_entity_entity record, inserted;
  tarnwick_entity_property property;
  tarnwick_entity_value value;
  char* id = NULL;
  tarnwick_entity_create_entity(&record);
  tarnwick_entity_entity_set_role(&record, "RECORD");
  tarnwick_entity_entity_set_name(&record, LONG_NAME);
  tarnwick_entity_create_property(&property);
  tarnwick_entity_property_set_name(&property, "text_property_with_a_long_name");
  tarnwick_entity_create_string_value(&value, LONG_TEXT);
  /* Built from the inside out: the value goes into the property, the property into the record. The
     two temporary handles are deleted before the record is used, so the record cannot depend on
     them. */
  tarnwick_entity_property_set_value(&property, &value);
  tarnwick_entity_entity_append_property(&record, &property);
  tarnwick_entity_delete_value(&value);
  tarnwick_entity_delete_property(&property);
  CT_CHECK_INT(tarnwick_connection_connection_create_transaction(connection, &transaction), 0);
  CT_CHECK_INT(tarnwick_transaction_transaction_insert_entity(&transaction, &record), -3);
  /* Deleted before the execution, so the pending request has to hold its own copy of the record. */
  tarnwick_entity_delete_entity(&record);
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&transaction), 0);
  tarnwick_transaction_transaction_get_result_set(&transaction, &result_set);
  CT_CHECK_INT(tarnwick_transaction_result_set_at(&result_set, &inserted, 0), 0);
  /* The id is fetched as a string of its own while the transaction still exists; `inserted` is
     borrowed and ends with it. */
  CT_CHECK_INT(tarnwick_entity_entity_get_id(&inserted, &id), 0);
  tarnwick_transaction_delete_transaction(&transaction);
  return id;
}

/* Reads the record through `entity`: its name and its property's value. */
static void check_record(tarnwick_entity_entity* entity) {
  tarnwick_entity_property property;
  tarnwick_entity_value value;
  char* text = NULL;
  CT_CHECK_INT(tarnwick_entity_entity_get_name(entity, &text), 0);
  CT_CHECK_STR(text, LONG_NAME);
  /* The property and value handles are views into the entity, so they are not deleted here and are
     of no use once the entity's storage is gone. */
  CT_CHECK_INT(tarnwick_entity_entity_get_property(entity, &property, 0), 0);
  CT_CHECK_INT(tarnwick_entity_property_get_value(&property, &value), 0);
  CT_CHECK_INT(tarnwick_entity_value_get_as_string(&value, &text), 0);
  CT_CHECK_STR(text, LONG_TEXT);
  free(text);
}

/* Retrieves the record twice, releases the set and its first entity, then
 * deletes the three handles in `order`, reading the survivors after each. */
static void delete_in_order(const char* id, const enum holder order[3]) {
  tarnwick_connection_connection connection = connect_plain();
  tarnwick_transaction_transaction transaction;
  tarnwick_transaction_result_set result_set;
  tarnwick_entity_entity released, borrowed;
  const char* ids[2];
  bool alive[3] = {true, true, true};
  int i;
  /* The same id twice gives a result set of two entities: slot 0 is released below, and slot 1
     stays to be read through the set. */
  ids[0] = id;
  ids[1] = id;
  CT_CHECK_INT(tarnwick_connection_connection_create_transaction(&connection, &transaction), 0);
  CT_CHECK_INT(tarnwick_transaction_transaction_retrieve_by_ids(&transaction, ids, 2), -3);
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&transaction), 0);
  /* The set has to be released from the transaction before an entity is released from the set.
     After both calls the three handles are deletable independently. */
  CT_CHECK_INT(tarnwick_transaction_transaction_release_result_set(&transaction, &result_set), 0);
  CT_CHECK_INT(tarnwick_transaction_result_set_release_at(&result_set, &released, 0), 0);
  /* The connection is not needed by any of them. */
  tarnwick_connection_delete_connection(&connection);
  for (i = 0; i < 3; ++i) {
    switch (order[i]) {
      case TRANSACTION:
        CT_CHECK_INT(tarnwick_transaction_delete_transaction(&transaction), 0);
        break;
      case RESULT_SET:
        CT_CHECK_INT(tarnwick_transaction_delete_result_set(&result_set), 0);
        break;
      case ENTITY:
        CT_CHECK_INT(tarnwick_entity_delete_entity(&released), 0);
        break;
    }
    /* Marked before the reads, so the handle just deleted is not used. For the order RESULT_SET,
       TRANSACTION, ENTITY the released entity is read after the first and second deletion, and
       nothing after the third. */
    alive[order[i]] = false;
    if (alive[ENTITY]) {
      check_record(&released);
    }
    if (alive[RESULT_SET]) {
      /* Slot 1, because the release emptied slot 0. The entity is fetched anew each round and
         belongs to the set, so it is not deleted. */
      CT_CHECK_INT(tarnwick_transaction_result_set_at(&result_set, &borrowed, 1), 0);
      check_record(&borrowed);
    }
  }
}

static void every_order_of_deletion_leaves_the_survivors_readable(void) {
  /* Three handles can be deleted in 3 * 2 * 1 = 6 orders, and all six are listed. */
  static const enum holder orders[6][3] = {
      {TRANSACTION, RESULT_SET, ENTITY}, {TRANSACTION, ENTITY, RESULT_SET},
      {RESULT_SET, TRANSACTION, ENTITY}, {RESULT_SET, ENTITY, TRANSACTION},
      {ENTITY, TRANSACTION, RESULT_SET}, {ENTITY, RESULT_SET, TRANSACTION}};
  tarnwick_connection_connection connection = connect_plain();
  char* id = insert_record(&connection);
  int i;
  /* This connection served the insertion alone; each run below opens its own. The id must last
     until the loop ends. */
  tarnwick_connection_delete_connection(&connection);
  for (i = 0; i < 6; ++i) {
    delete_in_order(id, orders[i]);
  }
  free(id);
}

static void borrowed_value_of_a_released_entity_outlives_the_transaction(void) {
  tarnwick_connection_connection connection = connect_plain();
  tarnwick_transaction_transaction transaction;
  tarnwick_transaction_result_set result_set;
  tarnwick_entity_entity released;
  tarnwick_entity_property property;
  tarnwick_entity_value value;
  char* id = insert_record(&connection);
  char* text = NULL;
  CT_CHECK_INT(tarnwick_connection_connection_create_transaction(&connection, &transaction), 0);
  CT_CHECK_INT(tarnwick_transaction_transaction_retrieve_by_id(&transaction, id), -3);
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&transaction), 0);
  CT_CHECK_INT(tarnwick_transaction_transaction_release_result_set(&transaction, &result_set), 0);
  CT_CHECK_INT(tarnwick_transaction_result_set_release_at(&result_set, &released, 0), 0);
  /* The property and value handles are taken before the deletions. The test is about handles that
     already exist then, whereas delete_in_order fetches new ones afterwards. */
  CT_CHECK_INT(tarnwick_entity_entity_get_property(&released, &property, 0), 0);
  CT_CHECK_INT(tarnwick_entity_property_get_value(&property, &value), 0);
  tarnwick_transaction_delete_transaction(&transaction);
  tarnwick_transaction_delete_result_set(&result_set);
  /* Borrowed from the released entity, which still holds the storage. */
  CT_CHECK_INT(tarnwick_entity_value_get_as_string(&value, &text), 0);
  CT_CHECK_STR(text, LONG_TEXT);
  free(text);
  /* The entity goes after the last read through `value`, since it is the only owner left of what
     the value points to. */
  tarnwick_entity_delete_entity(&released);
  free(id);
  tarnwick_connection_delete_connection(&connection);
}

CT_TESTS(CT_TEST(every_order_of_deletion_leaves_the_survivors_readable),
         CT_TEST(borrowed_value_of_a_released_entity_outlives_the_transaction))
