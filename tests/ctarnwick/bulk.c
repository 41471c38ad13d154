/* Whole results and whole batches in one JSON buffer (and batches in
 * packed streams): a batch inserted in one call and read back field by
 * field, a refused batch that adds nothing,
 * and the results of retrievals, a query with a table and a count. */
#define _XOPEN_SOURCE 700

#include <ctarnwick.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "harness.h"

/* The port comes from the environment through ct_env_int, and the host is the local machine. The
   configuration is needed only while the connection is created, so it is deleted here. The
   connection is returned by value, and each caller deletes it at the end of its test. */
static tarnwick_connection_connection connect_plain(void) {
  tarnwick_connection_connection_configuration configuration;
  tarnwick_connection_connection connection = {NULL, false};
  CT_CHECK_INT(tarnwick_connection_create_insecure_connection_configuration(
                   &configuration, "127.0.0.1", ct_env_int("CTARNWICK_PLAIN_PORT")),
               0);
  CT_CHECK_INT(tarnwick_connection_create_connection(&connection, &configuration), 0);
  tarnwick_connection_delete_connection_configuration(&configuration);
  return connection;
}

/* The transaction is handed over by value, so the caller becomes its one owner and must delete it,
   also when the execution fails. */
static tarnwick_transaction_transaction begin(tarnwick_connection_connection* connection) {
  tarnwick_transaction_transaction transaction = {NULL, false};
  CT_CHECK_INT(tarnwick_connection_connection_create_transaction(connection, &transaction), 0);
  return transaction;
}

/* Runs one JSON batch in a transaction of its own and returns a single code: that of the insertion
   if it is positive, else that of the execution. The count in added is written by the insertion,
   so it can be checked after a refusal too. */
static int insert(tarnwick_connection_connection* connection, const char* batch, int* added) {
  tarnwick_transaction_transaction transaction = begin(connection);
  int code =
      tarnwick_transaction_transaction_insert_json(&transaction, batch, strlen(batch), added);
  /* Positive codes are errors. A good insertion gives -3, which means that the transaction can go
     on to be executed, so a test for exactly 0 would skip the execution of good batches. The
     execution then replaces the -3 with its own code, 0 on success. */
  if (code <= 0) {
    code = tarnwick_transaction_transaction_execute(&transaction);
  }
  tarnwick_transaction_delete_transaction(&transaction);
  return code;
}

/* The results of one executed transaction as JSON (free it). */
static char* results_of(tarnwick_transaction_transaction* transaction, size_t* length) {
  char* text = NULL;
  CT_CHECK_INT(tarnwick_transaction_transaction_get_results_json(transaction, &text, length), 0);
  /* Equal lengths show that the buffer ends in a NUL and has none inside, which the strstr checks
     on it depend on. */
  CT_CHECK(text != NULL && strlen(text) == *length);
  return text;
}

static void a_batch_goes_in_with_one_call_and_comes_back_whole(void) {
  tarnwick_connection_connection connection = connect_plain();
  tarnwick_transaction_transaction transaction = begin(&connection);
  /* Each entity is an array of 15 slots: the second is the name, the sixth the role, the eleventh
     the parents and the twelfth the properties. A property has seven slots, with its name second
     and its value last. The record names its parent BulkKind by name, and that type is created by
     the same batch. */
  const char* batch =
      "[[\"\",\"BulkKind\",\"a "
      "kind\",\"\",\"\",\"RECORD_TYPE\",\"\",\"\",null,null,[],[],[],[],[]],"
      "[\"\",\"bulk-1\",\"quote \\\" and \\u00e9\",\"\",\"\",\"RECORD\",\"\",\"\",null,null,"
      "[[\"\",\"BulkKind\",\"\"]],"
      "[[\"\",\"n\",\"\",\"m\",\"OBLIGATORY\",[\"INTEGER\",false,false],7],"
      "[\"\",\"x\",\"\",\"\",\"UNSPECIFIED\",null,2.5],"
      "[\"\",\"l\",\"\",\"\",\"UNSPECIFIED\",null,[\"a\",\"b\"]]],[],[],[]]]";
  /* Starting at -1 lets the later check for 2 prove that the call wrote the count. */
  int added = -1;
  size_t length = 0;
  char* text;
  char query[64];
  CT_CHECK_INT(
      tarnwick_transaction_transaction_insert_json(&transaction, batch, strlen(batch), &added), -3);
  CT_CHECK_INT(added, 2);
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&transaction), 0);
  text = results_of(&transaction, &length);
  /* Comparing the match with text itself makes this a test of the prefix: the JSON must begin with
     the entities. */
  CT_CHECK(strstr(text, "{\"entities\":[[\"") == text);
  /* A transaction that only inserts has neither a count nor a table, shown as -1 and two empty
     arrays. */
  CT_CHECK(strstr(text, "],\"count\":-1,\"columns\":[],\"rows\":[]}") != NULL);
  free(text);
  tarnwick_transaction_delete_transaction(&transaction);

  /* The old transaction has been deleted by now, so the variable can take a new one without a
     leak. */
  transaction = begin(&connection);
  CT_CHECK_INT(tarnwick_transaction_transaction_query(&transaction, "FIND bulk-1"), -3);
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&transaction), 0);
  text = results_of(&transaction, &length);
  /* Texts escaped, integers without and reals with a fraction, lists. */
  CT_CHECK(strstr(text, "\"bulk-1\",\"quote \\\" and \xc3\xa9\"") != NULL);
  /* The type BulkKind would show RECORD_TYPE, so the closing quote matters: this matches only the
     role of the record. */
  CT_CHECK(strstr(text, "\"RECORD\"") != NULL);
  CT_CHECK(strstr(text, "[[\"\",\"BulkKind\",\"\"]]") != NULL);
  CT_CHECK(strstr(text, "\"n\",\"\",\"m\",\"OBLIGATORY\",[\"INTEGER\",false,false],7]") != NULL);
  CT_CHECK(strstr(text, "\"x\",\"\",\"\",\"UNSPECIFIED\",null,2.5]") != NULL);
  CT_CHECK(strstr(text, "[\"a\",\"b\"]") != NULL);
  free(text);
  {
    /* The buffer read the lists without touching the entity's own: they
       still give every parent and property, also after a second read. */
    tarnwick_transaction_result_set result_set;
    tarnwick_entity_entity entity;
    tarnwick_entity_property property;
    tarnwick_entity_parent parent;
    int size = -1;
    char* name = NULL;
    text = results_of(&transaction, &length);
    CT_CHECK(strstr(text, "\"n\",\"\",\"m\",\"OBLIGATORY\",[\"INTEGER\",false,false],7]") != NULL);
    free(text);
    CT_CHECK_INT(tarnwick_transaction_transaction_get_result_set(&transaction, &result_set), 0);
    CT_CHECK_INT(tarnwick_transaction_result_set_at(&result_set, &entity, 0), 0);
    CT_CHECK_INT(tarnwick_entity_entity_get_properties_size(&entity, &size), 0);
    /* The batch gave bulk-1 the properties n, x and l in that order, so the size is 3 and index 2
       below is l. */
    CT_CHECK_INT(size, 3);
    CT_CHECK_INT(tarnwick_entity_entity_get_property(&entity, &property, 2), 0);
    CT_CHECK_INT(tarnwick_entity_property_get_name(&property, &name), 0);
    CT_CHECK_STR(name, "l");
    /* The getter hands out the name as memory the caller must free. The pointer is reset before it
       is used for the parent's name. */
    free(name);
    name = NULL;
    CT_CHECK_INT(tarnwick_entity_entity_get_parent(&entity, &parent, 0), 0);
    CT_CHECK_INT(tarnwick_entity_parent_get_name(&parent, &name), 0);
    CT_CHECK_STR(name, "BulkKind");
    free(name);
    /* The handles go innermost first, and the transaction last, so none of them outlives the
       object it was taken from. */
    tarnwick_entity_delete_parent(&parent);
    tarnwick_entity_delete_property(&property);
    tarnwick_entity_delete_entity(&entity);
    tarnwick_transaction_delete_result_set(&result_set);
  }
  tarnwick_transaction_delete_transaction(&transaction);

  transaction = begin(&connection);
  snprintf(query, sizeof query, "SELECT name, n FROM BulkKind");
  CT_CHECK_INT(tarnwick_transaction_transaction_query(&transaction, query), -3);
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&transaction), 0);
  text = results_of(&transaction, &length);
  /* BulkKind itself matches its own query and has no n, hence the null in its row. The pattern
     covers the whole of the rows, so the test needs a server that holds no other BulkKind
     entities. */
  CT_CHECK(strstr(text,
                  "\"columns\":[\"name\",\"n\"],\"rows\":[[\"BulkKind\",null],"
                  "[\"bulk-1\",7]]") != NULL);
  free(text);
  tarnwick_transaction_delete_transaction(&transaction);

  transaction = begin(&connection);
  CT_CHECK_INT(tarnwick_transaction_transaction_query(&transaction, "COUNT BulkKind"), -3);
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&transaction), 0);
  text = results_of(&transaction, &length);
  /* The type and bulk-1 make 2, the same two entities as in the table above. */
  CT_CHECK(strstr(text, "\"count\":2,") != NULL);
  free(text);
  tarnwick_transaction_delete_transaction(&transaction);
  tarnwick_connection_delete_connection(&connection);
}

static void a_refused_batch_adds_nothing_and_says_why(void) {
  tarnwick_connection_connection connection = connect_plain();
  int added = -1;
  /* The second entity has an unknown role: nothing is added. */
  CT_CHECK_INT(insert(&connection,
                      "[[\"\",\"ok\",\"\",\"\",\"\",\"RECORD\",\"\",\"\",null,null,[],[],[],[],[]],"
                      "[\"\",\"bad\",\"\",\"\",\"\",\"CHAIR\",\"\",\"\",null,null,[],[],[],[],[]]]",
                      &added),
               37);
  /* The first entity, ok, is valid on its own. A count of 0 shows that the batch is taken whole or
     not at all. */
  CT_CHECK_INT(added, 0);
  /* This must be read before the next insert, which fails as well and would leave its own text as
     the last error. */
  CT_CHECK(strstr(tarnwick_get_last_error_text(), "unknown role name 'CHAIR'") != NULL);
  /* This is valid JSON, but the entity has 2 slots instead of 15. It gets the same code as text
     that is no JSON at all. */
  CT_CHECK_INT(insert(&connection, "[[\"\",\"short\"]]", &added), 21);
  CT_CHECK_INT(insert(&connection, "not json", &added), 21);
  /* The tenth slot holds a number here, where the good batches have null. */
  CT_CHECK_INT(
      insert(&connection,
             "[[\"\",\"v\",\"\",\"\",\"\",\"RECORD\",\"\",\"\",null,1,[],[],[],[],[]]]", &added),
      31);
  /* The entity is complete in form, but it is a FILE that names a path which does not exist, so
     the code differs from the 21 of a malformed batch. */
  CT_CHECK_INT(
      insert(&connection,
             "[[\"\",\"f\",\"\",\"\",\"\",\"FILE\",\"/no/such/file\",\"/f\",null,null,[],[],[],"
             "[],[]]]",
             &added),
      34);
  /* Called directly, because insert would begin a transaction of its own and never pass NULL. */
  CT_CHECK_INT(tarnwick_transaction_transaction_insert_json(NULL, "[]", 2, &added), 21);
  tarnwick_connection_delete_connection(&connection);
}

/* Uses two ids that must not exist on the server. Both retrievals fail, yet the transaction still
   gives a result set and JSON, with one slot for each id. */
static void results_of_retrievals_keep_released_slots(void) {
  tarnwick_connection_connection connection = connect_plain();
  tarnwick_transaction_transaction transaction = begin(&connection);
  tarnwick_transaction_result_set result_set;
  tarnwick_entity_entity entity;
  size_t length = 0;
  char* text;
  CT_CHECK_INT(tarnwick_transaction_transaction_retrieve_by_id(&transaction, "987654321"), -3);
  CT_CHECK_INT(tarnwick_transaction_transaction_retrieve_by_id(&transaction, "987654322"), -3);
  /* The missing entities only show up here: adding the retrievals gave -3 as usual, and the
     execution reports 22. */
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&transaction), 22);
  tarnwick_transaction_transaction_get_result_set(&transaction, &result_set);
  /* The first entity passes to the test, which deletes it itself further down. Its slot stays, so
     the other entity keeps index 1. */
  CT_CHECK_INT(tarnwick_transaction_result_set_release_at(&result_set, &entity, 0), 0);
  text = results_of(&transaction, &length);
  /* The released slot reads as null; the other carries its error. */
  CT_CHECK(strstr(text, "{\"entities\":[null,[\"987654322\"") == text);
  CT_CHECK(strstr(text, "Entity does not exist") != NULL);
  free(text);
  tarnwick_entity_delete_entity(&entity);
  tarnwick_transaction_delete_transaction(&transaction);
  tarnwick_connection_delete_connection(&connection);
}

/* The SELECT table in typed columns: one array per kind, texts back to back,
 * valid after the transaction has gone. */
static void a_table_crosses_as_typed_columns(void) {
  tarnwick_connection_connection connection = connect_plain();
  tarnwick_transaction_transaction transaction;
  tarnwick_transaction_table_columns columns = {NULL, false};
  const tarnwick_transaction_table_column* column = NULL;
  int added = -1;
  int rows = -1;
  int count = -1;
  const char* batch =
      "[[\"\",\"ColKind\",\"\",\"\",\"\",\"RECORD_TYPE\",\"\",\"\",null,null,[],[],[],[],[]],"
      "[\"\",\"c-1\",\"\",\"\",\"\",\"RECORD\",\"\",\"\",null,null,[[\"\",\"ColKind\",\"\"]],"
      "[[\"\",\"n\",\"\",\"\",\"UNSPECIFIED\",null,7],"
      "[\"\",\"x\",\"\",\"\",\"UNSPECIFIED\",null,2.5],"
      "[\"\",\"l\",\"\",\"\",\"UNSPECIFIED\",null,[\"a\",\"b\"]],"
      "[\"\",\"b\",\"\",\"\",\"UNSPECIFIED\",null,true]],[],[],[]],"
      "[\"\",\"c-\\u00e9\",\"\",\"\",\"\",\"RECORD\",\"\",\"\",null,null,[[\"\",\"ColKind\",\"\"]],"
      "[[\"\",\"n\",\"\",\"\",\"UNSPECIFIED\",null,-3],"
      "[\"\",\"x\",\"\",\"\",\"UNSPECIFIED\",null,7]],[],[],[]]]";
  CT_CHECK_INT(insert(&connection, batch, &added), 0);
  CT_CHECK_INT(added, 3);

  transaction = begin(&connection);
  CT_CHECK_INT(
      tarnwick_transaction_transaction_query(&transaction, "SELECT name, n, x, l, b FROM ColKind"),
      -3);
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&transaction), 0);
  CT_CHECK_INT(tarnwick_transaction_transaction_create_table_columns(&transaction, &columns), 0);
  CT_CHECK(columns.deletable);
  /* Deleted before the columns are read, so all checks below run on memory that does not belong to
     the transaction. */
  tarnwick_transaction_delete_transaction(&transaction);
  CT_CHECK_INT(tarnwick_transaction_table_columns_get(&columns, &rows, &count, &column), 0);
  /* The type ColKind and its two records, each with the five selected columns. */
  CT_CHECK_INT(rows, 3);
  CT_CHECK_INT(count, 5);
  {
    /* The rows come in the order of the insertion: the record type (only
     * a name), then the records. */
    const tarnwick_transaction_table_column* name = &column[0];
    const tarnwick_transaction_table_column* n = &column[1];
    const tarnwick_transaction_table_column* x = &column[2];
    const tarnwick_transaction_table_column* l = &column[3];
    const tarnwick_transaction_table_column* b = &column[4];
    CT_CHECK(strcmp(name->name, "name") == 0 && strcmp(b->name, "b") == 0);
    CT_CHECK_INT(name->kinds[1], TARNWICK_TRANSACTION_CELL_TEXT);
    /* The text of row i runs from offset i up to offset i + 1, without a NUL between texts, so 3
       rows need 4 offsets. ColKind takes bytes 0 to 7, c-1 takes 7 to 10 and the last name 10 to
       14. Offsets count bytes, so its two-byte letter counts twice. */
    CT_CHECK_INT((int)name->text_offsets[0], 0);
    CT_CHECK_INT((int)name->text_offsets[1], 7);
    CT_CHECK_INT((int)name->text_offsets[2], 10);
    CT_CHECK_INT((int)name->text_offsets[3], 14);
    CT_CHECK(memcmp(name->texts, "ColKindc-1c-\xc3\xa9", 14) == 0);
    /* kinds_present is a bit set with one bit for each kind found in the column. Only the text bit
       is set here, so no name is null. */
    CT_CHECK_INT((int)name->kinds_present, 1 << TARNWICK_TRANSACTION_CELL_TEXT);
    CT_CHECK_INT(n->kinds[0], TARNWICK_TRANSACTION_CELL_NULL);
    CT_CHECK_INT(n->kinds[1], TARNWICK_TRANSACTION_CELL_INTEGER);
    /* The arrays have an entry for every row, and a null cell holds 0. Only kinds tells it from a
       real 0. */
    CT_CHECK(n->integers[0] == 0 && n->integers[1] == 7 && n->integers[2] == -3);
    /* Integer cells also fill reals, so a numeric column can be read as reals throughout. */
    CT_CHECK(n->reals[1] == 7.0 && n->reals[2] == -3.0);
    /* A column without text still has its offsets, all 0, so even the one past the last row can be
       read. */
    CT_CHECK_INT((int)n->text_offsets[3], 0);
    CT_CHECK_INT(x->kinds[1], TARNWICK_TRANSACTION_CELL_REAL);
    CT_CHECK_INT(x->kinds[2], TARNWICK_TRANSACTION_CELL_INTEGER);
    /* The copy goes one way: the integer 7 also appears as 7.0, but the real 2.5 leaves 0 in
       integers. Reading x as integers would lose it. */
    CT_CHECK(x->reals[1] == 2.5 && x->reals[2] == 7.0 && x->integers[1] == 0);
    /* The null comes from the type, the real from c-1 and the integer from the second record. */
    CT_CHECK_INT((int)x->kinds_present, (1 << TARNWICK_TRANSACTION_CELL_NULL) |
                                            (1 << TARNWICK_TRANSACTION_CELL_REAL) |
                                            (1 << TARNWICK_TRANSACTION_CELL_INTEGER));
    CT_CHECK_INT(l->kinds[1], TARNWICK_TRANSACTION_CELL_LIST);
    CT_CHECK_INT(l->kinds[2], TARNWICK_TRANSACTION_CELL_NULL);
    /* A list is stored as its JSON text, 9 bytes for ["a","b"]. The rows without a list are empty
       ranges: 0 to 0 for the type and 9 to 9 for the second record. */
    CT_CHECK(l->text_offsets[1] == 0 && l->text_offsets[2] == 9 && l->text_offsets[3] == 9);
    CT_CHECK(memcmp(l->texts, "[\"a\",\"b\"]", 9) == 0);
    CT_CHECK_INT(b->kinds[1], TARNWICK_TRANSACTION_CELL_BOOLEAN);
    /* Booleans have no array of their own: true is 1 in integers. */
    CT_CHECK(b->integers[1] == 1);
    CT_CHECK_INT((int)b->kinds_present,
                 (1 << TARNWICK_TRANSACTION_CELL_BOOLEAN) | (1 << TARNWICK_TRANSACTION_CELL_NULL));
  }
  CT_CHECK_INT(tarnwick_transaction_delete_table_columns(&columns), 0);
  CT_CHECK(columns.wrapped_object == NULL);
  /* The first call cleared wrapped_object, so deleting again does nothing and still returns 0. */
  CT_CHECK_INT(tarnwick_transaction_delete_table_columns(&columns), 0);

  /* Without a table: no columns, no rows, pointers still valid. */
  transaction = begin(&connection);
  CT_CHECK_INT(tarnwick_transaction_transaction_query(&transaction, "COUNT ColKind"), -3);
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&transaction), 0);
  CT_CHECK_INT(tarnwick_transaction_transaction_create_table_columns(&transaction, &columns), 0);
  CT_CHECK_INT(tarnwick_transaction_table_columns_get(&columns, &rows, &count, &column), 0);
  CT_CHECK(rows == 0 && count == 0 && column != NULL);
  {
    size_t length = 0;
    char* text = NULL;
    CT_CHECK_INT(tarnwick_transaction_transaction_get_entities_json(&transaction, &text, &length),
                 0);
    /* This JSON leaves out the columns and rows that the full results carry. The count of 3 again
       includes the type itself. */
    CT_CHECK(strcmp(text, "{\"entities\":[],\"count\":3}") == 0 && length == strlen(text));
    free(text);
  }
  tarnwick_transaction_delete_table_columns(&columns);
  tarnwick_transaction_delete_transaction(&transaction);

  CT_CHECK_INT(tarnwick_transaction_transaction_create_table_columns(NULL, &columns), 21);
  /* The columns were deleted above, so reading them is refused with 21. */
  CT_CHECK_INT(tarnwick_transaction_table_columns_get(&columns, &rows, &count, &column), 21);
  tarnwick_connection_delete_connection(&connection);
}

/* Inserts a packed batch in a transaction of its own; the code of the
   insertion when it fails, else of the execution. */
static int insert_packed(tarnwick_connection_connection* connection, int count, const char* texts,
                         size_t texts_length, const int64_t* numbers, size_t numbers_count,
                         const double* reals, size_t reals_count, int* added) {
  tarnwick_transaction_transaction transaction = begin(connection);
  int code = tarnwick_transaction_transaction_insert_packed(
      &transaction, count, texts, texts_length, numbers, numbers_count, reals, reals_count, added);
  /* The same rule as in insert: -3 from the insertion goes on to the execution, a positive code
     ends here with nothing sent for execution. */
  if (code <= 0) {
    code = tarnwick_transaction_transaction_execute(&transaction);
  }
  tarnwick_transaction_delete_transaction(&transaction);
  return code;
}

/* A packed batch is read from three streams side by side: texts, numbers and reals, each used up
   in order. An entity takes 7 texts and 4 numbers, a parent 2 texts, and a property 5 texts, one
   more if it has a data type. One shift in any stream misplaces everything after it. */
static void a_packed_batch_goes_in_with_every_kind_of_field(void) {
  tarnwick_connection_connection connection = connect_plain();
  /* Each literal is one text with its NUL. */
  static const char texts[] =
      "\0"
      "PackedKind\0"
      "a kind\0"
      "\0"
      "RECORD_TYPE\0"
      "\0"
      "\0"
      "\0"
      "packed-1\0"
      "\xc3\xa9\0"
      "\0"
      "RECORD\0"
      "\0"
      "\0"
      "\0"
      "PackedKind\0"
      "\0"
      "n\0"
      "\0"
      "m\0"
      "OBLIGATORY\0"
      "INTEGER\0"
      "\0"
      "x\0"
      "\0"
      "\0"
      "\0"
      "\0"
      "l\0"
      "\0"
      "\0"
      "\0"
      "a\0"
      "b\0"
      "\0"
      "b\0"
      "\0"
      "\0"
      "\0"
      "\0"
      "v\0"
      "\0"
      "\0"
      "UNSPECIFIED\0";
  /* The last two numbers of an entity count its parents and properties, here 1 and 5 for the
     record. A property starts with 1 if a data type text follows, else 0, then the kind of its
     value: 1 integer, 2 real, 3 boolean, 5 list. A list adds the kind and number of its elements:
     5, 4, 2 means two texts, and 5, 1, 3 three integers, which follow in place. */
  static const int64_t numbers[] = {0, 0, 0, 0,           /* the kind */
                                    0, 0, 1, 5,           /* the record */
                                    1, 1, 7,              /* n */
                                    0, 2,                 /* x */
                                    0, 5, 4, 2,           /* l */
                                    0, 3, 1,              /* b */
                                    0, 5, 1, 3, 1, 2, 3}; /* v */
  /* Only x takes from this stream; its two numbers say no data type and a real value. */
  static const double reals[] = {2.5};
  int added = -1;
  size_t length = 0;
  char* text;
  tarnwick_transaction_transaction transaction;
  /* The compiler adds a NUL after the one written in the last literal. Taking 1 off keeps it from
     counting as an extra text. */
  CT_CHECK_INT(insert_packed(&connection, 2, texts, sizeof texts - 1, numbers,
                             sizeof numbers / sizeof numbers[0], reals, 1, &added),
               0);
  CT_CHECK_INT(added, 2);

  transaction = begin(&connection);
  CT_CHECK_INT(tarnwick_transaction_transaction_query(&transaction, "FIND packed-1"), -3);
  CT_CHECK_INT(tarnwick_transaction_transaction_execute(&transaction), 0);
  text = results_of(&transaction, &length);
  CT_CHECK(strstr(text, "\"packed-1\",\"\xc3\xa9\"") != NULL);
  CT_CHECK(strstr(text, "[[\"\",\"PackedKind\",\"\"]]") != NULL);
  CT_CHECK(strstr(text, "\"n\",\"\",\"m\",\"OBLIGATORY\",[\"INTEGER\",false,false],7]") != NULL);
  /* The importance of x was packed as an empty text and comes back as UNSPECIFIED, the same as for
     v, which spells it out. */
  CT_CHECK(strstr(text, "\"x\",\"\",\"\",\"UNSPECIFIED\",null,2.5]") != NULL);
  CT_CHECK(strstr(text, "\"l\",\"\",\"\",\"UNSPECIFIED\",null,[\"a\",\"b\"]]") != NULL);
  CT_CHECK(strstr(text, "\"b\",\"\",\"\",\"UNSPECIFIED\",null,true]") != NULL);
  CT_CHECK(strstr(text, "\"v\",\"\",\"\",\"UNSPECIFIED\",null,[1,2,3]]") != NULL);
  free(text);
  tarnwick_transaction_delete_transaction(&transaction);
  tarnwick_connection_delete_connection(&connection);
}

static void a_malformed_packed_batch_adds_nothing(void) {
  tarnwick_connection_connection connection = connect_plain();
  static const char one[] =
      "\0"
      "p\0"
      "\0"
      "\0"
      "RECORD\0"
      "\0"
      "\0";
  static const char chair[] =
      "\0"
      "ok\0"
      "\0"
      "\0"
      "RECORD\0"
      "\0"
      "\0"
      "\0"
      "bad\0"
      "\0"
      "\0"
      "CHAIR\0"
      "\0"
      "\0";
  /* Four zeros describe an entity without value, parents or properties. The eight serve the batch
     of two, and the other cases pass only as many as they need. */
  static const int64_t plain[] = {0, 0, 0, 0, 0, 0, 0, 0};
  /* The second number is the kind of the value, and 9 is not a known one. */
  static const int64_t unknown_value[] = {0, 9, 0, 0};
  /* The third number is the parent count. The cast comes before the shift because shifting a plain
     int by 40 bits is undefined. */
  static const int64_t too_many_parents[] = {0, 0, (int64_t)1 << 40, 0};
  /* Kind 2 asks for a real, while the loop passes an empty stream of reals. */
  static const int64_t a_real_missing[] = {0, 2, 0, 0};
  /* Each row changes one thing about a batch that would otherwise be valid. A length of 5 ends the
     texts after the fourth, before the role. sizeof one - 2 drops just the final NUL, which leaves
     six whole texts out of seven. */
  static const struct {
    const char* why;
    int count;
    const char* texts;
    size_t texts_length;
    const int64_t* numbers;
    size_t numbers_count;
    int code;
  } cases[] = {
      {"texts end early", 1, one, 5, plain, 4, 21},
      {"the last text has no NUL", 1, one, sizeof one - 2, plain, 4, 21},
      {"numbers left over", 1, one, sizeof one - 1, plain, 5, 21},
      {"numbers end early", 1, one, sizeof one - 1, plain, 3, 21},
      {"an unknown value kind", 1, one, sizeof one - 1, unknown_value, 4, 21},
      {"an impossible parent count", 1, one, sizeof one - 1, too_many_parents, 4, 21},
      {"a real missing", 1, one, sizeof one - 1, a_real_missing, 4, 21},
      {"a negative count", -1, one, sizeof one - 1, plain, 4, 21},
      {"an unknown role after a good entity", 2, chair, sizeof chair - 1, plain, 8, 37},
  };
  size_t i;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    /* Set anew for each case, so that a 0 comes from this call and not from the one before. */
    int added = -1;
    int code = insert_packed(&connection, cases[i].count, cases[i].texts, cases[i].texts_length,
                             cases[i].numbers, cases[i].numbers_count, NULL, 0, &added);
    /* Printed ahead of the checks, because they compare bare numbers and all the cases share the
       same lines. */
    if (code != cases[i].code || added != 0) {
      fprintf(stderr, "%s: code %d, added %d\n", cases[i].why, code, added);
    }
    CT_CHECK_INT(code, cases[i].code);
    CT_CHECK_INT(added, 0);
  }
  /* This relies on the CHAIR case being the last in the table: a failing case added after it would
     replace the text. */
  CT_CHECK(strstr(tarnwick_get_last_error_text(), "unknown role name 'CHAIR'") != NULL);
  {
    int added = -1;
    /* The batch itself is valid here, so the 21 can only come from the missing transaction. */
    CT_CHECK_INT(tarnwick_transaction_transaction_insert_packed(NULL, 1, one, sizeof one - 1, plain,
                                                                4, NULL, 0, &added),
                 21);
  }
  tarnwick_connection_delete_connection(&connection);
}

/* The tests leave their entities on the server, so each uses a kind name of its own: BulkKind,
   PackedKind and ColKind. A new test needs its own as well, or the exact rows and counts would
   change. */
CT_TESTS(CT_TEST(a_batch_goes_in_with_one_call_and_comes_back_whole),
         CT_TEST(a_packed_batch_goes_in_with_every_kind_of_field),
         CT_TEST(a_malformed_packed_batch_adds_nothing),
         CT_TEST(a_refused_batch_adds_nothing_and_says_why),
         CT_TEST(results_of_retrievals_keep_released_slots),
         CT_TEST(a_table_crosses_as_typed_columns))
