/* Progress callbacks and parallel transfers of the C interface against the
 * plain-text test server. */
#define _XOPEN_SOURCE 700

#include <ctarnwick.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "harness.h"

/* Chosen to sit on the 1000-byte grid and off the 4096-byte one: 300000 is 300 * 1000, but 73 *
   4096 + 992. The chunk-size test relies on both facts, so a new size must keep them or its grid
   checks no longer hold. */
enum { kSize = 300000 };

/* What one transaction's progress reports added up to. watch() fills it through the user_data
   pointer, so it must outlive the execute call of the transaction it is registered on, and the
   tests read it only after that call returns. Counters accumulate over all reports, while the
   other report fields keep the latest one. Start from new_watcher(), since a plain zeroed struct
   would claim that the counts went backwards. */
typedef struct {
  int reports;
  /* Reports with the complete flag set. A transfer that ran to its end is expected to give exactly
     one, a cancelled one none. */
  int completes;
  /* Byte count of the latest report. It doubles as the previous value that the next report is
     compared with. */
  uint64_t last_done;
  int64_t total;
  /* Starts true and can only turn false, so a single step backwards anywhere in the transfer stays
     visible at the end. */
  bool monotonic;
  int direction;
  char entity_id[64];
  char local_path[1024];
  /* Stop (return 1) once this many bytes have moved; 0: never. */
  uint64_t stop_at;
  /* Reports whose byte count is not a multiple of 1000, respectively of
   * 4096 (the message sizes that the chunk-size test tells apart). */
  int off_1000;
  int off_4096;
} watcher;

/* The callback under test. It compares with last_done before overwriting it, so that order
   matters. Equal counts in a row are accepted and only a drop clears monotonic. The return value
   steers the transfer: 0 lets it go on, 1 asks for it to stop. */
static int watch(const tarnwick_transaction_file_progress* progress, void* user_data) {
  watcher* seen = (watcher*)user_data;
  if (progress->bytes_done < seen->last_done) {
    seen->monotonic = false;
  }
  seen->reports += 1;
  seen->completes += progress->complete ? 1 : 0;
  seen->last_done = progress->bytes_done;
  /* A count of 0 is on both grids, so a report made before any byte has moved adds to neither
     counter. 8192 adds to off_1000 only, 5000 to off_4096 only. */
  seen->off_1000 += progress->bytes_done % 1000 != 0 ? 1 : 0;
  seen->off_4096 += progress->bytes_done % 4096 != 0 ? 1 : 0;
  seen->total = progress->bytes_total;
  seen->direction = (int)progress->direction;
  /* The text is copied, not the pointer, so the checks made after the transfer do not depend on
     how long the progress struct's strings live. Longer text would be cut to fit; local_path has
     the same 1024 bytes as the path buffers in the tests. */
  snprintf(seen->entity_id, sizeof seen->entity_id, "%s", progress->entity_id);
  snprintf(seen->local_path, sizeof seen->local_path, "%s", progress->local_path);
  /* The report is recorded before the decision, so the one that triggers the stop is counted too.
     With stop_at 1, a report of 0 bytes continues and the first one with any bytes stops. */
  return seen->stop_at > 0 && progress->bytes_done >= seen->stop_at ? 1 : 0;
}

/* Zeroing gives empty strings, zero counters and stop_at 0, which never cancels. Only monotonic
   needs another start value. */
static watcher new_watcher(void) {
  watcher seen;
  memset(&seen, 0, sizeof seen);
  seen.monotonic = true;
  return seen;
}

/* A connection to the plain-text server; `upload_chunk_size` 0 keeps the
 * configuration's default. */
static tarnwick_connection_connection connect_plain_with(uint64_t upload_chunk_size) {
  tarnwick_connection_connection_configuration configuration;
  tarnwick_connection_connection connection = {NULL, false};
  CT_CHECK_INT(tarnwick_connection_create_insecure_connection_configuration(
                   &configuration, "127.0.0.1", ct_env_int("CTARNWICK_PLAIN_PORT")),
               0);
  /* Zero must skip the setter rather than be passed on, because the setter refuses 0 with code 24. */
  if (upload_chunk_size > 0) {
    CT_CHECK_INT(
        tarnwick_connection_configuration_set_upload_chunk_size(&configuration, upload_chunk_size),
        0);
  }
  CT_CHECK_INT(tarnwick_connection_create_connection(&connection, &configuration), 0);
  /* The configuration is needed only to create the connection and is released here. The returned
     connection belongs to the caller, who must delete it. */
  tarnwick_connection_delete_connection_configuration(&configuration);
  return connection;
}

static tarnwick_connection_connection connect_plain(void) { return connect_plain_with(0); }

static tarnwick_transaction_transaction begin(tarnwick_connection_connection* connection) {
  tarnwick_transaction_transaction transaction = {NULL, false};
  CT_CHECK_INT(tarnwick_connection_connection_create_transaction(connection, &transaction), 0);
  return transaction;
}

/* Inserts a file entity whose local file is `path`, watched by `seen`;
 * returns the new entity's id (free it) or NULL. */
static char* insert_file(tarnwick_connection_connection* connection, const char* path,
                         watcher* seen) {
  tarnwick_transaction_transaction transaction = begin(connection);
  tarnwick_transaction_result_set results;
  tarnwick_entity_entity file, inserted;
  char* id = NULL;
  tarnwick_entity_create_entity(&file);
  tarnwick_entity_entity_set_role(&file, "FILE");
  tarnwick_entity_entity_set_name(&file, "watched.bin");
  tarnwick_entity_entity_set_file_path(&file, "/data/watched.bin");
  tarnwick_entity_entity_set_local_path(&file, path);
  /* Queueing an action answers -3 rather than 0. The upload itself happens in the execute call
     below, and its result is what decides success. */
  CT_CHECK_INT(tarnwick_transaction_transaction_insert_entity(&transaction, &file), -3);
  tarnwick_entity_delete_entity(&file);
  /* The callback has to be in place before execute. `seen` is handed over as a pointer, so the
     caller's watcher is updated directly. */
  CT_CHECK_INT(tarnwick_transaction_transaction_set_progress_callback(&transaction, watch, seen),
               0);
  /* The conditions run in order and stop at the first failure, so the result set is only asked for
     after a successful execute. On any failure id stays NULL, and the transaction is still deleted
     below. */
  if (CT_CHECK_INT(tarnwick_transaction_transaction_execute(&transaction), 0) &&
      tarnwick_transaction_transaction_get_result_set(&transaction, &results) == 0 &&
      tarnwick_transaction_result_set_at(&results, &inserted, 0) == 0) {
    tarnwick_entity_entity_get_id(&inserted, &id);
  }
  tarnwick_transaction_delete_transaction(&transaction);
  return id;
}

static void uploads_and_downloads_report_their_bytes(void) {
  tarnwick_connection_connection connection = connect_plain();
  tarnwick_transaction_transaction transaction;
  watcher up = new_watcher(), down = new_watcher();
  char upload[1024], download[1024], *id, *content = malloc(kSize);
  size_t i;
  for (i = 0; i < kSize; ++i) {
    /* The pattern repeats every 251 bytes, which divides neither 1000 nor 4096. Whole messages
       that were swapped or repeated would therefore change the content instead of going unnoticed. */
    content[i] = (char)(i * 13 % 251);
  }
  snprintf(upload, sizeof upload, "%s", ct_path("watched-upload.bin"));
  snprintf(download, sizeof download, "%s", ct_path("watched-download.bin"));
  CT_CHECK(ct_write_file(upload, content, kSize));

  id = insert_file(&connection, upload, &up);
  CT_CHECK(id != NULL);
  /* At least one report must come before or besides the completing one, so a single report at the
     end of the upload is not enough. */
  CT_CHECK(up.reports >= 2);
  CT_CHECK_INT(up.completes, 1);
  CT_CHECK(up.monotonic);
  CT_CHECK_INT(up.last_done, kSize);
  CT_CHECK_INT(up.total, kSize);
  CT_CHECK_INT(up.direction, TARNWICK_TRANSACTION_UPLOAD);
  CT_CHECK_STR(up.entity_id, "");
  CT_CHECK_STR(up.local_path, upload);

  transaction = begin(&connection);
  /* After a failed insert the id is NULL and an empty string takes its place, so the test records
     failures and still reaches its cleanup instead of passing a null pointer. */
  CT_CHECK_INT(tarnwick_transaction_transaction_retrieve_and_download_file_by_id(
                   &transaction, id == NULL ? "" : id, download),
               -3);
  /* The download gets its own watcher. Sharing `up` would add to its counters and make the drop
     from 300000 back to a small count look like a step backwards. */
  CT_CHECK_INT(tarnwick_transaction_transaction_set_progress_callback(&transaction, watch, &down),
               0);
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&transaction), 0);
  CT_CHECK_INT(down.completes, 1);
  CT_CHECK(down.monotonic);
  CT_CHECK_INT(down.last_done, kSize);
  CT_CHECK_INT(down.total, kSize);
  CT_CHECK_INT(down.direction, TARNWICK_TRANSACTION_DOWNLOAD);
  CT_CHECK_STR(down.entity_id, id == NULL ? "" : id);
  CT_CHECK_STR(down.local_path, download);
  CT_CHECK_FILE(download, content, kSize);
  tarnwick_transaction_delete_transaction(&transaction);
  free(id);
  free(content);
  tarnwick_connection_delete_connection(&connection);
}

/* The test server advertises 4096-byte upload messages. A client chunk size
 * below it makes the messages smaller: every progress report falls on a
 * message boundary, so with 1000-byte messages every count is a multiple of
 * 1000 (and some are not multiples of 4096); with the default client size
 * the server's 4096 holds. The file arrives intact either way. */
static void the_upload_chunk_size_sizes_the_messages(void) {
  /* One row per client chunk size, with `thousands` telling which grid the upload's reports must
     follow. Each row opens its own connection, because the size is set on the configuration before
     connecting. */
  struct {
    uint64_t client_chunk_size;
    bool thousands;
  } cases[] = {{1000, true}, {0, false}};
  char upload[1024], download[1024], *content = malloc(kSize);
  size_t c, i;
  for (i = 0; i < kSize; ++i) {
    content[i] = (char)(i * 7 % 253);
  }
  snprintf(upload, sizeof upload, "%s", ct_path("sized-upload.bin"));
  snprintf(download, sizeof download, "%s", ct_path("sized-download.bin"));
  CT_CHECK(ct_write_file(upload, content, kSize));
  for (c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
    tarnwick_connection_connection connection = connect_plain_with(cases[c].client_chunk_size);
    tarnwick_transaction_transaction transaction;
    watcher up = new_watcher();
    char* id = insert_file(&connection, upload, &up);
    CT_CHECK(id != NULL);
    CT_CHECK(up.reports >= 3);
    CT_CHECK_INT(up.last_done, kSize);
    if (cases[c].thousands) {
      CT_CHECK_INT(up.off_1000, 0);
      /* No boundary inside the file is on both grids: a multiple of 1000 is divisible by 4096 only
         from 512 * 1000 = 512000 bytes, beyond the 300000 sent. So any report with bytes in it
         counts here. */
      CT_CHECK(up.off_4096 > 0);
    } else {
      /* Only the final count (the file's size) is off the 4096 grid. */
      CT_CHECK_INT(up.off_4096, 1);
      /* 4096, 8192 and the later boundaries are all off the 1000 grid, as the first common
         multiple is 512000. The final 300000 is on it, so this count comes from the reports before
         the end. */
      CT_CHECK(up.off_1000 > 0);
    }
    transaction = begin(&connection);
    CT_CHECK_INT(tarnwick_transaction_transaction_retrieve_and_download_file_by_id(
                     &transaction, id == NULL ? "" : id, download),
                 -3);
    CT_CHECK_INT(tarnwick_transaction_transaction_execute(&transaction), 0);
    CT_CHECK_FILE(download, content, kSize);
    tarnwick_transaction_delete_transaction(&transaction);
    free(id);
    tarnwick_connection_delete_connection(&connection);
  }
  free(content);
}

static void a_nonzero_answer_cancels_and_null_removes(void) {
  tarnwick_connection_connection connection = connect_plain();
  tarnwick_transaction_transaction transaction;
  watcher up = new_watcher(), stopper = new_watcher();
  char upload[1024], *id, *content = calloc(kSize, 1);
  int code = 0;
  snprintf(upload, sizeof upload, "%s", ct_path("stopped.bin"));
  CT_CHECK(ct_write_file(upload, content, kSize));
  id = insert_file(&connection, upload, &up);
  CT_CHECK(id != NULL);

  transaction = begin(&connection);
  tarnwick_transaction_transaction_retrieve_and_download_file_by_id(
      &transaction, id == NULL ? "" : id, ct_path("stopped-copy.bin"));
  /* The smallest threshold that cancels, so the first report with any bytes ends the download. */
  stopper.stop_at = 1;
  CT_CHECK_INT(
      tarnwick_transaction_transaction_set_progress_callback(&transaction, watch, &stopper), 0);
  /* The watcher's 1 comes back as the result of execute, and the transaction's status repeats it
     below. `code` starts at 0, so a status call that left it untouched would fail the check. */
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&transaction), 1);
  CT_CHECK_INT(tarnwick_transaction_transaction_get_status(&transaction, &code), 0);
  CT_CHECK_INT(code, 1);
  /* Exactly one report means that it already carried bytes and that nothing was reported after the
     refusal, not even a completing report. */
  CT_CHECK_INT(stopper.reports, 1);
  CT_CHECK_INT(stopper.completes, 0);
  tarnwick_transaction_delete_transaction(&transaction);

  /* Without a callback (removed again by null) nothing is called. */
  stopper = new_watcher();
  /* With this threshold a callback that stayed registered would show twice: execute would return 1
     instead of 0, and reports would not be 0. */
  stopper.stop_at = 1;
  transaction = begin(&connection);
  tarnwick_transaction_transaction_retrieve_and_download_file_by_id(
      &transaction, id == NULL ? "" : id, ct_path("unwatched.bin"));
  CT_CHECK_INT(
      tarnwick_transaction_transaction_set_progress_callback(&transaction, watch, &stopper), 0);
  CT_CHECK_INT(tarnwick_transaction_transaction_set_progress_callback(&transaction, NULL, NULL), 0);
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&transaction), 0);
  CT_CHECK_INT(stopper.reports, 0);
  tarnwick_transaction_delete_transaction(&transaction);
  free(id);
  free(content);
  tarnwick_connection_delete_connection(&connection);
}

static void several_files_move_at_once(void) {
  enum { kCount = 6 };
  tarnwick_connection_connection_configuration configuration;
  tarnwick_connection_connection connection = {NULL, false};
  tarnwick_transaction_transaction transaction;
  tarnwick_transaction_result_set results;
  tarnwick_entity_entity files[kCount], inserted;
  char paths[kCount][1024], targets[kCount][1024], name[64], *ids[kCount], *received;
  size_t received_size = 0;
  int i, count = 0, code;
  CT_CHECK_INT(tarnwick_connection_create_insecure_connection_configuration(
                   &configuration, "127.0.0.1", ct_env_int("CTARNWICK_PLAIN_PORT")),
               0);
  /* Zero parallel transfers is refused with 24. The configuration remains usable, as setting 3
     right afterwards succeeds. */
  CT_CHECK_INT(
      tarnwick_connection_connection_configuration_set_max_parallel_transfers(&configuration, 0),
      24);
  CT_CHECK_INT(
      tarnwick_connection_connection_configuration_set_max_parallel_transfers(&configuration, 3),
      0);
  CT_CHECK_INT(tarnwick_connection_create_connection(&connection, &configuration), 0);
  tarnwick_connection_delete_connection_configuration(&configuration);

  transaction = begin(&connection);
  CT_CHECK_INT(tarnwick_transaction_transaction_get_max_parallel_transfers(&transaction, &count),
               0);
  /* A new transaction takes its limit from the connection's configuration, here 3, until it is
     given its own. */
  CT_CHECK_INT(count, 3);
  /* Too large a count is refused on the transaction with code 3, unlike the 24 that the
     configuration gives for zero. The next call then sets 4, so six files have to share four
     slots. */
  CT_CHECK_INT(tarnwick_transaction_transaction_set_max_parallel_transfers(&transaction, 257), 3);
  CT_CHECK_INT(tarnwick_transaction_transaction_set_max_parallel_transfers(&transaction, 4), 0);
  for (i = 0; i < kCount; ++i) {
    /* Sizes run from 1 through 50001 up to 250001 bytes. The added 1 keeps the first file from
       being empty, and since every size differs, files mixed up between transfers are caught by
       length alone. */
    size_t size = (size_t)(i * 50000 + 1), k;
    char* content = malloc(size);
    for (k = 0; k < size; ++k) {
      /* Shifting the pattern by i gives each file a different first byte: 0 for the first, 5 for
         the last. */
      content[k] = (char)((k + (size_t)i) % 253);
    }
    snprintf(paths[i], sizeof paths[i], "%s", ct_path(""));
    snprintf(paths[i] + strlen(paths[i]), sizeof paths[i] - strlen(paths[i]), "many-%d", i);
    snprintf(targets[i], sizeof targets[i], "%s-copy", paths[i]);
    CT_CHECK(ct_write_file(paths[i], content, size));
    free(content);
    snprintf(name, sizeof name, "many-%d", i);
    tarnwick_entity_create_entity(&files[i]);
    tarnwick_entity_entity_set_role(&files[i], "FILE");
    tarnwick_entity_entity_set_name(&files[i], name);
    /* All six entities share this file path and differ in name and content, so the downloads below
       tell them apart by id. */
    tarnwick_entity_entity_set_file_path(&files[i], "/data/many.bin");
    tarnwick_entity_entity_set_local_path(&files[i], paths[i]);
    CT_CHECK_INT(tarnwick_transaction_transaction_insert_entity(&transaction, &files[i]), -3);
    tarnwick_entity_delete_entity(&files[i]);
  }
  /* One execute carries all six queued uploads, which gives the transaction something to run in
     parallel. */
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&transaction), 0);
  CT_CHECK_INT(tarnwick_transaction_transaction_get_result_set(&transaction, &results), 0);
  for (i = 0; i < kCount; ++i) {
    /* Set first, so that an entity that cannot be fetched leaves NULL, which the later fallback
       and free() both accept. */
    ids[i] = NULL;
    /* Result i is taken as the entity inserted i-th. The comparison at the end depends on this
       order, since it matches the download of ids[i] with paths[i]. */
    if (tarnwick_transaction_result_set_at(&results, &inserted, i) == 0) {
      tarnwick_entity_entity_get_id(&inserted, &ids[i]);
    }
  }
  tarnwick_transaction_delete_transaction(&transaction);

  transaction = begin(&connection);
  for (i = 0; i < kCount; ++i) {
    CT_CHECK_INT(tarnwick_transaction_transaction_retrieve_and_download_file_by_id(
                     &transaction, ids[i] == NULL ? "" : ids[i], targets[i]),
                 -3);
  }
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&transaction), 0);
  CT_CHECK_INT(tarnwick_transaction_transaction_get_status(&transaction, &code), 0);
  CT_CHECK_INT(code, 0);
  for (i = 0; i < kCount; ++i) {
    size_t original_size = 0;
    char* original = ct_read_file(paths[i], &original_size);
    received = ct_read_file(targets[i], &received_size);
    /* The tests run left to right: both files must have been read and be equally long before
       memcmp looks at them, so it never gets a null pointer or reads past the shorter buffer. */
    CT_CHECK(received != NULL && original != NULL && received_size == original_size &&
             memcmp(received, original, original_size) == 0);
    free(received);
    free(original);
    free(ids[i]);
  }
  tarnwick_transaction_delete_transaction(&transaction);
  tarnwick_connection_delete_connection(&connection);
}

/* Covers two kinds of unusable handle, a null pointer and a struct that wraps no object. Both give
   21, and only the logged message tells them apart. */
static void bad_arguments_are_refused(void) {
  tarnwick_transaction_transaction empty = {NULL, false};
  tarnwick_connection_connection_configuration no_configuration = {NULL, false};
  watcher seen = new_watcher();
  /* Taken before the first refused call; the same mark serves every log check below. */
  long mark = ct_log_mark();
  CT_CHECK_INT(tarnwick_transaction_transaction_set_progress_callback(NULL, watch, &seen), 21);
  CT_CHECK_LOG(mark, CT_FATAL("tarnwick_transaction_transaction_set_progress_callback: the "
                              "argument 'transaction' is null."));
  CT_CHECK_INT(tarnwick_transaction_transaction_set_progress_callback(&empty, watch, &seen), 21);
  CT_CHECK_LOG(mark, CT_FATAL("tarnwick_transaction_transaction_set_progress_callback: the "
                              "argument 'transaction' wraps no object."));
  CT_CHECK_INT(tarnwick_transaction_transaction_set_max_parallel_transfers(NULL, 2), 21);
  CT_CHECK_INT(tarnwick_transaction_transaction_get_max_parallel_transfers(&empty, NULL), 21);
  CT_CHECK_INT(tarnwick_connection_connection_configuration_set_max_parallel_transfers(NULL, 2),
               21);
  CT_CHECK_INT(tarnwick_connection_configuration_set_upload_chunk_size(NULL, 65536), 21);
  CT_CHECK_LOG(mark, CT_FATAL("tarnwick_connection_configuration_set_upload_chunk_size: the "
                              "argument 'configuration' is null."));
  CT_CHECK_INT(tarnwick_connection_configuration_set_upload_chunk_size(&no_configuration, 65536),
               21);
  CT_CHECK_LOG(mark, CT_FATAL("tarnwick_connection_configuration_set_upload_chunk_size: the "
                              "argument 'configuration' wraps no object."));
}

/* Only a configuration is made and no connection is opened, so the port number 1 is never
   contacted. */
static void a_zero_upload_chunk_size_is_refused(void) {
  tarnwick_connection_connection_configuration configuration;
  CT_CHECK_INT(
      tarnwick_connection_create_insecure_connection_configuration(&configuration, "127.0.0.1", 1),
      0);
  CT_CHECK_INT(tarnwick_connection_configuration_set_upload_chunk_size(&configuration, 0), 24);
  /* The accepted range starts right above the refused 0 and reaches the largest 64-bit value, so
     there is no upper limit on the client's side. */
  CT_CHECK_INT(tarnwick_connection_configuration_set_upload_chunk_size(&configuration, 1), 0);
  CT_CHECK_INT(tarnwick_connection_configuration_set_upload_chunk_size(&configuration, UINT64_MAX),
               0);
  tarnwick_connection_delete_connection_configuration(&configuration);
}

/* The test functions are static and referenced only here, so a new one must be added to this list
   to run. */
CT_TESTS(CT_TEST(uploads_and_downloads_report_their_bytes),
         CT_TEST(the_upload_chunk_size_sizes_the_messages),
         CT_TEST(a_zero_upload_chunk_size_is_refused),
         CT_TEST(a_nonzero_answer_cancels_and_null_removes), CT_TEST(several_files_move_at_once),
         CT_TEST(bad_arguments_are_refused))
