/* Log callbacks: a C program receives the library's records through a
 * function pointer with its own user data, at its own level, until it
 * removes the callback. */
#include <ctarnwick.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "harness.h"

typedef struct {
  int calls;
  int last_level;
  char last_channel[64];
  char last_message[256];
  int fatal_records;
} received_records;

static void receive(int level, const char* channel, const char* message, void* user_data) {
  received_records* received = (received_records*)user_data;
  ++received->calls;
  received->last_level = level;
  snprintf(received->last_channel, sizeof received->last_channel, "%s", channel);
  snprintf(received->last_message, sizeof received->last_message, "%s", message);
  if (level == 700) {
    ++received->fatal_records;
  }
}

static void callback_receives_records_at_its_level_until_removed(void) {
  received_records errors;
  received_records everything;
  int errors_id = 0;
  int everything_id = 0;
  int calls_before;
  memset(&errors, 0, sizeof errors);
  memset(&everything, 0, sizeof everything);

  CT_CHECK_INT(tarnwick_logging_add_callback(receive, &errors, 600, &errors_id), 0);
  CT_CHECK(errors_id > 0);
  /* A failing call writes its fatal record; its entry trace (200) is below
   * the callback's level. */
  CT_CHECK_INT(tarnwick_logging_remove_callback(-7), 21);
  CT_CHECK_INT(errors.calls, 1);
  CT_CHECK_INT(errors.last_level, 700);
  CT_CHECK_STR(errors.last_channel, "ctarnwick");
  CT_CHECK_STR(errors.last_message,
               "tarnwick_logging_remove_callback: the argument 'id' names no installed log "
               "callback (-7).");

  /* A second callback, with other user data, at trace level. */
  CT_CHECK_INT(tarnwick_logging_add_callback(receive, &everything, 0, &everything_id), 0);
  CT_CHECK(everything_id != errors_id);
  CT_CHECK_INT(tarnwick_status_code_OTHER_CLIENT_ERROR(), 9999);
  CT_CHECK_INT(tarnwick_logging_remove_callback(errors_id), 0);
  CT_CHECK_INT(everything.last_level, 200);
  CT_CHECK_STR(everything.last_message, "Enter int tarnwick_logging_remove_callback(int id)");
  CT_CHECK_INT(errors.calls, 1);

  /* Removed: nothing more arrives, and removing again is refused. */
  CT_CHECK_INT(tarnwick_logging_remove_callback(errors_id), 21);
  CT_CHECK_INT(errors.calls, 1);
  CT_CHECK_INT(everything.fatal_records, 1);

  calls_before = everything.calls;
  CT_CHECK_INT(tarnwick_logging_remove_callback(everything_id), 0);
  CT_CHECK_INT(tarnwick_logging_remove_callback(everything_id), 21);
  /* The trace of the successful removal still arrived (it comes first);
   * nothing after it. */
  CT_CHECK_INT(everything.calls, calls_before + 1);
}

static void bad_arguments_are_refused(void) {
  received_records received;
  int id = 12345;
  memset(&received, 0, sizeof received);
  CT_CHECK_INT(tarnwick_logging_add_callback(NULL, &received, 0, &id), 21);
  CT_CHECK_INT(id, 12345);
  CT_CHECK_INT(tarnwick_logging_add_callback(receive, &received, 0, NULL), 21);
  CT_CHECK_INT(received.calls, 0);
  /* User data may be null: it is only handed back. */
  CT_CHECK_INT(tarnwick_logging_add_callback(receive, NULL, 1000000, &id), 0);
  CT_CHECK_INT(tarnwick_logging_remove_callback(id), 0);
}

static void records_still_reach_the_configured_sinks(void) {
  received_records received;
  int id = 0;
  long mark;
  memset(&received, 0, sizeof received);
  CT_CHECK_INT(tarnwick_logging_add_callback(receive, &received, 700, &id), 0);
  mark = ct_log_mark();
  CT_CHECK_INT(tarnwick_logging_remove_callback(0), 21);
  CT_CHECK_LOG(mark, CT_FATAL("tarnwick_logging_remove_callback: the argument 'id' names no "
                              "installed log callback (0)."));
  CT_CHECK_INT(received.fatal_records, 1);
  CT_CHECK_INT(tarnwick_logging_remove_callback(id), 0);
}

/* The launcher's configuration file has a "logging" object: its set-up is
 * kept, and records still reach its sink. */
static void a_set_up_from_the_file_is_kept(void) {
  bool removed = true;
  long mark;
  CT_CHECK_INT(tarnwick_logging_remove_default_sinks(&removed), 0);
  CT_CHECK(!removed);
  CT_CHECK_INT(tarnwick_logging_remove_default_sinks(NULL), 21);
  mark = ct_log_mark();
  CT_CHECK_INT(tarnwick_logging_remove_callback(0), 21);
  CT_CHECK_LOG(mark, CT_FATAL("tarnwick_logging_remove_callback: the argument 'id' names no "
                              "installed log callback (0)."));
}

/* A record queue collects the records at its level until they are taken. */
static void a_queue_collects_records_until_they_are_taken(void) {
  int id = 0;
  char* batch = NULL;
  size_t length = 0;
  int dropped = -1;
  CT_CHECK_INT(tarnwick_logging_add_queue(700, &id), 0);
  CT_CHECK(id > 0);
  CT_CHECK_INT(tarnwick_logging_take_records(id, 0, &batch, &length, &dropped), 0);
  CT_CHECK_STR(batch, "[]");
  CT_CHECK_INT(length, 2);
  /* Two fatal records (the refusals below write them). */
  CT_CHECK_INT(tarnwick_logging_remove_callback(0), 21);
  CT_CHECK_INT(tarnwick_logging_remove_callback(-1), 21);
  CT_CHECK_INT(tarnwick_logging_take_records(id, 1000, &batch, &length, &dropped), 0);
  CT_CHECK_STR(
      batch,
      "[[700,\"ctarnwick\",\"tarnwick_logging_remove_callback: the argument 'id' names no "
      "installed log callback (0).\"],[700,\"ctarnwick\",\"tarnwick_logging_remove_callback: "
      "the argument 'id' names no installed log callback (-1).\"]]");
  CT_CHECK_INT(length, strlen(batch));
  CT_CHECK_INT(dropped, 0);
  CT_CHECK_INT(tarnwick_logging_take_records(id, -1, &batch, &length, &dropped), 21);
  CT_CHECK_INT(tarnwick_logging_remove_queue(id), 0);
  CT_CHECK_INT(tarnwick_logging_take_records(id, 0, &batch, &length, &dropped), 21);
  CT_CHECK_INT(tarnwick_logging_remove_queue(id), 21);
  free(batch);
}

CT_TESTS(CT_TEST(callback_receives_records_at_its_level_until_removed),
         CT_TEST(bad_arguments_are_refused), CT_TEST(records_still_reach_the_configured_sinks),
         CT_TEST(a_set_up_from_the_file_is_kept),
         CT_TEST(a_queue_collects_records_until_they_are_taken))
