/* The call settings of connection configurations and transactions from C:
 * null handles give 21 and refused values 24, and change nothing; a deadline
 * ends the version call and a transaction against a server that never
 * answers with code 4; repetitions are logged. The plain-text server is
 * started with a MultiTransaction that never answers and a version call
 * that answers after a minute. */
#define _XOPEN_SOURCE 700

#include <ctarnwick.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "harness.h"

/* Checks the setters for timeouts, reconnect backoff, keepalive and retries, first by their return
   codes alone and then by their effect on calls to a server that stays silent. Settings go onto a
   configuration, a connection is created from it, and the configuration is deleted at once, so
   whatever the later calls obey must have passed to the connection. Setters on a transaction act
   after that, between its creation and its execution. Elapsed times are differences of two
   readings of the monotonic clock. */
static double now_seconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

/* The caller owns the returned handle and has to delete it, also after a connection was created
   from it. */
static tarnwick_connection_connection_configuration plain_configuration(void) {
  tarnwick_connection_connection_configuration configuration = {NULL, false};
  CT_CHECK_INT(tarnwick_connection_create_insecure_connection_configuration(
                   &configuration, "127.0.0.1", ct_env_int("CTARNWICK_PLAIN_PORT")),
               0);
  return configuration;
}

/* Each setter gets both forms of null: no handle at all, and a handle whose wrapped pointer is
   NULL. The other arguments are ordinary values, so 21 can only come from the handle. */
static void null_handles_give_21(void) {
  tarnwick_connection_connection_configuration empty = {NULL, false};
  tarnwick_transaction_transaction no_transaction = {NULL, false};
  long mark = ct_log_mark();
  CT_CHECK_INT(tarnwick_connection_configuration_set_timeout(NULL, 100), 21);
  CT_CHECK_INT(tarnwick_connection_configuration_set_timeout(&empty, 100), 21);
  CT_CHECK_INT(tarnwick_connection_configuration_set_stall_timeout(NULL, 100), 21);
  CT_CHECK_INT(tarnwick_connection_configuration_set_stall_timeout(&empty, 100), 21);
  CT_CHECK_INT(tarnwick_connection_configuration_set_reconnect_backoff(NULL, 100, 1000), 21);
  CT_CHECK_INT(tarnwick_connection_configuration_set_reconnect_backoff(&empty, 100, 1000), 21);
  CT_CHECK_INT(tarnwick_connection_configuration_set_keepalive(NULL, 60000, 20000), 21);
  CT_CHECK_INT(tarnwick_connection_configuration_set_keepalive(&empty, 60000, 20000), 21);
  CT_CHECK_INT(tarnwick_connection_configuration_set_retry(NULL, 3, 10, 100, 2.0, 0.2, false), 21);
  CT_CHECK_INT(tarnwick_connection_configuration_set_retry(&empty, 3, 10, 100, 2.0, 0.2, false),
               21);
  CT_CHECK_INT(tarnwick_transaction_set_timeout(NULL, 100), 21);
  CT_CHECK_INT(tarnwick_transaction_set_timeout(&no_transaction, 100), 21);
  CT_CHECK_INT(tarnwick_transaction_set_stall_timeout(NULL, 100), 21);
  CT_CHECK_INT(tarnwick_transaction_set_stall_timeout(&no_transaction, 100), 21);
  CT_CHECK_LOG(mark, "tarnwick_connection_configuration_set_timeout");
  CT_CHECK_LOG(mark, "tarnwick_transaction_set_timeout");
}

static void refused_values_give_24_with_the_reason_and_valid_ones_0(void) {
  tarnwick_connection_connection_configuration configuration = plain_configuration();
  CT_CHECK_INT(tarnwick_connection_configuration_set_timeout(&configuration, -1), 24);
  CT_CHECK_INT(tarnwick_connection_configuration_set_stall_timeout(&configuration, -5), 24);
  /* The first delay may not exceed the second: 500 and 100 are refused here, 50 and 500 are
     accepted below. */
  CT_CHECK_INT(tarnwick_connection_configuration_set_reconnect_backoff(&configuration, 500, 100),
               24);
  CT_CHECK_INT(tarnwick_connection_configuration_set_keepalive(&configuration, -1, 100), 24);
  /* Each of the four retry calls spoils one thing in the accepted set 3, 10, 100, 2.0, 0.2: no
     attempts, a factor of 0.5, a fraction of 1.5, and last the two delays swapped. */
  CT_CHECK_INT(
      tarnwick_connection_configuration_set_retry(&configuration, 0, 10, 100, 2.0, 0.2, false), 24);
  CT_CHECK_INT(
      tarnwick_connection_configuration_set_retry(&configuration, 3, 10, 100, 0.5, 0.2, false), 24);
  CT_CHECK_INT(
      tarnwick_connection_configuration_set_retry(&configuration, 3, 10, 100, 2.0, 1.5, false), 24);
  /* This has to stay the last refusal before the text check, which looks for a word from its
     reason. */
  CT_CHECK_INT(
      tarnwick_connection_configuration_set_retry(&configuration, 3, 100, 10, 2.0, 0.2, false), 24);
  /* The reason of the last refusal, as the C++ exception gave it. */
  CT_CHECK(strstr(tarnwick_get_last_error_text(), "back") != NULL);

  /* Zero is a valid timeout although -1 is not. The configuration that was refused eight times
     still takes valid values. */
  CT_CHECK_INT(tarnwick_connection_configuration_set_timeout(&configuration, 0), 0);
  CT_CHECK_INT(tarnwick_connection_configuration_set_stall_timeout(&configuration, 1000), 0);
  CT_CHECK_INT(tarnwick_connection_configuration_set_reconnect_backoff(&configuration, 50, 500), 0);
  CT_CHECK_INT(tarnwick_connection_configuration_set_keepalive(&configuration, 600000, 20000), 0);
  CT_CHECK_INT(
      tarnwick_connection_configuration_set_retry(&configuration, 3, 10, 100, 2.0, 0.2, true), 0);
  tarnwick_connection_delete_connection_configuration(&configuration);
}

static void deadlines_end_the_version_call_and_a_transaction_with_4(void) {
  tarnwick_connection_connection_configuration configuration = plain_configuration();
  tarnwick_connection_connection connection = {NULL, false};
  tarnwick_transaction_transaction transaction = {NULL, false};
  tarnwick_info_version_info version;
  double start;
  CT_CHECK_INT(tarnwick_connection_configuration_set_timeout(&configuration, 200), 0);
  CT_CHECK_INT(tarnwick_connection_create_connection(&connection, &configuration), 0);
  tarnwick_connection_delete_connection_configuration(&configuration);

  start = now_seconds();
  CT_CHECK_INT(tarnwick_connection_get_version_info(&version, &connection), 4);
  /* The 5 s lie far above the 200 ms deadline, so a slow machine passes, and far below the minute
     the server takes to answer, so only the deadline can have ended the call. */
  CT_CHECK(now_seconds() - start < 5.0);

  /* No timeout is set on this transaction, so the code 4 below comes from the 200 ms of the
     connection's configuration. */
  CT_CHECK_INT(tarnwick_connection_connection_create_transaction(&connection, &transaction), 0);
  CT_CHECK_INT(tarnwick_transaction_transaction_query(&transaction, "COUNT *"), -3);
  start = now_seconds();
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&transaction), 4);
  CT_CHECK(now_seconds() - start < 5.0);
  tarnwick_transaction_delete_transaction(&transaction);
  tarnwick_connection_delete_connection(&connection);
}

static void the_transactions_timeout_and_repetitions(void) {
  tarnwick_connection_connection_configuration configuration = plain_configuration();
  tarnwick_connection_connection connection = {NULL, false};
  tarnwick_transaction_transaction transaction = {NULL, false};
  long mark = ct_log_mark();
  /* The 3 counts all attempts including the first, so the log is expected to name attempts 2 and 3
     and no more are needed. */
  CT_CHECK_INT(
      tarnwick_connection_configuration_set_retry(&configuration, 3, 10, 50, 2.0, 0.2, true), 0);
  CT_CHECK_INT(tarnwick_connection_create_connection(&connection, &configuration), 0);
  tarnwick_connection_delete_connection_configuration(&configuration);

  CT_CHECK_INT(tarnwick_connection_connection_create_transaction(&connection, &transaction), 0);
  /* The same value -1 gives 24 on a configuration but 21 on a transaction. */
  CT_CHECK_INT(tarnwick_transaction_set_timeout(&transaction, -1), 21);
  CT_CHECK_INT(tarnwick_transaction_set_timeout(&transaction, 150), 0);
  CT_CHECK_INT(tarnwick_transaction_set_stall_timeout(&transaction, 0), 0);
  CT_CHECK_INT(tarnwick_transaction_transaction_query(&transaction, "COUNT *"), -3);
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&transaction), 4);
  CT_CHECK_LOG(mark, "Attempt 2 of 3 of the transaction");
  CT_CHECK_LOG(mark, "Attempt 3 of 3 of the transaction");
  /* The configuration got no timeout here, and the 150 in the message shows that the transaction's
     own value was in force. */
  CT_CHECK_LOG(mark, "The transaction call did not complete within the timeout of 150 ms.");
  tarnwick_transaction_delete_transaction(&transaction);
  tarnwick_connection_delete_connection(&connection);
}

/* The tests are static, so one that is not listed here is not run. */
CT_TESTS(CT_TEST(null_handles_give_21),
         CT_TEST(refused_values_give_24_with_the_reason_and_valid_ones_0),
         CT_TEST(deadlines_end_the_version_call_and_a_transaction_with_4),
         CT_TEST(the_transactions_timeout_and_repetitions))
