/* The connection manager through the client configuration file that the
 * launcher wrote before the program started: a default connection in plain
 * text and a named TLS connection with user name and password. */
#define _XOPEN_SOURCE 700

#include <ctarnwick.h>
#include <stdlib.h>
#include <string.h>

#include "harness.h"

/* Exercises handles to connections that the manager owns: each test fetches its own handle, by
   default or by name, then checks the return code and the handle's fields. A handle alone does not
   show that the server can be reached, so several tests pass it to the version helper, which makes
   a call and compares the answer. Tests that look at the log take a mark before the call, so that
   records of earlier tests cannot match. */
static int version_minor(const tarnwick_connection_connection* connection) {
  /* The minor version starts at -1, so a call that fails without filling the struct also fails the
     caller's comparison with 9. */
  tarnwick_info_version_info version = {0, -1, 0, NULL, NULL};
  int code = tarnwick_connection_get_version_info(&version, connection);
  CT_CHECK_INT(code, 0);
  /* The two strings belong to the caller after a successful call, so they are read and freed only
     then. */
  if (code == 0) {
    CT_CHECK_STR(version.build, "tarnwick-testserver");
    free(version.pre_release);
    free(version.build);
  }
  return version.minor;
}

static void default_connection_is_borrowed_from_the_manager(void) {
  /* Starting with deletable set to true lets the check below prove that the call itself cleared
     it. */
  tarnwick_connection_connection connection = {NULL, true};
  long mark = ct_log_mark();
  CT_CHECK_INT(tarnwick_connection_connection_manager_get_default_connection(&connection), 0);
  CT_CHECK(connection.wrapped_object != NULL);
  CT_CHECK(!connection.deletable);
  CT_CHECK_LOG(mark, CT_ENTER("int tarnwick_connection_connection_manager_get_default_connection( "
                              "tarnwick_connection_connection *out)"));
  CT_CHECK_INT(version_minor(&connection), 9);
}

static void named_tls_connection_with_credentials(void) {
  tarnwick_connection_connection connection = {NULL, false};
  CT_CHECK_INT(tarnwick_connection_connection_manager_get_connection(&connection, "secure"), 0);
  CT_CHECK(connection.wrapped_object != NULL);
  CT_CHECK(!connection.deletable);
  /* This call needs the right user name and password, so it tests the login as well as the lookup. */
  CT_CHECK_INT(version_minor(&connection), 9);
}

static void default_and_named_connection_are_one_object(void) {
  tarnwick_connection_connection by_default, by_name;
  CT_CHECK_INT(tarnwick_connection_connection_manager_get_default_connection(&by_default), 0);
  CT_CHECK_INT(tarnwick_connection_connection_manager_get_connection(&by_name, "plain"), 0);
  /* The launcher writes "plain" as the value of "default", so both lookups must give the same
     pointer, not two connections to one server. */
  CT_CHECK(by_default.wrapped_object == by_name.wrapped_object);
}

static void deleting_a_borrowed_connection_only_clears_the_handle(void) {
  tarnwick_connection_connection connection, again;
  tarnwick_connection_connection_manager_get_connection(&connection, "plain");
  CT_CHECK_INT(tarnwick_connection_delete_connection(&connection), 0);
  CT_CHECK(connection.wrapped_object == NULL && !connection.deletable);
  /* Deleting a handle that is already cleared succeeds again. */
  CT_CHECK_INT(tarnwick_connection_delete_connection(&connection), 0);
  /* A new lookup and a working call show that the manager's connection survived the deletion. */
  CT_CHECK_INT(tarnwick_connection_connection_manager_get_connection(&again, "plain"), 0);
  CT_CHECK_INT(version_minor(&again), 9);
}

static void unknown_name_gives_24_with_the_reason_and_leaves_the_handle(void) {
  /* The address of a local serves as a recognisable non-null value; the failed lookup must leave
     it in place. */
  int marker = 0;
  tarnwick_connection_connection connection = {&marker, true};
  long mark = ct_log_mark();
  CT_CHECK_INT(tarnwick_connection_connection_manager_get_connection(&connection, "nope"), 24);
  CT_CHECK(strstr(tarnwick_get_last_error_text(), "'nope' has not been defined.") != NULL);
  CT_CHECK(connection.wrapped_object == &marker && connection.deletable);
  CT_CHECK_LOG(mark, CT_FATAL("Error with the connection named 'nope': "));
  CT_CHECK_LOG(mark, "'nope' has not been defined.");
}

static void transaction_on_a_managed_connection(void) {
  tarnwick_connection_connection connection;
  tarnwick_transaction_transaction transaction;
  tarnwick_transaction_result_set result_set;
  tarnwick_entity_entity entity;
  int size = -1;
  char* id = NULL;
  tarnwick_connection_connection_manager_get_default_connection(&connection);
  CT_CHECK_INT(tarnwick_connection_connection_create_transaction(&connection, &transaction), 0);
  CT_CHECK_INT(tarnwick_transaction_transaction_retrieve_by_id(&transaction, "4711"), -3);
  /* The server knows no entity 4711 and says so on the entity. */
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&transaction), 22);
  /* The result set is read although execute returned 22: it still holds one entity, with the
     requested ID. */
  tarnwick_transaction_transaction_get_result_set(&transaction, &result_set);
  tarnwick_transaction_result_set_size(&result_set, &size);
  CT_CHECK_INT(size, 1);
  CT_CHECK_INT(tarnwick_transaction_result_set_at(&result_set, &entity, 0), 0);
  tarnwick_entity_entity_get_id(&entity, &id);
  CT_CHECK_STR(id, "4711");
  free(id);
  /* The transaction goes last, after the result set and entity obtained through it have been read. */
  tarnwick_transaction_delete_transaction(&transaction);
}

CT_TESTS(CT_TEST(default_connection_is_borrowed_from_the_manager),
         CT_TEST(named_tls_connection_with_credentials),
         CT_TEST(default_and_named_connection_are_one_object),
         CT_TEST(deleting_a_borrowed_connection_only_clears_the_handle),
         CT_TEST(unknown_name_gives_24_with_the_reason_and_leaves_the_handle),
         CT_TEST(transaction_on_a_managed_connection))
