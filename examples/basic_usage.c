/*
 * A walk through the tarnwick C interface (ctarnwick.h).
 *
 * It takes the default connection from the client configuration file (set
 * TARNWICK_CLIENT_CONFIGURATION to its path; scripts/demo.sh writes one),
 * prints the server's version, inserts a record type with a property and
 * records of it, queries them with FIND, COUNT and SELECT, uploads a file and
 * downloads it again, updates a record and deletes it, and finally removes
 * everything it inserted. Each transaction prints its status and the
 * messages that the server attached to its entities.
 *
 * The rules of the C interface in brief: every function returns a status
 * code (0 or below: no failure; the sub-request functions return -3, GO_ON);
 * objects travel in handles that the caller allocates; a handle filled by a
 * "create" function owns its object and must be deleted, one filled by a
 * getter borrows it; strings handed out are malloc copies that the caller
 * frees.
 *
 * Usage: basic_usage_c [WORK_DIRECTORY]   (default: the current directory)
 * Exit status: 0 when every step succeeded, 1 otherwise.
 */

#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ctarnwick.h"

/* Reports a failed call (a code above 0) and makes the caller give up. */
#define CHECK(call)                                                                         \
  do {                                                                                      \
    int code_ = (call);                                                                     \
    if (code_ > 0) {                                                                        \
      printf("  %s failed: %d %s\n", #call, code_, tarnwick_get_status_description(code_)); \
      return 1;                                                                             \
    }                                                                                       \
  } while (0)

static const char* const MESSAGE_KINDS[] = {"error", "warning", "info"};

/* Prints the server's errors, warnings and infos about one entity. */
static void print_messages(tarnwick_entity_entity* entity) {
  int (*sizes[])(tarnwick_entity_entity*, int*) = {tarnwick_entity_entity_get_errors_size,
                                                   tarnwick_entity_entity_get_warnings_size,
                                                   tarnwick_entity_entity_get_infos_size};
  int (*getters[])(tarnwick_entity_entity*, tarnwick_entity_message*, int) = {
      tarnwick_entity_entity_get_error, tarnwick_entity_entity_get_warning,
      tarnwick_entity_entity_get_info};
  char* id = NULL;
  char* text = NULL; /* reused: each getter call frees the previous copy */
  int kind;
  tarnwick_entity_entity_get_id(entity, &id);
  for (kind = 0; kind < 3; ++kind) {
    int count = 0;
    int i;
    sizes[kind](entity, &count);
    for (i = 0; i < count; ++i) {
      tarnwick_entity_message message = {NULL, false};
      int code = 0;
      getters[kind](entity, &message, i);
      tarnwick_entity_message_get_code(&message, &code);
      tarnwick_entity_message_get_description(&message, &text);
      printf("    %s (entity %s, code %d): %s\n", MESSAGE_KINDS[kind], id, code, text);
    }
  }
  free(text);
  free(id);
}

/* Prints the result table of a SELECT: a header line, then one line per
 * row, every cell as text (null cells empty). Returns a status code. */
static int print_table(tarnwick_transaction_transaction* transaction) {
  tarnwick_transaction_result_table table = {NULL, false};
  char* text = NULL; /* reused for every name and cell */
  int rows = 0, columns = 0, row, column, code;
  if ((code = tarnwick_transaction_transaction_get_result_table(transaction, &table)) > 0 ||
      (code = tarnwick_transaction_result_table_get_rows_size(&table, &rows)) > 0 ||
      (code = tarnwick_transaction_result_table_get_columns_size(&table, &columns)) > 0) {
    return code;
  }
  printf("  %d rows, %d columns:\n   ", rows, columns);
  for (column = 0; column < columns; ++column) {
    tarnwick_transaction_result_table_get_column_name(&table, &text, column);
    printf(" %-16s", text);
  }
  printf("\n");
  for (row = 0; row < rows; ++row) {
    printf("   ");
    for (column = 0; column < columns; ++column) {
      tarnwick_entity_value cell = {NULL, false};
      bool is_null = true, is_double = false;
      double number = 0;
      code = tarnwick_transaction_result_table_get_value(&table, &cell, row, column);
      if (code > 0) {
        free(text);
        return code;
      }
      tarnwick_entity_value_is_null(&cell, &is_null);
      tarnwick_entity_value_is_double(&cell, &is_double);
      if (is_double) {
        tarnwick_entity_value_get_as_double(&cell, &number);
        printf(" %-16g", number);
      } else if (is_null) {
        printf(" %-16s", "");
      } else {
        tarnwick_entity_value_get_as_string(&cell, &text);
        printf(" %-16s", text);
      }
      tarnwick_entity_delete_value(&cell); /* each cell is an owned copy */
    }
    printf("\n");
  }
  free(text);
  return 0;
}

/* Executes the transaction (blocking until it has terminated) and prints its
 * status and the messages about the entities of its result set. Returns 1 on
 * success. */
static int run(const char* step, tarnwick_transaction_transaction* transaction) {
  int code;
  printf("\n%s\n", step);
  code = tarnwick_transaction_transaction_execute(transaction);
  {
    /* The transaction's own status text: for a failure it carries the
     * server's message, which the fixed text of the code cannot. */
    char* text = NULL;
    tarnwick_transaction_get_status_description(transaction, &text);
    printf("  status %d: %s\n", code, text != NULL ? text : "");
    free(text);
  }
  if (code == 0 || code == 22) { /* the entities came back, with messages */
    tarnwick_transaction_result_set result_set = {NULL, false};
    int size = 0;
    int i;
    tarnwick_transaction_transaction_get_result_set(transaction, &result_set);
    tarnwick_transaction_result_set_size(&result_set, &size);
    for (i = 0; i < size; ++i) {
      tarnwick_entity_entity entity = {NULL, false}; /* borrowed from the result set */
      tarnwick_transaction_result_set_at(&result_set, &entity, i);
      print_messages(&entity);
    }
  }
  return code == 0;
}

/* The id of entity `index` of the transaction's result set, as a malloc copy
 * (NULL if there is no such entity). */
static char* result_id(tarnwick_transaction_transaction* transaction, int index) {
  tarnwick_transaction_result_set result_set = {NULL, false};
  tarnwick_entity_entity entity = {NULL, false};
  char* id = NULL;
  tarnwick_transaction_transaction_get_result_set(transaction, &result_set);
  if (tarnwick_transaction_result_set_at(&result_set, &entity, index) == 0) {
    tarnwick_entity_entity_get_id(&entity, &id);
  }
  return id;
}

/* A new transaction of the connection with one query, executed. */
static int query(tarnwick_connection_connection* connection, const char* text,
                 tarnwick_transaction_transaction* out) {
  CHECK(tarnwick_connection_connection_create_transaction(connection, out));
  CHECK(tarnwick_transaction_transaction_query(out, text));
  return run(text, out) ? 0 : 1;
}

static int same_content(const char* path_a, const char* path_b, long* size) {
  FILE* a = fopen(path_a, "rb");
  FILE* b = fopen(path_b, "rb");
  int same = a != NULL && b != NULL;
  int ca = 0;
  *size = 0;
  while (same && ca != EOF) {
    ca = getc(a);
    same = ca == getc(b);
    *size += ca != EOF;
  }
  if (a != NULL) fclose(a);
  if (b != NULL) fclose(b);
  return same;
}

static int walkthrough(const char* work_directory) {
  tarnwick_connection_connection connection = {NULL, false};
  tarnwick_info_version_info version = {0, 0, 0, NULL, NULL};
  tarnwick_entity_entity voltage_property = {NULL, false};
  tarnwick_entity_entity measurement = {NULL, false};
  tarnwick_entity_datatype datatype = {NULL, false};
  tarnwick_entity_property property = {NULL, false};
  tarnwick_transaction_transaction transaction = {NULL, false};
  char* voltage_id;
  char* measurement_id;
  char* record_ids[3] = {NULL, NULL, NULL};
  char* file_id;
  char upload_path[4096];
  char download_path[4096];
  const double voltages[3] = {1.5, 3.3, 5.0};
  long count = -1;
  long bytes = 0;
  int i;

  /* The connection manager builds the default connection of the client
   * configuration file on first use and keeps it: the handle borrows it. */
  CHECK(tarnwick_connection_connection_manager_get_default_connection(&connection));

  CHECK(tarnwick_connection_get_version_info(&version, &connection));
  printf("Server version %d.%d.%d (build '%s')\n", version.major, version.minor, version.patch,
         version.build);
  free(version.pre_release);
  free(version.build);

  /* --- A property and a record type that has it, in one transaction. */
  CHECK(tarnwick_entity_create_entity(&voltage_property));
  CHECK(tarnwick_entity_entity_set_role(&voltage_property, "PROPERTY"));
  CHECK(tarnwick_entity_entity_set_name(&voltage_property, "voltage"));
  CHECK(tarnwick_entity_entity_set_unit(&voltage_property, "V"));
  CHECK(tarnwick_entity_create_atomic_datatype(&datatype, "DOUBLE"));
  CHECK(tarnwick_entity_entity_set_datatype(&voltage_property, &datatype)); /* copies */
  tarnwick_entity_delete_datatype(&datatype);

  CHECK(tarnwick_entity_create_entity(&measurement));
  CHECK(tarnwick_entity_entity_set_role(&measurement, "RECORD_TYPE"));
  CHECK(tarnwick_entity_entity_set_name(&measurement, "Measurement"));
  CHECK(tarnwick_entity_entity_set_description(&measurement, "A voltage measurement"));
  CHECK(tarnwick_entity_create_property(&property));
  CHECK(tarnwick_entity_property_set_name(&property, "voltage"));
  CHECK(tarnwick_entity_property_set_importance(&property, "RECOMMENDED"));
  CHECK(tarnwick_entity_entity_append_property(&measurement, &property)); /* copies */
  tarnwick_entity_delete_property(&property);

  CHECK(tarnwick_connection_connection_create_transaction(&connection, &transaction));
  CHECK(tarnwick_transaction_transaction_insert_entity(&transaction, &voltage_property));
  CHECK(tarnwick_transaction_transaction_insert_entity(&transaction, &measurement));
  tarnwick_entity_delete_entity(&voltage_property); /* the request holds copies */
  tarnwick_entity_delete_entity(&measurement);
  if (!run("Insert the property 'voltage' and the record type 'Measurement'", &transaction))
    return 1;
  /* One entity per insertion, in order, carrying the new id. */
  voltage_id = result_id(&transaction, 0);
  measurement_id = result_id(&transaction, 1);
  tarnwick_transaction_delete_transaction(&transaction);
  printf("  ids: voltage %s, Measurement %s\n", voltage_id, measurement_id);

  /* --- Three records of the record type, each with a voltage. */
  CHECK(tarnwick_connection_connection_create_transaction(&connection, &transaction));
  for (i = 0; i < 3; ++i) {
    tarnwick_entity_entity record = {NULL, false};
    tarnwick_entity_parent parent = {NULL, false};
    tarnwick_entity_value value = {NULL, false};
    char name[32];
    sprintf(name, "measurement-%d", i + 1);
    CHECK(tarnwick_entity_create_entity(&record));
    CHECK(tarnwick_entity_entity_set_role(&record, "RECORD"));
    CHECK(tarnwick_entity_entity_set_name(&record, name));
    CHECK(tarnwick_entity_create_parent(&parent));
    CHECK(tarnwick_entity_parent_set_id(&parent, measurement_id));
    CHECK(tarnwick_entity_parent_set_name(&parent, "Measurement"));
    CHECK(tarnwick_entity_entity_append_parent(&record, &parent));
    tarnwick_entity_delete_parent(&parent);
    CHECK(tarnwick_entity_create_property(&property));
    CHECK(tarnwick_entity_property_set_id(&property, voltage_id));
    CHECK(tarnwick_entity_property_set_name(&property, "voltage"));
    CHECK(tarnwick_entity_create_double_value(&value, voltages[i]));
    CHECK(tarnwick_entity_property_set_value(&property, &value));
    tarnwick_entity_delete_value(&value);
    CHECK(tarnwick_entity_entity_append_property(&record, &property));
    tarnwick_entity_delete_property(&property);
    CHECK(tarnwick_transaction_transaction_insert_entity(&transaction, &record));
    tarnwick_entity_delete_entity(&record);
  }
  if (!run("Insert three records of 'Measurement'", &transaction)) return 1;
  for (i = 0; i < 3; ++i) record_ids[i] = result_id(&transaction, i);
  tarnwick_transaction_delete_transaction(&transaction);

  /* --- FIND fills the result set; its entities are read with the entity
   * functions and printed as a table. */
  if (query(&connection, "FIND Measurement", &transaction) != 0) return 1;
  {
    tarnwick_transaction_result_set result_set = {NULL, false};
    int size = 0;
    char* name = NULL;
    char* id = NULL;
    tarnwick_transaction_transaction_get_result_set(&transaction, &result_set);
    tarnwick_transaction_result_set_size(&result_set, &size);
    printf("    %-16s %-12s %s\n", "name", "id", "voltage");
    for (i = 0; i < size; ++i) {
      tarnwick_entity_entity entity = {NULL, false};
      tarnwick_entity_property voltage = {NULL, false};
      tarnwick_entity_value value = {NULL, false};
      double number = 0;
      bool is_double = false;
      tarnwick_transaction_result_set_at(&result_set, &entity, i);
      tarnwick_entity_entity_get_name(&entity, &name);
      tarnwick_entity_entity_get_id(&entity, &id);
      if (tarnwick_entity_entity_get_property(&entity, &voltage, 0) == 0) {
        tarnwick_entity_property_get_value(&voltage, &value);
        tarnwick_entity_value_is_double(&value, &is_double);
        tarnwick_entity_value_get_as_double(&value, &number);
      }
      if (is_double) {
        printf("    %-16s %-12s %g\n", name, id, number);
      } else {
        printf("    %-16s %-12s\n", name, id);
      }
    }
    free(name);
    free(id);
  }
  tarnwick_transaction_delete_transaction(&transaction);

  /* --- COUNT gives a number. */
  if (query(&connection, "COUNT Measurement", &transaction) != 0) return 1;
  CHECK(tarnwick_transaction_transaction_get_count_result(&transaction, &count));
  printf("  count: %ld\n", count);
  tarnwick_transaction_delete_transaction(&transaction);

  /* --- SELECT gives a table: borrowed from the transaction, its cells
   * handed out as owned value handles, by column index or by name. */
  if (query(&connection, "SELECT name, voltage FROM Measurement", &transaction) != 0) return 1;
  CHECK(print_table(&transaction));
  tarnwick_transaction_delete_transaction(&transaction);

  /* --- A file entity: the local file is uploaded with the insertion and
   * downloaded again by a retrieval. */
  sprintf(upload_path, "%.4000s/example-upload.txt", work_directory);
  sprintf(download_path, "%.4000s/example-download.txt", work_directory);
  {
    FILE* file = fopen(upload_path, "wb");
    if (file == NULL) return 1;
    for (i = 1; i <= 500; ++i) fprintf(file, "line %d of the C example file\n", i);
    fclose(file);
  }
  {
    tarnwick_entity_entity file = {NULL, false};
    CHECK(tarnwick_entity_create_entity(&file));
    CHECK(tarnwick_entity_entity_set_role(&file, "FILE"));
    CHECK(tarnwick_entity_entity_set_name(&file, "example.txt"));
    CHECK(tarnwick_entity_entity_set_file_path(&file, "/examples/c/example.txt"));
    CHECK(tarnwick_entity_entity_set_local_path(&file, upload_path));
    CHECK(tarnwick_connection_connection_create_transaction(&connection, &transaction));
    CHECK(tarnwick_transaction_transaction_insert_entity(&transaction, &file));
    tarnwick_entity_delete_entity(&file);
  }
  if (!run("Upload the example file", &transaction)) return 1;
  file_id = result_id(&transaction, 0);
  tarnwick_transaction_delete_transaction(&transaction);

  CHECK(tarnwick_connection_connection_create_transaction(&connection, &transaction));
  CHECK(tarnwick_transaction_transaction_retrieve_and_download_file_by_id(&transaction, file_id,
                                                                          download_path));
  if (!run("Download the example file", &transaction)) return 1;
  tarnwick_transaction_delete_transaction(&transaction);
  if (!same_content(upload_path, download_path, &bytes)) {
    printf("  the downloaded file DIFFERS from the uploaded one\n");
    return 1;
  }
  printf("  %ld bytes, identical\n", bytes);
  remove(upload_path);
  remove(download_path);

  /* --- Updating starts with the retrieval of the entity. The retrieved
   * entity belongs to the retrieval's result set (borrowed handles); the
   * update copies it at once. */
  {
    tarnwick_transaction_transaction retrieval = {NULL, false};
    tarnwick_transaction_result_set result_set = {NULL, false};
    tarnwick_entity_entity record = {NULL, false};
    tarnwick_entity_property voltage = {NULL, false};
    tarnwick_entity_value value = {NULL, false};
    char* version_id = NULL;
    CHECK(tarnwick_connection_connection_create_transaction(&connection, &retrieval));
    CHECK(tarnwick_transaction_transaction_retrieve_by_id(&retrieval, record_ids[0]));
    if (!run("Retrieve the first record", &retrieval)) return 1;
    CHECK(tarnwick_transaction_transaction_get_result_set(&retrieval, &result_set));
    CHECK(tarnwick_transaction_result_set_at(&result_set, &record, 0));
    CHECK(tarnwick_entity_entity_set_description(&record, "measured again"));
    CHECK(tarnwick_entity_entity_get_property(&record, &voltage, 0));
    CHECK(tarnwick_entity_create_double_value(&value, 3.0));
    CHECK(tarnwick_entity_property_set_value(&voltage, &value));
    tarnwick_entity_delete_value(&value);
    CHECK(tarnwick_connection_connection_create_transaction(&connection, &transaction));
    CHECK(tarnwick_transaction_transaction_update_entity(&transaction, &record));
    tarnwick_transaction_delete_transaction(&retrieval);
    if (!run("Update the first record", &transaction)) return 1;
    /* The update's result entity carries the id and the new version. */
    CHECK(tarnwick_transaction_transaction_get_result_set(&transaction, &result_set));
    CHECK(tarnwick_transaction_result_set_at(&result_set, &record, 0));
    CHECK(tarnwick_entity_entity_get_version_id(&record, &version_id));
    printf("  new version %s\n", version_id);
    free(version_id);
    tarnwick_transaction_delete_transaction(&transaction);
  }

  CHECK(tarnwick_connection_connection_create_transaction(&connection, &transaction));
  CHECK(tarnwick_transaction_transaction_delete_by_id(&transaction, record_ids[0]));
  if (!run("Delete the first record", &transaction)) return 1;
  tarnwick_transaction_delete_transaction(&transaction);

  /* --- Leave the server as we found it. */
  CHECK(tarnwick_connection_connection_create_transaction(&connection, &transaction));
  CHECK(tarnwick_transaction_transaction_delete_by_id(&transaction, record_ids[1]));
  CHECK(tarnwick_transaction_transaction_delete_by_id(&transaction, record_ids[2]));
  CHECK(tarnwick_transaction_transaction_delete_by_id(&transaction, measurement_id));
  CHECK(tarnwick_transaction_transaction_delete_by_id(&transaction, voltage_id));
  CHECK(tarnwick_transaction_transaction_delete_by_id(&transaction, file_id));
  if (!run("Delete everything else this example inserted", &transaction)) return 1;
  tarnwick_transaction_delete_transaction(&transaction);

  for (i = 0; i < 3; ++i) free(record_ids[i]);
  free(measurement_id);
  free(voltage_id);
  free(file_id);
  /* A borrowed handle: deleting it only clears it; the manager keeps the
   * connection. */
  tarnwick_connection_delete_connection(&connection);
  return 0;
}

int main(int argc, char** argv) {
  int result = walkthrough(argc > 1 ? argv[1] : ".");
  printf(result == 0 ? "\nAll steps succeeded.\n" : "\nA step failed.\n");
  return result;
}
