/* Asynchronous execution, waiting, the status query with its text, and
 * cancelling from another thread while a thread blocks in execute or
 * wait_for_it against a server that never answers. */
#define _XOPEN_SOURCE 700

#include <ctarnwick.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "harness.h"

/* Takes transactions through their states against two servers, one that answers and one that stays
   silent, and checks status, texts and return codes on the way. A new transaction reports -2, one
   with a request -3, a running one -1, and then a final code such as 0, 1, 3 or 22; a start from
   any state but -3 is refused with 25. The helpers hand out connections and transactions that each
   test deletes itself, transactions first. The silent server holds a call open long enough to
   cancel it, delete it or wait for it in slices. */
static tarnwick_connection_connection connect_to(const char* port_variable) {
  tarnwick_connection_connection_configuration configuration;
  tarnwick_connection_connection connection = {NULL, false};
  CT_CHECK_INT(tarnwick_connection_create_insecure_connection_configuration(
                   &configuration, "127.0.0.1", ct_env_int(port_variable)),
               0);
  CT_CHECK_INT(tarnwick_connection_create_connection(&connection, &configuration), 0);
  tarnwick_connection_delete_connection_configuration(&configuration);
  return connection;
}

static tarnwick_transaction_transaction begin(tarnwick_connection_connection* connection) {
  tarnwick_transaction_transaction transaction = {NULL, false};
  CT_CHECK_INT(tarnwick_connection_connection_create_transaction(connection, &transaction), 0);
  return transaction;
}

static int status_of(tarnwick_transaction_transaction* transaction) {
  /* No test expects 12345, so a getter that reports success without writing the status is noticed. */
  int code = 12345;
  CT_CHECK_INT(tarnwick_transaction_transaction_get_status(transaction, &code), 0);
  return code;
}

/* The status text as a malloc copy (free it). */
static char* description_of(tarnwick_transaction_transaction* transaction) {
  /* The pointer must start as NULL, because the getter frees what it finds there before it stores
     the new text. */
  char* text = NULL;
  CT_CHECK_INT(tarnwick_transaction_get_status_description(transaction, &text), 0);
  return text;
}

static void sleep_ms(long milliseconds) {
  struct timespec pause;
  /* The split keeps tv_nsec below one second, as nanosleep demands: 1500 ms become 1 s and
     500000000 ns. */
  pause.tv_sec = milliseconds / 1000;
  pause.tv_nsec = (milliseconds % 1000) * 1000000L;
  nanosleep(&pause, NULL);
}

/* Waits until the transaction reports EXECUTING; at most 30 s. */
static bool wait_until_executing(tarnwick_transaction_transaction* transaction) {
  int i;
  for (i = 0; i < 3000; ++i) {
    /* Only -1 counts. A transaction that already has its final code would use up all 3000 rounds
       and give false, so this is for calls to the silent server, which stay at -1. */
    if (status_of(transaction) == -1) {
      return true;
    }
    sleep_ms(10);
  }
  return false;
}

static void started_waited_for_and_queried(void) {
  tarnwick_connection_connection connection = connect_to("CTARNWICK_PLAIN_PORT");
  tarnwick_transaction_transaction transaction = begin(&connection);
  tarnwick_entity_entity entity;
  char* text;
  int code;

  CT_CHECK_INT(status_of(&transaction), -2);
  text = description_of(&transaction);
  CT_CHECK(text != NULL && strlen(text) > 0);
  /* Nothing to run yet: refused, and waiting returns the status at once. */
  CT_CHECK_INT(tarnwick_transaction_transaction_execute_asynchronously(&transaction), 25);
  CT_CHECK_INT(tarnwick_transaction_transaction_wait_for_it(&transaction), -2);

  tarnwick_entity_create_entity(&entity);
  tarnwick_entity_entity_set_role(&entity, "RECORD");
  tarnwick_entity_entity_set_name(&entity, "Asynchronous");
  CT_CHECK_INT(tarnwick_transaction_transaction_insert_entity(&transaction, &entity), -3);
  /* The entity is deleted before the transaction runs, so the execution below must not depend on
     this handle. */
  tarnwick_entity_delete_entity(&entity);
  CT_CHECK_INT(status_of(&transaction), -3);
  /* Waiting does not start anything: with a request but no start it returns -3 instead of
     blocking. */
  CT_CHECK_INT(tarnwick_transaction_transaction_wait_for_it(&transaction), -3);

  CT_CHECK_INT(tarnwick_transaction_transaction_execute_asynchronously(&transaction), -1);
  code = status_of(&transaction);
  /* The server may have answered between the start and this query, so both running and done are
     right. */
  CT_CHECK(code == -1 || code == 0);
  /* This holds in either case, since a running and a finished transaction both refuse a second
     start. */
  CT_CHECK_INT(tarnwick_transaction_transaction_execute_asynchronously(&transaction), 25);
  CT_CHECK_INT(tarnwick_transaction_transaction_wait_for_it(&transaction), 0);
  /* Waiting does not use up the result; a later wait gives the same final code. */
  CT_CHECK_INT(tarnwick_transaction_transaction_wait_for_it(&transaction), 0);
  CT_CHECK_INT(status_of(&transaction), 0);
  /* description_of begins with a fresh NULL pointer and cannot free the earlier text, so it is
     freed here before the variable is overwritten. */
  free(text);
  text = description_of(&transaction);
  CT_CHECK_STR(text, tarnwick_get_status_description(0));
  /* The getter frees what it is given: one variable for many calls. */
  CT_CHECK_INT(tarnwick_transaction_get_status_description(&transaction, &text), 0);
  CT_CHECK_STR(text, tarnwick_get_status_description(0));
  free(text);
  tarnwick_transaction_delete_transaction(&transaction);
  tarnwick_connection_delete_connection(&connection);
}

/* A query the server rejects ends with 3, both as the return value and as the status, and the
   description then carries the server's own message instead of the fixed text for the code. */
static void the_servers_text_reaches_the_caller(void) {
  tarnwick_connection_connection connection = connect_to("CTARNWICK_PLAIN_PORT");
  tarnwick_transaction_transaction transaction = begin(&connection);
  char* text;
  CT_CHECK_INT(tarnwick_transaction_transaction_query(&transaction, "FROBNICATE everything"), -3);
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&transaction), 3);
  CT_CHECK_INT(status_of(&transaction), 3);
  text = description_of(&transaction);
  CT_CHECK(text != NULL && strstr(text, "Cannot parse the query: FROBNICATE everything") != NULL);
  /* The text is tested again so that a null pointer does not reach printf, whatever the failed
     check above does. */
  if (text != NULL) {
    printf("status text: %s\n", text);
  }
  free(text);
  tarnwick_transaction_delete_transaction(&transaction);
  tarnwick_connection_delete_connection(&connection);
}

/* What a blocked thread got back. */
typedef enum { BLOCK_IN_EXECUTE, BLOCK_IN_WAIT, BLOCK_IN_EXECUTE_HERE } block_in;

/* Shared by two threads without a lock. The starting thread fills in transaction and where before
   pthread_create, the blocked thread writes code, and code is read only after pthread_join. The
   struct lives on the starter's stack, so the join must come before that function returns. */
typedef struct {
  tarnwick_transaction_transaction* transaction;
  block_in where;
  int code;
} blocked_call;

/* Runs the one call that is to block and leaves its return code in the struct; checking it is left
   to the thread that joins. */
static void* run_blocked(void* argument) {
  blocked_call* call = argument;
  switch (call->where) {
    case BLOCK_IN_WAIT:
      call->code = tarnwick_transaction_transaction_wait_for_it(call->transaction);
      break;
    case BLOCK_IN_EXECUTE_HERE:
      call->code = tarnwick_transaction_transaction_execute_here(call->transaction);
      break;
    /* BLOCK_IN_EXECUTE ends up here. */
    default:
      call->code = tarnwick_transaction_transaction_execute(call->transaction);
  }
  return NULL;
}

/* A thread blocks (in execute, or in wait_for_it after an asynchronous
 * start) against the server that never answers; this thread reads the
 * status and cancels; the blocked call returns 1. */
static void cancel_from_another_thread(block_in where) {
  tarnwick_connection_connection connection = connect_to("CTARNWICK_SILENT_PORT");
  tarnwick_transaction_transaction transaction = begin(&connection);
  blocked_call call;
  pthread_t thread;
  char* text;

  CT_CHECK_INT(tarnwick_transaction_transaction_retrieve_by_id(&transaction, "1"), -3);
  /* Only the waiting variant needs a start beforehand, as waiting on a transaction that was not
     started would return -3 at once. The two execute variants start it themselves and would get 25
     if it were already running. */
  if (where == BLOCK_IN_WAIT) {
    CT_CHECK_INT(tarnwick_transaction_transaction_execute_asynchronously(&transaction), -1);
  }
  call.transaction = &transaction;
  call.where = where;
  call.code = 12345;
  CT_CHECK_INT(pthread_create(&thread, NULL, run_blocked, &call), 0);
  /* The cancel must not come before the start, or the blocked call would be refused with 25
     instead of being released with 1. */
  CT_CHECK(wait_until_executing(&transaction));
  /* In the waiting variant the status is -1 before the new thread has even run, so the pause gives
     that thread time to get into wait_for_it. */
  sleep_ms(200);
  text = description_of(&transaction);
  CT_CHECK_STR(text, tarnwick_get_status_description(-1));
  CT_CHECK_INT(tarnwick_transaction_transaction_cancel(&transaction), 0);
  /* The status is final as soon as cancel returns, before the blocked thread has been joined. */
  CT_CHECK_INT(status_of(&transaction), 1);
  /* Joining first makes call.code valid to read and ensures that the thread no longer uses the
     transaction when it is deleted. */
  pthread_join(thread, NULL);
  CT_CHECK_INT(call.code, 1);
  /* text still holds the description for -1; the getter replaces it, so the single free below is
     enough. */
  CT_CHECK_INT(tarnwick_transaction_get_status_description(&transaction, &text), 0);
  CT_CHECK_STR(text, tarnwick_get_status_description(1));
  /* A second cancel does nothing; the transaction cannot run again. */
  CT_CHECK_INT(tarnwick_transaction_transaction_cancel(&transaction), 0);
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&transaction), 25);
  free(text);
  tarnwick_transaction_delete_transaction(&transaction);
  tarnwick_connection_delete_connection(&connection);
}

static void cancel_releases_a_blocked_execute(void) {
  cancel_from_another_thread(BLOCK_IN_EXECUTE);
}

static void cancel_releases_a_blocked_wait(void) { cancel_from_another_thread(BLOCK_IN_WAIT); }

/* The calling thread here is the one that was started for the call. It is busy inside
   execute_here, so the cancel has to come from the other one. */
static void cancel_releases_an_execution_on_the_calling_thread(void) {
  cancel_from_another_thread(BLOCK_IN_EXECUTE_HERE);
}

/* On the calling thread: the same codes and texts as execute. */
static void executed_on_the_calling_thread(void) {
  tarnwick_connection_connection connection = connect_to("CTARNWICK_PLAIN_PORT");
  tarnwick_transaction_transaction transaction = begin(&connection);
  tarnwick_transaction_result_set result_set;
  /* Starting at -1 makes the check below fail if the size is not written. How many entities FIND *
     returns depends on what the server holds, so only the sign is checked. */
  int size = -1;
  char* text;
  CT_CHECK_INT(tarnwick_transaction_transaction_execute_here(&transaction), 25);
  CT_CHECK_INT(tarnwick_transaction_transaction_query(&transaction, "FIND *"), -3);
  CT_CHECK_INT(tarnwick_transaction_transaction_execute_here(&transaction), 0);
  CT_CHECK_INT(status_of(&transaction), 0);
  CT_CHECK_INT(tarnwick_transaction_transaction_get_result_set(&transaction, &result_set), 0);
  CT_CHECK_INT(tarnwick_transaction_result_set_size(&result_set, &size), 0);
  CT_CHECK(size >= 0);
  /* Once executed, it does not start again. */
  CT_CHECK_INT(tarnwick_transaction_transaction_execute_here(&transaction), 25);
  tarnwick_transaction_delete_transaction(&transaction);

  /* A finished transaction cannot be used again, so each case gets a new one on the same
     connection; the variable is reused only after the old transaction was deleted. */
  transaction = begin(&connection);
  CT_CHECK_INT(tarnwick_transaction_transaction_query(&transaction, "FROBNICATE everything"), -3);
  CT_CHECK_INT(tarnwick_transaction_transaction_execute_here(&transaction), 3);
  CT_CHECK(strstr(tarnwick_get_last_error_text(), "Cannot parse the query") != NULL);
  text = description_of(&transaction);
  CT_CHECK(text != NULL && strstr(text, "Cannot parse the query: FROBNICATE everything") != NULL);
  free(text);
  tarnwick_transaction_delete_transaction(&transaction);

  transaction = begin(&connection);
  CT_CHECK_INT(tarnwick_transaction_transaction_retrieve_by_id(&transaction, "987654321"), -3);
  /* The same id gives 22 through execute in a_transactions_retry_policy, so both ways of running
     agree. */
  CT_CHECK_INT(tarnwick_transaction_transaction_execute_here(&transaction), 22);
  tarnwick_transaction_delete_transaction(&transaction);
  CT_CHECK_INT(tarnwick_transaction_transaction_execute_here(NULL), 21);
  tarnwick_connection_delete_connection(&connection);
}

/* A cancel takes a transaction straight from -3 to 1 although nothing was running. That state is
   final: a start is refused, and a wait returns 1 at once. */
static void cancel_before_the_start(void) {
  tarnwick_connection_connection connection = connect_to("CTARNWICK_PLAIN_PORT");
  tarnwick_transaction_transaction transaction = begin(&connection);
  CT_CHECK_INT(tarnwick_transaction_transaction_retrieve_by_id(&transaction, "1"), -3);
  CT_CHECK_INT(tarnwick_transaction_transaction_cancel(&transaction), 0);
  CT_CHECK_INT(status_of(&transaction), 1);
  CT_CHECK_INT(tarnwick_transaction_transaction_execute_asynchronously(&transaction), 25);
  CT_CHECK_INT(tarnwick_transaction_transaction_wait_for_it(&transaction), 1);
  tarnwick_transaction_delete_transaction(&transaction);
  tarnwick_connection_delete_connection(&connection);
}

/* Deleting a transaction that executes asynchronously cancels it. */
static void delete_while_executing(void) {
  tarnwick_connection_connection connection = connect_to("CTARNWICK_SILENT_PORT");
  tarnwick_transaction_transaction transaction = begin(&connection);
  CT_CHECK_INT(tarnwick_transaction_transaction_retrieve_by_id(&transaction, "1"), -3);
  CT_CHECK_INT(tarnwick_transaction_transaction_execute_asynchronously(&transaction), -1);
  CT_CHECK(wait_until_executing(&transaction));
  CT_CHECK_INT(tarnwick_transaction_delete_transaction(&transaction), 0);
  /* Deleting also clears the caller's handle, which leaves it like the empty {NULL, false}
     handles. */
  CT_CHECK(transaction.wrapped_object == NULL);
  tarnwick_connection_delete_connection(&connection);
}

/* The last error text: the server's message after an execution, the reason
 * of a refused argument, the fixed text of a code otherwise; calls that
 * succeed leave it, and every thread has its own. */
static void* fail_on_another_thread(void* argument) {
  (void)argument;
  /* The return code is ignored; all that matters is that a call fails on this thread and sets an
     error text here. */
  tarnwick_transaction_transaction_execute(NULL);
  return NULL;
}

/* The order of the steps carries the test. The server's message must survive a successful call and
   a failure on another thread, and only then do two failures on this thread replace it, one after
   the other. */
static void the_last_error_text_says_why(void) {
  tarnwick_connection_connection connection = connect_to("CTARNWICK_PLAIN_PORT");
  tarnwick_transaction_transaction transaction = begin(&connection);
  /* This one is given no request, so executing it is refused with 25 without an exception. */
  tarnwick_transaction_transaction other = begin(&connection);
  pthread_t thread;
  int code = 12345;
  CT_CHECK_INT(tarnwick_transaction_transaction_query(&transaction, "FROBNICATE everything"), -3);
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&transaction), 3);
  CT_CHECK(strstr(tarnwick_get_last_error_text(),
                  "Cannot parse the query: FROBNICATE everything") != NULL);
  /* A call that succeeds keeps the text. */
  CT_CHECK_INT(tarnwick_transaction_transaction_get_status(&transaction, &code), 0);
  CT_CHECK(strstr(tarnwick_get_last_error_text(), "FROBNICATE") != NULL);
  /* A failure on another thread leaves this thread's text. */
  CT_CHECK_INT(pthread_create(&thread, NULL, fail_on_another_thread, NULL), 0);
  /* The join makes sure that the other thread has already failed when the text is compared. */
  pthread_join(thread, NULL);
  CT_CHECK(strstr(tarnwick_get_last_error_text(), "FROBNICATE") != NULL);
  /* A refused argument names function and argument. */
  CT_CHECK_INT(tarnwick_transaction_transaction_query(&transaction, NULL), 21);
  CT_CHECK_STR(tarnwick_get_last_error_text(),
               "tarnwick_transaction_transaction_query: the argument 'query' is null.");
  /* A code without an exception gets the code's fixed text. */
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&other), 25);
  CT_CHECK_STR(tarnwick_get_last_error_text(), tarnwick_get_status_description(25));
  tarnwick_transaction_delete_transaction(&other);
  tarnwick_transaction_delete_transaction(&transaction);
  tarnwick_connection_delete_connection(&connection);
}

/* Milliseconds with a fraction: 2 s and 500000 ns give 2000.5. */
static double now_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec * 1000.0 + (double)now.tv_nsec / 1e6;
}

/* Waiting in slices: -1 while the silent server keeps the call open, for
 * about the slice; after a cancel the final 1; an answered call its code. */
static void waiting_in_slices(void) {
  tarnwick_connection_connection silent = connect_to("CTARNWICK_SILENT_PORT");
  tarnwick_connection_connection plain = connect_to("CTARNWICK_PLAIN_PORT");
  tarnwick_transaction_transaction transaction = begin(&silent);
  int code = 12345;
  double start;
  double waited;
  CT_CHECK_INT(tarnwick_transaction_transaction_wait_for_it_for(&transaction, 10, &code), 0);
  CT_CHECK_INT(code, -2); /* never started: at once */
  CT_CHECK_INT(tarnwick_transaction_transaction_retrieve_by_id(&transaction, "1"), -3);
  CT_CHECK_INT(tarnwick_transaction_transaction_execute_asynchronously(&transaction), -1);
  start = now_ms();
  /* The return value only says whether the wait could be carried out; the transaction's status
     comes back through code. So 0 together with -1 means that the slice ended before the call did. */
  CT_CHECK_INT(tarnwick_transaction_transaction_wait_for_it_for(&transaction, 150, &code), 0);
  waited = now_ms() - start;
  CT_CHECK_INT(code, -1);
  /* The 10 ms below the slice of 150 allow for clock and timer tolerance. The upper limit leaves
     room for a slow machine but still shows that the wait did not hang on the silent server. */
  CT_CHECK(waited >= 140.0 && waited < 1000.0);
  /* A slice of 0 is valid and merely polls, while a negative one is refused. */
  CT_CHECK_INT(tarnwick_transaction_transaction_wait_for_it_for(&transaction, 0, &code), 0);
  CT_CHECK_INT(code, -1);
  CT_CHECK_INT(tarnwick_transaction_transaction_wait_for_it_for(&transaction, -1, &code), 21);
  CT_CHECK_INT(tarnwick_transaction_transaction_cancel(&transaction), 0);
  CT_CHECK_INT(tarnwick_transaction_transaction_wait_for_it_for(&transaction, 1000, &code), 0);
  CT_CHECK_INT(code, 1);
  tarnwick_transaction_delete_transaction(&transaction);

  transaction = begin(&plain);
  CT_CHECK_INT(tarnwick_transaction_transaction_query(&transaction, "FROBNICATE everything"), -3);
  CT_CHECK_INT(tarnwick_transaction_transaction_execute_asynchronously(&transaction), -1);
  /* Set to -1 so that the loop is entered. It then waits in slices of 50 ms until a slice reports
     something other than -1. */
  code = -1;
  while (code == -1) {
    CT_CHECK_INT(tarnwick_transaction_transaction_wait_for_it_for(&transaction, 50, &code), 0);
  }
  CT_CHECK_INT(code, 3);
  /* The execution ran asynchronously, yet its message has to be in the last error text of this
     thread, which did the waiting. */
  CT_CHECK(strstr(tarnwick_get_last_error_text(), "FROBNICATE everything") != NULL);
  tarnwick_transaction_delete_transaction(&transaction);
  tarnwick_connection_delete_connection(&silent);
  tarnwick_connection_delete_connection(&plain);
}

/* A transaction's own retry policy: refused values give 21 with the
 * reason, valid ones 0. */
static void a_transactions_retry_policy(void) {
  tarnwick_connection_connection connection = connect_to("CTARNWICK_PLAIN_PORT");
  tarnwick_transaction_transaction transaction = begin(&connection);
  CT_CHECK_INT(tarnwick_transaction_set_retry(&transaction, 0, 10, 100, 2.0, 0.2, false), 21);
  /* Read straight after the refusal it belongs to, because the next refused call sets a new text. */
  CT_CHECK(strstr(tarnwick_get_last_error_text(), "attempt") != NULL);
  CT_CHECK_INT(tarnwick_transaction_set_retry(&transaction, 3, 10, 100, 2.0, 1.5, false), 21);
  /* The values are the ones accepted in the next call, so the 21 is due to the null handle. */
  CT_CHECK_INT(tarnwick_transaction_set_retry(NULL, 3, 10, 100, 2.0, 0.2, false), 21);
  CT_CHECK_INT(tarnwick_transaction_set_retry(&transaction, 3, 10, 100, 2.0, 0.2, true), 0);
  CT_CHECK_INT(tarnwick_transaction_transaction_retrieve_by_id(&transaction, "987654321"), -3);
  /* A policy of three attempts does not change the outcome: the code is still 22, as without one. */
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&transaction), 22);
  tarnwick_transaction_delete_transaction(&transaction);
  tarnwick_connection_delete_connection(&connection);
}

/* As the tests are static, this list is the only way they are reached. Each opens its own
   connections, so none relies on handles left by another. */
CT_TESTS(CT_TEST(started_waited_for_and_queried), CT_TEST(the_last_error_text_says_why),
         CT_TEST(waiting_in_slices), CT_TEST(a_transactions_retry_policy),
         CT_TEST(the_servers_text_reaches_the_caller), CT_TEST(cancel_releases_a_blocked_execute),
         CT_TEST(cancel_releases_a_blocked_wait), CT_TEST(cancel_before_the_start),
         CT_TEST(delete_while_executing), CT_TEST(executed_on_the_calling_thread),
         CT_TEST(cancel_releases_an_execution_on_the_calling_thread))
