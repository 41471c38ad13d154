/* Access-control lists from C: the list and rule functions, round trips
 * against the plain-text and the TLS test server (with credentials), unknown
 * ids, an unreachable server and the cancellation of a call that a peer
 * never answers. */
#define _XOPEN_SOURCE 700

#include <arpa/inet.h>
#include <ctarnwick.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "harness.h"

/* Exercises access-control lists through the C interface, first on local handles and then against
   test servers. The local test edits lists and rules by name and pins the result codes for bad
   names, indices and null arguments. The server tests insert a record, fetch its list with
   retrieve(), change that list in place and send it back with store(), then fetch it again in a
   new transaction to compare. A retrieved list belongs to its transaction, so that transaction has
   to outlive each use of the list. The last test needs no test server: it opens its own socket
   that stays silent. */
static const char* const permission_names[] = {"UNSPECIFIED",
                                               "RETRIEVE_ENTITY",
                                               "RETRIEVE_ACL",
                                               "RETRIEVE_HISTORY",
                                               "RETRIEVE_OWNER",
                                               "RETRIEVE_FILE",
                                               "DELETE",
                                               "EDIT_ACL",
                                               "UPDATE_DESCRIPTION",
                                               "UPDATE_VALUE",
                                               "UPDATE_ROLE",
                                               "UPDATE_REMOVE_PARENT",
                                               "UPDATE_ADD_PARENT",
                                               "UPDATE_REMOVE_PROPERTY",
                                               "UPDATE_ADD_PROPERTY",
                                               "UPDATE_NAME",
                                               "UPDATE_DATA_TYPE",
                                               "UPDATE_REMOVE_FILE",
                                               "UPDATE_ADD_FILE",
                                               "UPDATE_MOVE_FILE",
                                               "USE_AS_REFERENCE",
                                               "USE_AS_PROPERTY",
                                               "USE_AS_PARENT",
                                               "USE_AS_DATA_TYPE",
                                               "UPDATE_QUERY_TEMPLATE_DEFINITION"};
/* Derived from the table, so a name added there is granted and compared without another edit: 25
   pointers divided by the size of one pointer give 25. The cast to int matches the int sizes and
   loop indices it is compared with. */
#define PERMISSION_COUNT ((int)(sizeof permission_names / sizeof permission_names[0]))

/* The permissions a list as a whole can carry, separate from the permissions inside its rules.
   round_trip() walks this table with a literal bound of 3, so a name added here also needs that
   bound raised. */
static const char* const acl_permission_names[] = {"UNSPECIFIED", "EDIT_ACL", "EDIT_PRIORITY_ACL"};

/* The text getter's result compared with `expected`; the copy is freed. */
static void check_text(int (*get)(tarnwick_acl_permission_rule*, char**, int),
                       tarnwick_acl_permission_rule* rule, int index, const char* expected) {
  /* Starts as NULL so that the free() below stays harmless when the getter fails and writes
     nothing. */
  char* text = NULL;
  CT_CHECK_INT(get(rule, &text, index), 0);
  CT_CHECK_STR(text, expected);
  free(text);
}

/* Works on local objects and passes NULL wherever a connection or transaction is expected, so no
   server is involved. The steps build on each other: the sizes and roles checked later depend on
   the edits made before them. */
static void lists_and_rules_are_edited_by_name(void) {
  tarnwick_acl_acl acl = {NULL, false};
  tarnwick_acl_permission_rule rule = {NULL, false}, other = {NULL, false}, borrowed;
  char* text = NULL;
  int size = -1;
  bool flag = true;

  CT_CHECK_INT(tarnwick_acl_create_acl(&acl, "42"), 0);
  /* A handle filled by a create function owns its object, which the deletable flag records. The
     borrowed rule further down shows the opposite case. */
  CT_CHECK(acl.deletable);
  CT_CHECK_INT(tarnwick_acl_acl_get_entity_id(&acl, &text), 0);
  CT_CHECK_STR(text, "42");
  CT_CHECK_INT(tarnwick_acl_acl_set_entity_id(&acl, "43"), 0);
  CT_CHECK_INT(tarnwick_acl_acl_get_entity_id(&acl, &text), 0);
  CT_CHECK_STR(text, "43");
  CT_CHECK_INT(tarnwick_acl_acl_get_permission(&acl, &text), 0);
  CT_CHECK_STR(text, "UNSPECIFIED");
  CT_CHECK_INT(tarnwick_acl_acl_set_permission(&acl, "EDIT_ACL"), 0);
  /* Names are matched with their case: the lower-case spelling gets 37, the code this test expects
     for unknown names. The getter that follows proves that the refused call left EDIT_ACL in
     place. */
  CT_CHECK_INT(tarnwick_acl_acl_set_permission(&acl, "edit_acl"), 37);
  CT_CHECK_INT(tarnwick_acl_acl_get_permission(&acl, &text), 0);
  CT_CHECK_STR(text, "EDIT_ACL");

  CT_CHECK_INT(tarnwick_acl_create_permission_rule(&rule, "reader", true), 0);
  CT_CHECK_INT(tarnwick_acl_permission_rule_get_grant(&rule, &flag), 0);
  CT_CHECK(flag);
  /* The flag is still true from the grant check, so a getter that wrote nothing would be caught by
     the next line. A new rule has no priority until it is set. */
  CT_CHECK_INT(tarnwick_acl_permission_rule_get_priority(&rule, &flag), 0);
  CT_CHECK(!flag);
  CT_CHECK_INT(tarnwick_acl_permission_rule_add_permission(&rule, "RETRIEVE_ENTITY"), 0);
  CT_CHECK_INT(tarnwick_acl_permission_rule_add_permission(&rule, "RETRIEVE_FILE"), 0);
  /* Adding a permission twice succeeds but does not store it twice. Of the four calls one is a
     duplicate and one an unknown name, which leaves the size of 2 checked below. */
  CT_CHECK_INT(tarnwick_acl_permission_rule_add_permission(&rule, "RETRIEVE_ENTITY"), 0);
  CT_CHECK_INT(tarnwick_acl_permission_rule_add_permission(&rule, "READ"), 37);
  CT_CHECK_INT(tarnwick_acl_permission_rule_get_permissions_size(&rule, &size), 0);
  CT_CHECK_INT(size, 2);
  check_text(tarnwick_acl_permission_rule_get_permission, &rule, 1, "RETRIEVE_FILE");
  /* With two permissions the valid indices are 0 and 1, so 2 is the first one past the end and -1
     the first one before the start. Both get 21. */
  CT_CHECK_INT(tarnwick_acl_permission_rule_get_permission(&rule, &text, 2), 21);
  CT_CHECK_INT(tarnwick_acl_permission_rule_get_permission(&rule, &text, -1), 21);
  CT_CHECK_INT(tarnwick_acl_permission_rule_has_permission(&rule, "RETRIEVE_FILE", &flag), 0);
  CT_CHECK(flag);
  CT_CHECK_INT(tarnwick_acl_permission_rule_remove_permission(&rule, "RETRIEVE_FILE"), 0);
  CT_CHECK_INT(tarnwick_acl_permission_rule_has_permission(&rule, "RETRIEVE_FILE", &flag), 0);
  CT_CHECK(!flag);
  /* An unknown name is an error, unlike a known name that the rule lacks, which succeeds and
     yields false as in the check just above. */
  CT_CHECK_INT(tarnwick_acl_permission_rule_has_permission(&rule, "NOPE", &flag), 37);
  CT_CHECK_INT(tarnwick_acl_permission_rule_add_capability(&rule, "DELETE"), 0);
  CT_CHECK_INT(tarnwick_acl_permission_rule_has_capability(&rule, "DELETE", &flag), 0);
  CT_CHECK(flag);
  /* Permissions and capabilities are separate sets of names: DELETE is accepted in both, while
     RETRIEVE_ENTITY is a permission only and is refused here as unknown. */
  CT_CHECK_INT(tarnwick_acl_permission_rule_add_capability(&rule, "RETRIEVE_ENTITY"), 37);

  /* Append copies; a borrowed rule is a view of the list's element. */
  CT_CHECK_INT(tarnwick_acl_acl_append_rule(&acl, &rule), 0);
  /* Renames the caller's rule after the append. The list's element must still read "reader" below,
     which it could not if the list had kept a reference to this rule. */
  CT_CHECK_INT(tarnwick_acl_permission_rule_set_role(&rule, "changed"), 0);
  CT_CHECK_INT(tarnwick_acl_acl_get_rules_size(&acl, &size), 0);
  CT_CHECK_INT(size, 1);
  CT_CHECK_INT(tarnwick_acl_acl_get_rule(&acl, &borrowed, 0), 0);
  CT_CHECK(!borrowed.deletable);
  CT_CHECK_INT(tarnwick_acl_permission_rule_get_role(&borrowed, &text), 0);
  CT_CHECK_STR(text, "reader");
  /* The failed call must leave the borrowed handle on element 0, because the handle is read again
     after the replacement. */
  CT_CHECK_INT(tarnwick_acl_acl_get_rule(&acl, &borrowed, 1), 21);

  CT_CHECK_INT(tarnwick_acl_create_permission_rule(&other, "writer", false), 0);
  CT_CHECK_INT(tarnwick_acl_permission_rule_set_priority(&other, true), 0);
  CT_CHECK_INT(tarnwick_acl_acl_replace_rule(&acl, &other, 0), 0);
  /* The handle was borrowed before the replacement and now reads "writer", so replacing a rule
     changes the element in place and does not invalidate a view of it. */
  CT_CHECK_INT(tarnwick_acl_permission_rule_get_role(&borrowed, &text), 0);
  CT_CHECK_STR(text, "writer");
  CT_CHECK_INT(tarnwick_acl_acl_replace_rule(&acl, &other, 1), 21);
  CT_CHECK_INT(tarnwick_acl_acl_remove_rule(&acl, 1), 21);
  CT_CHECK_INT(tarnwick_acl_acl_remove_rule(&acl, 0), 0);
  CT_CHECK_INT(tarnwick_acl_acl_get_rules_size(&acl, &size), 0);
  CT_CHECK_INT(size, 0);

  /* Null arguments are refused. */
  CT_CHECK_INT(tarnwick_acl_create_acl(NULL, "1"), 21);
  /* The handle already wraps a list at this point. The refused creation must leave it alone, since
     the calls below and the final delete still use that list. */
  CT_CHECK_INT(tarnwick_acl_create_acl(&acl, NULL), 21);
  CT_CHECK_INT(tarnwick_acl_acl_append_rule(&acl, NULL), 21);
  CT_CHECK_INT(tarnwick_acl_permission_rule_add_permission(&rule, NULL), 21);
  CT_CHECK_INT(tarnwick_acl_acl_get_rule(&acl, NULL, 0), 21);
  CT_CHECK_INT(tarnwick_acl_acl_get_permission(&acl, NULL), 21);
  CT_CHECK_INT(tarnwick_acl_acl_set_permission(&acl, NULL), 21);
  CT_CHECK_INT(tarnwick_acl_permission_rule_has_capability(&rule, "DELETE", NULL), 21);
  CT_CHECK_INT(tarnwick_acl_permission_rule_get_role(NULL, &text), 21);
  CT_CHECK_INT(tarnwick_acl_create_permission_rule(&other, NULL, true), 21);
  CT_CHECK_INT(tarnwick_connection_connection_create_acl_transaction(NULL, NULL), 21);
  CT_CHECK_INT(tarnwick_transaction_acl_transaction_execute(NULL), 21);
  CT_CHECK_INT(tarnwick_transaction_acl_transaction_cancel(NULL), 21);
  CT_CHECK_INT(tarnwick_transaction_acl_transaction_retrieve_acls(NULL, NULL, 0), 21);
  CT_CHECK_INT(tarnwick_transaction_acl_transaction_update_acl(NULL, &acl), 21);
  CT_CHECK_INT(tarnwick_transaction_acl_transaction_get_status(NULL, &size), 21);
  CT_CHECK_INT(tarnwick_transaction_delete_acl_transaction(NULL), 21);
  CT_CHECK_INT(tarnwick_acl_delete_acl(NULL), 21);

  free(text);
  /* The borrowed handle is not deletable, so deleting it succeeds without touching a list element.
     Here that element has already been removed from the list. */
  CT_CHECK_INT(tarnwick_acl_delete_permission_rule(&borrowed), 0);
  CT_CHECK_INT(tarnwick_acl_delete_permission_rule(&other), 0);
  CT_CHECK_INT(tarnwick_acl_delete_permission_rule(&rule), 0);
  /* A second delete of the same handle also succeeds, because the first one cleared it. The check
     on acl below shows the cleared pointer directly. */
  CT_CHECK_INT(tarnwick_acl_delete_permission_rule(&rule), 0);
  CT_CHECK_INT(tarnwick_acl_delete_acl(&acl), 0);
  CT_CHECK(acl.wrapped_object == NULL);
}

/* Inserts a record through `connection`; returns its id (free it). */
static char* insert_record(tarnwick_connection_connection* connection, const char* name) {
  tarnwick_transaction_transaction transaction = {NULL, false};
  tarnwick_transaction_result_set result_set;
  tarnwick_entity_entity entity, inserted;
  char* id = NULL;
  tarnwick_entity_create_entity(&entity);
  tarnwick_entity_entity_set_role(&entity, "RECORD");
  tarnwick_entity_entity_set_name(&entity, name);
  tarnwick_connection_connection_create_transaction(connection, &transaction);
  tarnwick_transaction_transaction_insert_entity(&transaction, &entity);
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&transaction), 0);
  /* The result set and the entity taken from it are views into the transaction and get no delete
     of their own. The id has to be fetched before the transaction is deleted; the string itself
     outlives it and passes to the caller. */
  tarnwick_transaction_transaction_get_result_set(&transaction, &result_set);
  tarnwick_transaction_result_set_at(&result_set, &inserted, 0);
  tarnwick_entity_entity_get_id(&inserted, &id);
  tarnwick_transaction_delete_transaction(&transaction);
  tarnwick_entity_delete_entity(&entity);
  return id;
}

/* Retrieves the list of `id` into a new ACL transaction (delete it), run
 * asynchronously; *acl borrows the list. */
static tarnwick_transaction_acl_transaction retrieve(tarnwick_connection_connection* connection,
                                                     const char* id, tarnwick_acl_acl* acl) {
  tarnwick_transaction_acl_transaction transaction = {NULL, false};
  int size = -1, status = 0;
  CT_CHECK_INT(tarnwick_connection_connection_create_acl_transaction(connection, &transaction), 0);
  CT_CHECK_INT(tarnwick_transaction_acl_transaction_get_status(&transaction, &status), 0);
  /* Follows the status through its states: -2 while the transaction is empty, -3 from the call
     that adds a request, -1 once it is running, and 0 when the wait ends in success. */
  CT_CHECK_INT(status, -2);
  CT_CHECK_INT(tarnwick_transaction_acl_transaction_retrieve_acl(&transaction, id), -3);
  CT_CHECK_INT(tarnwick_transaction_acl_transaction_execute_asynchronously(&transaction), -1);
  CT_CHECK_INT(tarnwick_transaction_acl_transaction_wait_for_it(&transaction), 0);
  CT_CHECK_INT(tarnwick_transaction_acl_transaction_get_acls_size(&transaction, &size), 0);
  CT_CHECK_INT(size, 1);
  CT_CHECK_INT(tarnwick_transaction_acl_transaction_get_acl(&transaction, acl, 0), 0);
  CT_CHECK(!acl->deletable);
  /* Returns the handle by value. Both copies wrap the same object, so only the caller deletes it,
     and doing so also ends the life of the borrowed list. */
  return transaction;
}

/* Sends the list in a transaction of its own and checks two refusals on the way. The list is only
   read here and stays with the caller, who may store it again after further changes. */
static void store(tarnwick_connection_connection* connection, tarnwick_acl_acl* acl) {
  tarnwick_transaction_acl_transaction transaction = {NULL, false};
  tarnwick_connection_connection_create_acl_transaction(connection, &transaction);
  CT_CHECK_INT(tarnwick_transaction_acl_transaction_update_acl(&transaction, acl), -3);
  /* A transaction that already holds an update refuses a retrieval with 26. The execution that
     follows still succeeds, so the refused request did not spoil the pending update. */
  CT_CHECK_INT(tarnwick_transaction_acl_transaction_retrieve_acl(&transaction, "1"), 26);
  CT_CHECK_INT(tarnwick_transaction_acl_transaction_execute(&transaction), 0);
  /* A transaction runs once: executing it again gives 25. */
  CT_CHECK_INT(tarnwick_transaction_acl_transaction_execute(&transaction), 25);
  tarnwick_transaction_delete_acl_transaction(&transaction);
}

/* Grants a rule with every permission and capability, reads it back name by
 * name for every ACL permission, then revokes it. */
static void round_trip(const char* connection_name) {
  tarnwick_connection_connection connection;
  tarnwick_transaction_acl_transaction first, again;
  tarnwick_acl_acl acl, stored;
  tarnwick_acl_permission_rule rule, read_back;
  char* id;
  char* text = NULL;
  int size = -1, i, p;
  bool flag = false;

  /* The connection comes from the manager under its configured name. This function does not delete
     it, unlike the connections that connect_to() creates. */
  CT_CHECK_INT(tarnwick_connection_connection_manager_get_connection(&connection, connection_name),
               0);
  id = insert_record(&connection, "shared");
  first = retrieve(&connection, id, &acl);
  CT_CHECK_INT(tarnwick_acl_acl_get_entity_id(&acl, &text), 0);
  CT_CHECK_STR(text, id);
  CT_CHECK_INT(tarnwick_acl_acl_get_rules_size(&acl, &size), 0);
  CT_CHECK_INT(size, 0);

  tarnwick_acl_create_permission_rule(&rule, "admin", true);
  tarnwick_acl_permission_rule_set_priority(&rule, true);
  /* Adds the names in table order. The comparison after each retrieval goes index by index, so it
     checks the order as well as the content. */
  for (i = 0; i < PERMISSION_COUNT; ++i) {
    CT_CHECK_INT(tarnwick_acl_permission_rule_add_permission(&rule, permission_names[i]), 0);
  }
  tarnwick_acl_permission_rule_add_capability(&rule, "UNSPECIFIED");
  tarnwick_acl_permission_rule_add_capability(&rule, "DELETE");
  /* The retrieved list is changed in place. */
  CT_CHECK_INT(tarnwick_acl_acl_append_rule(&acl, &rule), 0);

  /* Each round changes only the list's own permission and stores the same list again. The rule
     count must stay at 1 each time, which shows that an update replaces the stored list and does
     not add to it. */
  for (p = 0; p < 3; ++p) {
    CT_CHECK_INT(tarnwick_acl_acl_set_permission(&acl, acl_permission_names[p]), 0);
    store(&connection, &acl);
    again = retrieve(&connection, id, &stored);
    CT_CHECK_INT(tarnwick_acl_acl_get_permission(&stored, &text), 0);
    CT_CHECK_STR(text, acl_permission_names[p]);
    CT_CHECK_INT(tarnwick_acl_acl_get_rules_size(&stored, &size), 0);
    CT_CHECK_INT(size, 1);
    CT_CHECK_INT(tarnwick_acl_acl_get_rule(&stored, &read_back, 0), 0);
    CT_CHECK_INT(tarnwick_acl_permission_rule_get_role(&read_back, &text), 0);
    CT_CHECK_STR(text, "admin");
    CT_CHECK_INT(tarnwick_acl_permission_rule_get_priority(&read_back, &flag), 0);
    CT_CHECK(flag);
    CT_CHECK_INT(tarnwick_acl_permission_rule_get_permissions_size(&read_back, &size), 0);
    CT_CHECK_INT(size, PERMISSION_COUNT);
    for (i = 0; i < PERMISSION_COUNT; ++i) {
      check_text(tarnwick_acl_permission_rule_get_permission, &read_back, i, permission_names[i]);
    }
    CT_CHECK_INT(tarnwick_acl_permission_rule_get_capabilities_size(&read_back, &size), 0);
    CT_CHECK_INT(size, 2);
    check_text(tarnwick_acl_permission_rule_get_capability, &read_back, 0, "UNSPECIFIED");
    check_text(tarnwick_acl_permission_rule_get_capability, &read_back, 1, "DELETE");
    tarnwick_transaction_delete_acl_transaction(&again);
  }

  /* Revoke. */
  CT_CHECK_INT(tarnwick_acl_acl_remove_rule(&acl, 0), 0);
  store(&connection, &acl);
  again = retrieve(&connection, id, &stored);
  CT_CHECK_INT(tarnwick_acl_acl_get_rules_size(&stored, &size), 0);
  CT_CHECK_INT(size, 0);
  tarnwick_transaction_delete_acl_transaction(&again);

  tarnwick_acl_delete_permission_rule(&rule);
  /* Deleted last because acl borrows its list from this transaction, and that list is edited and
     stored up to the revocation. */
  tarnwick_transaction_delete_acl_transaction(&first);
  CT_CHECK(first.wrapped_object == NULL);
  free(text);
  free(id);
}

/* The CT_TEST entries name functions without parameters, so each connection gets a small wrapper
   around round_trip(). */
static void round_trip_in_plain_text(void) { round_trip("plain"); }

static void round_trip_over_tls_with_credentials(void) { round_trip("secure"); }

static void unknown_ids_fail_the_whole_call(void) {
  tarnwick_connection_connection connection;
  tarnwick_transaction_acl_transaction transaction = {NULL, false};
  tarnwick_acl_acl unknown = {NULL, false};
  const char* ids[2];
  char* id;
  char* text = NULL;
  int size = -1;

  tarnwick_connection_connection_manager_get_connection(&connection, "secure");
  id = insert_record(&connection, "known");
  ids[0] = id;
  ids[1] = "999";
  tarnwick_connection_connection_create_acl_transaction(&connection, &transaction);
  CT_CHECK_INT(tarnwick_transaction_acl_transaction_retrieve_acls(&transaction, ids, 2), -3);
  CT_CHECK_INT(tarnwick_transaction_acl_transaction_execute(&transaction), 5);
  CT_CHECK_INT(tarnwick_transaction_acl_transaction_get_status_description(&transaction, &text), 0);
  CT_CHECK(strstr(text, " Original message: Entity does not exist: 999") != NULL);
  /* One of the two ids does exist, yet no list is delivered: a single unknown id leaves the whole
     result empty. */
  CT_CHECK_INT(tarnwick_transaction_acl_transaction_get_acls_size(&transaction, &size), 0);
  CT_CHECK_INT(size, 0);
  tarnwick_transaction_delete_acl_transaction(&transaction);

  tarnwick_acl_create_acl(&unknown, "999");
  tarnwick_connection_connection_create_acl_transaction(&connection, &transaction);
  tarnwick_transaction_acl_transaction_update_acl(&transaction, &unknown);
  CT_CHECK_INT(tarnwick_transaction_acl_transaction_execute(&transaction), 5);
  tarnwick_transaction_delete_acl_transaction(&transaction);
  tarnwick_acl_delete_acl(&unknown);
  free(text);
  free(id);
}

/* A plain-text connection to 127.0.0.1:`port`. */
static tarnwick_connection_connection connect_to(int port) {
  tarnwick_connection_connection_configuration configuration;
  tarnwick_connection_connection connection = {NULL, false};
  tarnwick_connection_create_insecure_connection_configuration(&configuration, "127.0.0.1", port);
  tarnwick_connection_create_connection(&connection, &configuration);
  /* The configuration is deleted before the connection is used, so the connection does not depend
     on it afterwards. */
  tarnwick_connection_delete_connection_configuration(&configuration);
  return connection;
}

/* A listening socket on 127.0.0.1 whose connections the kernel accepts but
 * nobody ever answers; its port in *port. */
static int silent_listener(int* port) {
  struct sockaddr_in address;
  socklen_t length = sizeof address;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  /* Zeroing the address also leaves the port at 0, which asks the kernel for a free one.
     getsockname() below then reports which port it chose. */
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  CT_CHECK(fd >= 0);
  CT_CHECK(bind(fd, (struct sockaddr*)&address, sizeof address) == 0);
  CT_CHECK(listen(fd, 8) == 0);
  CT_CHECK(getsockname(fd, (struct sockaddr*)&address, &length) == 0);
  *port = ntohs(address.sin_port);
  return fd;
}

static void silent_peer_is_cancelled_and_closed_port_is_unreachable(void) {
  tarnwick_connection_connection connection;
  tarnwick_transaction_acl_transaction transaction = {NULL, false};
  /* 200 * 1000 * 1000 nanoseconds are 200 ms, within the limit of one second that tv_nsec must
     stay below. The pause gives the call time to start before its status is read. */
  struct timespec pause = {0, 200 * 1000 * 1000};
  int port = 0, status = 0, fd = silent_listener(&port);

  connection = connect_to(port);
  tarnwick_connection_connection_create_acl_transaction(&connection, &transaction);
  tarnwick_transaction_acl_transaction_retrieve_acl(&transaction, "1");
  CT_CHECK_INT(tarnwick_transaction_acl_transaction_execute_asynchronously(&transaction), -1);
  nanosleep(&pause, NULL);
  CT_CHECK_INT(tarnwick_transaction_acl_transaction_get_status(&transaction, &status), 0);
  CT_CHECK_INT(status, -1);
  /* A wait in slices comes back while the call runs. */
  status = 0;
  /* The return value tells whether the wait itself was valid, while the state of the call comes
     back through status. That is why 0 is returned although the call is still at -1 after 20 ms. */
  CT_CHECK_INT(tarnwick_transaction_acl_transaction_wait_for_it_for(&transaction, 20, &status), 0);
  CT_CHECK_INT(status, -1);
  CT_CHECK_INT(tarnwick_transaction_acl_transaction_wait_for_it_for(&transaction, -1, &status), 21);
  CT_CHECK_INT(tarnwick_transaction_acl_transaction_cancel(&transaction), 0);
  /* A wait of zero only polls. It must already see 1, the state after a cancellation, and the
     unlimited wait below returns the same code at once. */
  CT_CHECK_INT(tarnwick_transaction_acl_transaction_wait_for_it_for(&transaction, 0, &status), 0);
  CT_CHECK_INT(status, 1);
  CT_CHECK_INT(tarnwick_transaction_acl_transaction_wait_for_it(&transaction), 1);
  /* Cancelling a call that has already ended is accepted and does nothing harmful to it. */
  CT_CHECK_INT(tarnwick_transaction_acl_transaction_cancel(&transaction), 0);
  tarnwick_transaction_delete_acl_transaction(&transaction);
  tarnwick_connection_delete_connection(&connection);
  close(fd);

  /* The port is free now: nothing listens there. */
  connection = connect_to(port);
  tarnwick_connection_connection_create_acl_transaction(&connection, &transaction);
  tarnwick_transaction_acl_transaction_retrieve_acl(&transaction, "1");
  /* The closed port shows up only here, at execution: connect_to() and the retrieval request do
     not report it. */
  CT_CHECK_INT(tarnwick_transaction_acl_transaction_execute(&transaction), 14);
  tarnwick_transaction_delete_acl_transaction(&transaction);
  tarnwick_connection_delete_connection(&connection);
}

/* The test functions are static and nothing else refers to them, so a new one has to be named here
   as well. */
CT_TESTS(CT_TEST(lists_and_rules_are_edited_by_name), CT_TEST(round_trip_in_plain_text),
         CT_TEST(round_trip_over_tls_with_credentials), CT_TEST(unknown_ids_fail_the_whole_call),
         CT_TEST(silent_peer_is_cancelled_and_closed_port_is_unreachable))
