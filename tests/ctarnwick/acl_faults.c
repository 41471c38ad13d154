/* Faults of the two access-control methods, configured on the test server's
 * command line, reach C as the gRPC code with the server's message. */
#define _XOPEN_SOURCE 700

#include <ctarnwick.h>
#include <stdlib.h>
#include <string.h>

#include "harness.h"

/* Runs a retrieval (or a storage) of the list of entity "1" and checks the
 * code and the end of the status text. */
static void check_fault(bool retrieval, int code, const char* message) {
  tarnwick_connection_connection connection;
  tarnwick_transaction_acl_transaction transaction = {NULL, false};
  tarnwick_acl_acl acl = {NULL, false};
  char* text = NULL;
  size_t length, message_length = strlen(message);

  CT_CHECK_INT(tarnwick_connection_connection_manager_get_default_connection(&connection), 0);
  CT_CHECK_INT(tarnwick_connection_connection_create_acl_transaction(&connection, &transaction), 0);
  if (retrieval) {
    tarnwick_transaction_acl_transaction_retrieve_acl(&transaction, "1");
  } else {
    tarnwick_acl_create_acl(&acl, "1");
    tarnwick_transaction_acl_transaction_update_acl(&transaction, &acl);
  }
  CT_CHECK_INT(tarnwick_transaction_acl_transaction_execute(&transaction), code);
  CT_CHECK_INT(tarnwick_transaction_acl_transaction_get_status_description(&transaction, &text), 0);
  length = strlen(text);
  CT_CHECK(length > message_length && strcmp(text + length - message_length, message) == 0);
  free(text);
  tarnwick_transaction_delete_acl_transaction(&transaction);
  tarnwick_acl_delete_acl(&acl);
}

static void retrieval_fault_is_passed_on(void) {
  check_fault(true, 9, " Original message: acl store busy");
}

static void storage_fault_is_passed_on(void) {
  check_fault(false, 10, " Original message: acl store aborted");
}

CT_TESTS(CT_TEST(retrieval_fault_is_passed_on), CT_TEST(storage_fault_is_passed_on))
