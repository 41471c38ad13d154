/* Building and reading entities, properties, parents, values and data types
 * through the C interface, and the string convention of its getters. */
#define _XOPEN_SOURCE 700

#include <ctarnwick.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "harness.h"

/* One text variable passes through all the getters. It has to start as NULL because each getter
   frees what it finds there, and a single free at the end releases the last copy. */
static void new_entity_has_empty_texts_and_no_role(void) {
  tarnwick_entity_entity entity;
  char* text = NULL;
  CT_CHECK_INT(tarnwick_entity_create_entity(&entity), 0);
  CT_CHECK(entity.deletable);
  CT_CHECK_INT(tarnwick_entity_entity_get_id(&entity, &text), 0);
  /* An empty text is an allocated empty string and not NULL, so callers can read it without a
     check and must free it. */
  CT_CHECK(text != NULL);
  CT_CHECK_STR(text, "");
  CT_CHECK_INT(tarnwick_entity_entity_get_name(&entity, &text), 0);
  CT_CHECK_STR(text, "");
  CT_CHECK_INT(tarnwick_entity_entity_get_version_id(&entity, &text), 0);
  CT_CHECK_STR(text, "");
  CT_CHECK_INT(tarnwick_entity_entity_get_local_path(&entity, &text), 0);
  CT_CHECK_STR(text, "");
  CT_CHECK_INT(tarnwick_entity_entity_get_role(&entity, &text), 0);
  CT_CHECK_STR(text, "UNSPECIFIED");
  free(text);
  CT_CHECK_INT(tarnwick_entity_delete_entity(&entity), 0);
  CT_CHECK(entity.wrapped_object == NULL);
  /* The first deletion cleared the handle, and deleting a cleared handle succeeds without doing
     anything, so a repeated deletion is allowed. */
  CT_CHECK_INT(tarnwick_entity_delete_entity(&entity), 0);
}

/* Follows one text variable through two getter calls to show who owns the copy: the caller holds
   it, but the next getter call with the same variable releases it. */
static void getter_frees_the_previous_copy(void) {
  tarnwick_entity_entity entity;
  char* text = NULL;
  char* first;
  long mark;
  tarnwick_entity_create_entity(&entity);
  CT_CHECK_INT(tarnwick_entity_entity_set_name(&entity, "first"), 0);
  CT_CHECK_INT(tarnwick_entity_entity_get_name(&entity, &text), 0);
  /* This second pointer to the copy is valid only until the next getter call on the text variable,
     so it is checked at once and not used afterwards. */
  first = text;
  CT_CHECK_STR(first, "first");
  CT_CHECK_INT(tarnwick_entity_entity_set_name(&entity, "second name"), 0);
  /* Set after the name is changed, so the entry looked for below must come from the second getter
     call and not from the first. */
  mark = ct_log_mark();
  /* The second call frees "first" (AddressSanitizer reports a leak if it
   * does not, and a double free below if it frees the new copy). */
  CT_CHECK_INT(tarnwick_entity_entity_get_name(&entity, &text), 0);
  CT_CHECK_STR(text, "second name");
  CT_CHECK_LOG(mark, CT_ENTER("int tarnwick_entity_entity_get_name(tarnwick_entity_entity "
                              "*entity, char **out)"));
  /* The copy does not follow later changes. */
  CT_CHECK_INT(tarnwick_entity_entity_set_name(&entity, "third"), 0);
  CT_CHECK_STR(text, "second name");
  free(text);
  tarnwick_entity_delete_entity(&entity);
}

static void entity_setters_and_getters(void) {
  /* Each row pairs a setter with its getter and a text that must come back unchanged. The last row
     sets the name a second time, to the empty string, which shows that an existing text can be
     cleared. */
  static const struct {
    int (*set)(tarnwick_entity_entity*, const char*);
    int (*get)(tarnwick_entity_entity*, char**);
    /* The description contains the two UTF-8 bytes of one letter and quotation marks. The space
       after the hexadecimal escapes matters, since a hexadecimal digit there would be read as part
       of the escape. */
    const char* text;
  } fields[] = {
      {tarnwick_entity_entity_set_name, tarnwick_entity_entity_get_name, "Experiment"},
      {tarnwick_entity_entity_set_description, tarnwick_entity_entity_get_description,
       "A description with \xc3\xbc and \"quotes\""},
      {tarnwick_entity_entity_set_unit, tarnwick_entity_entity_get_unit, "m/s"},
      {tarnwick_entity_entity_set_name, tarnwick_entity_entity_get_name, ""},
  };
  tarnwick_entity_entity entity;
  char* text = NULL;
  size_t i;
  tarnwick_entity_create_entity(&entity);
  for (i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
    CT_CHECK_INT(fields[i].set(&entity, fields[i].text), 0);
    CT_CHECK_INT(fields[i].get(&entity, &text), 0);
    CT_CHECK_STR(text, fields[i].text);
  }
  /* The file path is accepted although the entity has no role, whereas the local path is refused
     unless the role is FILE. */
  CT_CHECK_INT(tarnwick_entity_entity_set_file_path(&entity, "/data/file.txt"), 0);
  free(text);
  tarnwick_entity_delete_entity(&entity);
}

static void role_names_are_exact(void) {
  /* UNSPECIFIED is a name that can be set like the others, not merely what a new entity reports. */
  static const char* const roles[] = {"RECORD_TYPE", "RECORD", "PROPERTY", "FILE", "UNSPECIFIED"};
  tarnwick_entity_entity entity;
  char* text = NULL;
  size_t i;
  long mark;
  tarnwick_entity_create_entity(&entity);
  for (i = 0; i < sizeof roles / sizeof roles[0]; ++i) {
    CT_CHECK_INT(tarnwick_entity_entity_set_role(&entity, roles[i]), 0);
    CT_CHECK_INT(tarnwick_entity_entity_get_role(&entity, &text), 0);
    CT_CHECK_STR(text, roles[i]);
  }
  /* The loop ends with UNSPECIFIED, which is also the initial role. Setting RECORD first makes it
     visible if a refused name were to reset the role instead of leaving it. */
  CT_CHECK_INT(tarnwick_entity_entity_set_role(&entity, "RECORD"), 0);
  mark = ct_log_mark();
  CT_CHECK_INT(tarnwick_entity_entity_set_role(&entity, "record"), 37);
  CT_CHECK_LOG(mark, CT_FATAL("Could not find enum value for string 'record'."));
  /* The empty string is an unknown name as well; it does not stand for UNSPECIFIED. */
  CT_CHECK_INT(tarnwick_entity_entity_set_role(&entity, ""), 37);
  CT_CHECK_INT(tarnwick_entity_entity_get_role(&entity, &text), 0);
  CT_CHECK_STR(text, "RECORD");
  free(text);
  tarnwick_entity_delete_entity(&entity);
}

static void local_path_only_for_existing_files(void) {
  tarnwick_entity_entity entity;
  char* text = NULL;
  const char* file = ct_path("upload.txt");
  char file_path[1024];
  /* Copied into a buffer of its own because ct_path is called again below, so the path does not
     depend on how long the earlier result stays valid. */
  snprintf(file_path, sizeof file_path, "%s", file);
  /* The 7 is the length of "content" without its terminating zero. */
  CT_CHECK(ct_write_file(file_path, "content", 7));
  tarnwick_entity_create_entity(&entity);
  tarnwick_entity_entity_set_role(&entity, "RECORD");
  /* The file exists, so only the role can be the reason for this refusal. With the role FILE the
     same path is accepted further down. */
  CT_CHECK_INT(tarnwick_entity_entity_set_local_path(&entity, file_path), 32);
  tarnwick_entity_entity_set_role(&entity, "FILE");
  /* With the right role the path itself is examined: a missing file gives 34 and a directory gives
     33. */
  CT_CHECK_INT(tarnwick_entity_entity_set_local_path(&entity, ct_path("missing.txt")), 34);
  CT_CHECK_INT(tarnwick_entity_entity_set_local_path(&entity, ct_env("CTARNWICK_TEST_DIR")), 33);
  /* None of the three refused calls may have stored its path, so the local path is still empty. */
  CT_CHECK_INT(tarnwick_entity_entity_get_local_path(&entity, &text), 0);
  CT_CHECK_STR(text, "");
  CT_CHECK_INT(tarnwick_entity_entity_set_local_path(&entity, file_path), 0);
  CT_CHECK_INT(tarnwick_entity_entity_get_local_path(&entity, &text), 0);
  CT_CHECK_STR(text, file_path);
  /* The local path and the file path are separate fields: setting the first has left the second
     empty. */
  CT_CHECK_INT(tarnwick_entity_entity_get_file_path(&entity, &text), 0);
  CT_CHECK_STR(text, "");
  CT_CHECK_INT(tarnwick_entity_entity_set_file_path(&entity, "/data/upload.txt"), 0);
  CT_CHECK_INT(tarnwick_entity_entity_get_file_path(&entity, &text), 0);
  CT_CHECK_STR(text, "/data/upload.txt");
  free(text);
  tarnwick_entity_delete_entity(&entity);
}

static void only_property_entities_take_values_and_data_types(void) {
  tarnwick_entity_entity entity;
  tarnwick_entity_value value, own;
  tarnwick_entity_datatype datatype, own_type;
  bool flag = true;
  int64_t number = 0;
  char* text = NULL;
  tarnwick_entity_create_entity(&entity);
  tarnwick_entity_create_int_value(&value, 5);
  tarnwick_entity_create_atomic_datatype(&datatype, "INTEGER");
  /* The entity has no role yet, so both setters refuse, each with a code of its own: 31 for the
     value and 30 for the data type. */
  CT_CHECK_INT(tarnwick_entity_entity_set_value(&entity, &value), 31);
  CT_CHECK_INT(tarnwick_entity_entity_set_datatype(&entity, &datatype), 30);
  /* Reading works whatever the role is. It yields a borrowed handle to a null value, which also
     shows that the refused value of 5 was not stored. */
  CT_CHECK_INT(tarnwick_entity_entity_get_value(&entity, &own), 0);
  CT_CHECK(!own.deletable);
  CT_CHECK_INT(tarnwick_entity_value_is_null(&own, &flag), 0);
  CT_CHECK(flag);

  /* The role has to be set before the value and the data type, since the setters check it at the
     time of the call. */
  tarnwick_entity_entity_set_role(&entity, "PROPERTY");
  CT_CHECK_INT(tarnwick_entity_entity_set_value(&entity, &value), 0);
  CT_CHECK_INT(tarnwick_entity_entity_set_datatype(&entity, &datatype), 0);
  /* The entity holds copies: the arguments can go. */
  tarnwick_entity_delete_value(&value);
  tarnwick_entity_delete_datatype(&datatype);
  /* The original value is gone by now, so the 5 read through this handle can only come from the
     entity's copy. */
  CT_CHECK_INT(tarnwick_entity_entity_get_value(&entity, &own), 0);
  CT_CHECK_INT(tarnwick_entity_value_get_as_integer(&own, &number), 0);
  CT_CHECK_INT(number, 5);
  CT_CHECK_INT(tarnwick_entity_entity_get_datatype(&entity, &own_type), 0);
  CT_CHECK(!own_type.deletable);
  CT_CHECK_INT(tarnwick_entity_datatype_get_datatype_name(&own_type, &text), 0);
  CT_CHECK_STR(text, "INTEGER");
  /* Deleting a borrowed handle only clears it. */
  CT_CHECK_INT(tarnwick_entity_delete_value(&own), 0);
  CT_CHECK(own.wrapped_object == NULL);
  /* The cleared handle can no longer be used and must be fetched again. Finding the 5 once more
     shows that the deletion did not reach the value inside the entity. */
  CT_CHECK_INT(tarnwick_entity_entity_get_value(&entity, &own), 0);
  CT_CHECK_INT(tarnwick_entity_value_get_as_integer(&own, &number), 0);
  CT_CHECK_INT(number, 5);
  free(text);
  tarnwick_entity_delete_entity(&entity);
}

static void scalar_values(void) {
  tarnwick_entity_value value;
  /* The index stands for the kind throughout this test: 0 null, 1 string, 2 double, 3 integer, 4
     bool, 5 vector. */
  bool flags[6];
  double number = 0;
  int64_t integer = 0;
  bool boolean = false;
  char* text = NULL;
  /* Starts at -1 so that the expected size of 0 must have been written by the call. */
  int size = -1;

  CT_CHECK_INT(tarnwick_entity_create_string_value(&value, "text"), 0);
  tarnwick_entity_value_is_null(&value, &flags[0]);
  tarnwick_entity_value_is_string(&value, &flags[1]);
  tarnwick_entity_value_is_double(&value, &flags[2]);
  tarnwick_entity_value_is_integer(&value, &flags[3]);
  tarnwick_entity_value_is_bool(&value, &flags[4]);
  tarnwick_entity_value_is_vector(&value, &flags[5]);
  /* Exactly one kind may apply to a value, so a string answers no to the other five questions. */
  CT_CHECK(!flags[0] && flags[1] && !flags[2] && !flags[3] && !flags[4] && !flags[5]);
  CT_CHECK_INT(tarnwick_entity_value_get_as_string(&value, &text), 0);
  CT_CHECK_STR(text, "text");
  /* Another kind reads as 0, 0.0, false and the empty list. */
  tarnwick_entity_value_get_as_integer(&value, &integer);
  tarnwick_entity_value_get_as_double(&value, &number);
  tarnwick_entity_value_get_as_bool(&value, &boolean);
  tarnwick_entity_value_get_as_vector_size(&value, &size);
  CT_CHECK(integer == 0 && number == 0.0 && !boolean && size == 0);
  tarnwick_entity_delete_value(&value);

  CT_CHECK_INT(tarnwick_entity_create_string_value(&value, ""), 0);
  tarnwick_entity_value_is_string(&value, &flags[1]);
  tarnwick_entity_value_is_null(&value, &flags[0]);
  /* An empty string is still a string; it must not be turned into the null value. */
  CT_CHECK(flags[1] && !flags[0]);
  tarnwick_entity_delete_value(&value);

  CT_CHECK_INT(tarnwick_entity_create_double_value(&value, 2.5), 0);
  tarnwick_entity_value_is_double(&value, &flags[2]);
  tarnwick_entity_value_get_as_double(&value, &number);
  /* The comparison can be exact because 2.5 has an exact binary representation. */
  CT_CHECK(flags[2] && number == 2.5);
  /* Reading a number as a string does not format it but gives the empty string. The call also
     frees the "text" copy left from the first value. */
  tarnwick_entity_value_get_as_string(&value, &text);
  CT_CHECK_STR(text, "");
  tarnwick_entity_delete_value(&value);

  /* The magnitude is 2^53 + 1, which a double cannot hold. If the number passed through a double
     on its way, it would come back as -9007199254740992. */
  CT_CHECK_INT(tarnwick_entity_create_int_value(&value, INT64_C(-9007199254740993)), 0);
  tarnwick_entity_value_is_integer(&value, &flags[3]);
  tarnwick_entity_value_get_as_integer(&value, &integer);
  CT_CHECK(flags[3] && integer == INT64_C(-9007199254740993));
  tarnwick_entity_delete_value(&value);

  CT_CHECK_INT(tarnwick_entity_create_bool_value(&value, true), 0);
  tarnwick_entity_value_is_bool(&value, &flags[4]);
  tarnwick_entity_value_get_as_bool(&value, &boolean);
  CT_CHECK(flags[4] && boolean);
  tarnwick_entity_delete_value(&value);
  free(text);
}

static void vector_values_of_all_four_kinds(void) {
  /* The last number, 2^40, does not fit into 32 bits, so an element cut down to an int would be
     noticed. */
  static const int64_t integers[] = {-1, 0, INT64_C(1) << 40};
  static const double doubles[] = {0.5, -1.25};
  static const bool booleans[] = {true, false, true};
  /* The empty string in the middle must survive as an element of its own, so that "c" stays at
     index 2. */
  static const char* strings[] = {"a", "", "c"};
  tarnwick_entity_value value, element, untouched;
  bool is_vector = false, flag = false;
  int size = -1, i;
  int64_t integer = 0;
  double number = 0;
  char* text = NULL;

  CT_CHECK_INT(tarnwick_entity_create_int_vector_value(&value, integers, 3), 0);
  tarnwick_entity_value_is_vector(&value, &is_vector);
  tarnwick_entity_value_get_as_vector_size(&value, &size);
  CT_CHECK(is_vector);
  CT_CHECK_INT(size, 3);
  for (i = 0; i < 3; ++i) {
    CT_CHECK_INT(tarnwick_entity_value_get_as_vector_at(&value, &element, i), 0);
    /* Elements are borrowed from the list. They need no deletion, and the handle can be reused in
       each round, but it must not be used once the list is deleted. */
    CT_CHECK(!element.deletable);
    tarnwick_entity_value_is_integer(&element, &flag);
    tarnwick_entity_value_get_as_integer(&element, &integer);
    CT_CHECK(flag);
    CT_CHECK_INT(integer, integers[i]);
  }
  /* An element is no list itself. */
  tarnwick_entity_value_is_vector(&element, &flag);
  CT_CHECK(!flag);
  /* Remembers where the handle points, here to the last element, to show that the refused calls
     below do not change it. */
  untouched = element;
  /* Valid indexes run from 0 to 2, so 3 is the first one past the end. Negative indexes are
     refused with the same code. */
  CT_CHECK_INT(tarnwick_entity_value_get_as_vector_at(&value, &element, 3), 21);
  CT_CHECK_INT(tarnwick_entity_value_get_as_vector_at(&value, &element, -1), 21);
  CT_CHECK(element.wrapped_object == untouched.wrapped_object);
  tarnwick_entity_delete_value(&value);

  CT_CHECK_INT(tarnwick_entity_create_double_vector_value(&value, doubles, 2), 0);
  tarnwick_entity_value_get_as_vector_size(&value, &size);
  CT_CHECK_INT(size, 2);
  tarnwick_entity_value_get_as_vector_at(&value, &element, 1);
  tarnwick_entity_value_get_as_double(&element, &number);
  CT_CHECK(number == -1.25);
  tarnwick_entity_delete_value(&value);

  CT_CHECK_INT(tarnwick_entity_create_bool_vector_value(&value, booleans, 3), 0);
  for (i = 0; i < 3; ++i) {
    tarnwick_entity_value_get_as_vector_at(&value, &element, i);
    /* The variable is reused here and holds the answer to whether the element is a bool, because
       flag receives the element's value. */
    tarnwick_entity_value_is_bool(&element, &is_vector);
    tarnwick_entity_value_get_as_bool(&element, &flag);
    CT_CHECK(is_vector);
    CT_CHECK(flag == booleans[i]);
  }
  tarnwick_entity_delete_value(&value);

  CT_CHECK_INT(tarnwick_entity_create_string_vector_value(&value, strings, 3), 0);
  for (i = 0; i < 3; ++i) {
    tarnwick_entity_value_get_as_vector_at(&value, &element, i);
    /* Each round frees the copy of the round before, so the single free after the loop is enough. */
    tarnwick_entity_value_get_as_string(&element, &text);
    CT_CHECK_STR(text, strings[i]);
  }
  tarnwick_entity_delete_value(&value);
  free(text);
}

/* True when `value` is a list without elements; deletes it. */
static bool is_empty_list(tarnwick_entity_value* value) {
  /* Both variables start with what an empty list must not report, so each call has to write its
     result. The results are kept in them because the value is deleted before they are evaluated. */
  bool is_vector = false;
  int size = -1;
  tarnwick_entity_value_is_vector(value, &is_vector);
  tarnwick_entity_value_get_as_vector_size(value, &size);
  tarnwick_entity_delete_value(value);
  return is_vector && size == 0;
}

static void empty_vectors_are_lists_without_elements(void) {
  /* The element starts as a cleared handle, so a refused access can be recognized by the pointer
     still being NULL. */
  tarnwick_entity_value value, element = {NULL, false};
  bool is_vector = false, is_null = true;
  int size = -1;
  /* With a length of 0 there is nothing to read, so NULL is accepted as the array. */
  CT_CHECK_INT(tarnwick_entity_create_int_vector_value(&value, NULL, 0), 0);
  tarnwick_entity_value_is_vector(&value, &is_vector);
  tarnwick_entity_value_is_null(&value, &is_null);
  tarnwick_entity_value_get_as_vector_size(&value, &size);
  /* A list without elements is different from having no value: it is a vector and not null. */
  CT_CHECK(is_vector && !is_null);
  CT_CHECK_INT(size, 0);
  CT_CHECK_INT(tarnwick_entity_value_get_as_vector_at(&value, &element, 0), 21);
  CT_CHECK(element.wrapped_object == NULL);
  tarnwick_entity_delete_value(&value);
  {
    /* These arrays do hold an element, but the length passed is 0. The size of 0 shows that the
       length argument alone decides. */
    const double doubles[1] = {1.0};
    const bool booleans[1] = {true};
    const char* strings[1] = {"x"};
    CT_CHECK_INT(tarnwick_entity_create_double_vector_value(&value, doubles, 0), 0);
    tarnwick_entity_value_get_as_vector_size(&value, &size);
    CT_CHECK_INT(size, 0);
    tarnwick_entity_delete_value(&value);
    CT_CHECK_INT(tarnwick_entity_create_bool_vector_value(&value, booleans, 0), 0);
    tarnwick_entity_value_is_vector(&value, &is_vector);
    CT_CHECK(is_vector);
    tarnwick_entity_delete_value(&value);
    CT_CHECK_INT(tarnwick_entity_create_string_vector_value(&value, strings, 0), 0);
    tarnwick_entity_value_get_as_vector_size(&value, &size);
    CT_CHECK_INT(size, 0);
    tarnwick_entity_delete_value(&value);

    /* A length below 0 counts as 0; the array is not read. */
    CT_CHECK_INT(tarnwick_entity_create_int_vector_value(&value, NULL, -1), 0);
    CT_CHECK(is_empty_list(&value));
    CT_CHECK_INT(tarnwick_entity_create_double_vector_value(&value, doubles, -2), 0);
    CT_CHECK(is_empty_list(&value));
    CT_CHECK_INT(tarnwick_entity_create_bool_vector_value(&value, booleans, -3), 0);
    CT_CHECK(is_empty_list(&value));
    /* Converted to an unsigned size, a negative length would become huge and lead far beyond the
       one-element array, so it has to be treated as 0 before any such conversion. */
    CT_CHECK_INT(tarnwick_entity_create_string_vector_value(&value, strings, -1000), 0);
    CT_CHECK(is_empty_list(&value));
  }
}

static void data_types_and_their_names(void) {
  /* Reference types take any text as their name, while atomic types accept only known names, as
     the refused calls after the loop show. */
  static const struct {
    int (*create)(tarnwick_entity_datatype*, const char*);
    const char* name;
    /* Used as an index into the predicates array, so the numbers must follow its order. No row has
       0, because the undefined type has no creating function here and is checked with a new
       property below. */
    int predicate; /* which of the five is true */
  } rows[] = {
      {tarnwick_entity_create_atomic_datatype, "TEXT", 1},
      {tarnwick_entity_create_atomic_datatype, "DATETIME", 1},
      {tarnwick_entity_create_reference_datatype, "Person", 2},
      {tarnwick_entity_create_atomic_list_datatype, "INTEGER", 3},
      {tarnwick_entity_create_reference_list_datatype, "Person", 4},
      {tarnwick_entity_create_reference_datatype, "any text, also lower case", 2},
  };
  int (*const predicates[5])(tarnwick_entity_datatype*, bool*) = {
      tarnwick_entity_datatype_is_undefined, tarnwick_entity_datatype_is_atomic,
      tarnwick_entity_datatype_is_reference, tarnwick_entity_datatype_is_list_of_atomic,
      tarnwick_entity_datatype_is_list_of_reference};
  tarnwick_entity_datatype datatype, untouched = {NULL, false};
  tarnwick_entity_property property;
  char* text = NULL;
  size_t i;
  int p;
  bool flag;
  for (i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    CT_CHECK_INT(rows[i].create(&datatype, rows[i].name), 0);
    CT_CHECK(datatype.deletable);
    for (p = 0; p < 5; ++p) {
      CT_CHECK_INT(predicates[p](&datatype, &flag), 0);
      /* The flag is compared as 0 or 1. For the reference list, whose predicate is 4, the expected
         results for p from 0 to 4 are 0, 0, 0, 0, 1. */
      CT_CHECK_INT(flag, p == rows[i].predicate);
    }
    CT_CHECK_INT(tarnwick_entity_datatype_get_datatype_name(&datatype, &text), 0);
    CT_CHECK_STR(text, rows[i].name);
    /* The handle is overwritten by the next round's creation, so the owned data type must be
       deleted before that. */
    tarnwick_entity_delete_datatype(&datatype);
  }
  /* Names of atomic types are case-sensitive. For a list, the name is that of the element type
     alone, so INTEGER is accepted above but the list notation is refused. */
  CT_CHECK_INT(tarnwick_entity_create_atomic_datatype(&untouched, "Integer"), 37);
  CT_CHECK_INT(tarnwick_entity_create_atomic_list_datatype(&untouched, "LIST<INTEGER>"), 37);
  /* A failed creation leaves the handle as it was, so there is nothing to delete. */
  CT_CHECK(untouched.wrapped_object == NULL && !untouched.deletable);

  /* A new property's data type is undefined and has the empty name. */
  tarnwick_entity_create_property(&property);
  /* The handle is borrowed from the property, so flag and name are read before the property is
     deleted. */
  CT_CHECK_INT(tarnwick_entity_property_get_datatype(&property, &datatype), 0);
  CT_CHECK(!datatype.deletable);
  tarnwick_entity_datatype_is_undefined(&datatype, &flag);
  CT_CHECK(flag);
  tarnwick_entity_datatype_get_datatype_name(&datatype, &text);
  CT_CHECK_STR(text, "");
  tarnwick_entity_delete_property(&property);
  free(text);
}

static void properties_are_copied_into_entities(void) {
  tarnwick_entity_entity entity;
  tarnwick_entity_property property, own, untouched;
  tarnwick_entity_value value, own_value;
  tarnwick_entity_datatype datatype;
  char* text = NULL;
  int size = -1;
  double number = 0;
  long mark;

  tarnwick_entity_create_entity(&entity);
  CT_CHECK_INT(tarnwick_entity_create_property(&property), 0);
  CT_CHECK_INT(tarnwick_entity_property_set_id(&property, "101"), 0);
  CT_CHECK_INT(tarnwick_entity_property_set_name(&property, "temperature"), 0);
  CT_CHECK_INT(tarnwick_entity_property_set_unit(&property, "K"), 0);
  CT_CHECK_INT(tarnwick_entity_property_set_importance(&property, "OBLIGATORY"), 0);
  /* The refused name must not disturb the importance set before; the OBLIGATORY read from the
     entity's copy further down confirms it. */
  CT_CHECK_INT(tarnwick_entity_property_set_importance(&property, "obligatory"), 37);
  tarnwick_entity_create_double_value(&value, 273.15);
  tarnwick_entity_create_atomic_datatype(&datatype, "DOUBLE");
  CT_CHECK_INT(tarnwick_entity_property_set_value(&property, &value), 0);
  CT_CHECK_INT(tarnwick_entity_property_set_datatype(&property, &datatype), 0);
  tarnwick_entity_delete_value(&value);
  tarnwick_entity_delete_datatype(&datatype);

  /* Appending copies the property as it is now, so everything that should reach the entity has to
     be set before this call. */
  CT_CHECK_INT(tarnwick_entity_entity_append_property(&entity, &property), 0);
  /* The entity has its own copy: deleting the property leaves it intact. */
  tarnwick_entity_delete_property(&property);
  CT_CHECK_INT(tarnwick_entity_entity_get_properties_size(&entity, &size), 0);
  CT_CHECK_INT(size, 1);
  /* The handle comes before the index here, and indexes start at 0. */
  CT_CHECK_INT(tarnwick_entity_entity_get_property(&entity, &own, 0), 0);
  CT_CHECK(!own.deletable);
  tarnwick_entity_property_get_id(&own, &text);
  CT_CHECK_STR(text, "101");
  tarnwick_entity_property_get_name(&own, &text);
  CT_CHECK_STR(text, "temperature");
  tarnwick_entity_property_get_unit(&own, &text);
  CT_CHECK_STR(text, "K");
  tarnwick_entity_property_get_description(&own, &text);
  CT_CHECK_STR(text, "");
  tarnwick_entity_property_get_importance(&own, &text);
  CT_CHECK_STR(text, "OBLIGATORY");
  CT_CHECK_INT(tarnwick_entity_property_get_value(&own, &own_value), 0);
  CT_CHECK(!own_value.deletable);
  tarnwick_entity_value_get_as_double(&own_value, &number);
  /* 273.15 has no exact binary form, but both sides stem from the same literal and the value is
     only copied, so an exact comparison holds. */
  CT_CHECK(number == 273.15);
  /* The variable held an owned data type before, which was deleted above. Now it is a borrowed
     handle and is not deleted again. */
  tarnwick_entity_property_get_datatype(&own, &datatype);
  tarnwick_entity_datatype_get_datatype_name(&datatype, &text);
  CT_CHECK_STR(text, "DOUBLE");

  /* A borrowed property is a live view of the entity's copy. */
  CT_CHECK_INT(tarnwick_entity_property_set_name(&own, "renamed"), 0);
  /* Fetched anew, so that the changed name is read from the entity and not just through the handle
     used for the change. */
  CT_CHECK_INT(tarnwick_entity_entity_get_property(&entity, &own, 0), 0);
  tarnwick_entity_property_get_name(&own, &text);
  CT_CHECK_STR(text, "renamed");

  untouched = own;
  mark = ct_log_mark();
  /* With one property the only valid index is 0, so 1 is just past the end. The fatal log entry
     names the size of the container, and the handle keeps its old target. */
  CT_CHECK_INT(tarnwick_entity_entity_get_property(&entity, &own, 1), 21);
  CT_CHECK_LOG(mark, CT_FATAL("Container has size 1"));
  CT_CHECK(own.wrapped_object == untouched.wrapped_object);
  CT_CHECK_INT(tarnwick_entity_entity_remove_property(&entity, 1), 21);
  CT_CHECK_INT(tarnwick_entity_entity_remove_property(&entity, -1), 21);
  /* From here on the borrowed handle is not used any more, since the property it refers to has
     been taken out of the entity. */
  CT_CHECK_INT(tarnwick_entity_entity_remove_property(&entity, 0), 0);
  tarnwick_entity_entity_get_properties_size(&entity, &size);
  CT_CHECK_INT(size, 0);
  free(text);
  tarnwick_entity_delete_entity(&entity);
}

static void parents_are_copied_into_entities(void) {
  tarnwick_entity_entity entity;
  tarnwick_entity_parent parent, own;
  char* text = NULL;
  int size = -1;
  tarnwick_entity_create_entity(&entity);
  /* The same parent object is appended twice with a changed name in between. The entity then holds
     "A" and "B" as separate entries, although both have the id "7": entries are not merged by id. */
  CT_CHECK_INT(tarnwick_entity_create_parent(&parent), 0);
  CT_CHECK_INT(tarnwick_entity_parent_set_id(&parent, "7"), 0);
  CT_CHECK_INT(tarnwick_entity_parent_set_name(&parent, "A"), 0);
  CT_CHECK_INT(tarnwick_entity_entity_append_parent(&entity, &parent), 0);
  CT_CHECK_INT(tarnwick_entity_parent_set_name(&parent, "B"), 0);
  CT_CHECK_INT(tarnwick_entity_entity_append_parent(&entity, &parent), 0);
  CT_CHECK_INT(tarnwick_entity_delete_parent(&parent), 0);
  CT_CHECK_INT(tarnwick_entity_entity_get_parents_size(&entity, &size), 0);
  CT_CHECK_INT(size, 2);
  CT_CHECK_INT(tarnwick_entity_entity_get_parent(&entity, &own, 0), 0);
  tarnwick_entity_parent_get_name(&own, &text);
  CT_CHECK_STR(text, "A");
  tarnwick_entity_parent_get_id(&own, &text);
  CT_CHECK_STR(text, "7");
  tarnwick_entity_parent_get_description(&own, &text);
  CT_CHECK_STR(text, "");
  /* Removing an entry moves the following ones up: "B" was at index 1 and is found at index 0
     afterwards. */
  CT_CHECK_INT(tarnwick_entity_entity_remove_parent(&entity, 0), 0);
  CT_CHECK_INT(tarnwick_entity_entity_get_parent(&entity, &own, 0), 0);
  tarnwick_entity_parent_get_name(&own, &text);
  CT_CHECK_STR(text, "B");
  /* Index 1 was valid before the removal but is now past the end of the remaining single entry. */
  CT_CHECK_INT(tarnwick_entity_entity_get_parent(&entity, &own, 1), 21);
  CT_CHECK_INT(tarnwick_entity_entity_remove_parent(&entity, 5), 21);
  /* Read again to show that the refused removal at index 5 took nothing away. */
  tarnwick_entity_entity_get_parents_size(&entity, &size);
  CT_CHECK_INT(size, 1);
  free(text);
  tarnwick_entity_delete_entity(&entity);
}

static void new_entity_has_no_messages(void) {
  tarnwick_entity_entity entity;
  tarnwick_entity_message message = {NULL, false};
  /* This array and the next one are used with the same index, so their order must agree: errors,
     warnings, infos. */
  int (*const sizes[3])(tarnwick_entity_entity*, int*) = {tarnwick_entity_entity_get_errors_size,
                                                          tarnwick_entity_entity_get_warnings_size,
                                                          tarnwick_entity_entity_get_infos_size};
  int (*const getters[3])(tarnwick_entity_entity*, tarnwick_entity_message*, int) = {
      tarnwick_entity_entity_get_error, tarnwick_entity_entity_get_warning,
      tarnwick_entity_entity_get_info};
  int i, size;
  tarnwick_entity_create_entity(&entity);
  for (i = 0; i < 3; ++i) {
    /* Reset in each round, so that the 0 from the previous kind cannot pass for the result of this
       one. */
    size = -1;
    CT_CHECK_INT(sizes[i](&entity, &size), 0);
    CT_CHECK_INT(size, 0);
    /* In an empty list even index 0 is out of range. The call must leave the shared message handle
       cleared, which the next rounds rely on as well. */
    CT_CHECK_INT(getters[i](&entity, &message, 0), 21);
    CT_CHECK(message.wrapped_object == NULL);
  }
  tarnwick_entity_delete_entity(&entity);
}

/* This list is the only place that refers to the static test functions, so a test left out here
   would be compiled but not reached. */
CT_TESTS(CT_TEST(new_entity_has_empty_texts_and_no_role), CT_TEST(getter_frees_the_previous_copy),
         CT_TEST(entity_setters_and_getters), CT_TEST(role_names_are_exact),
         CT_TEST(local_path_only_for_existing_files),
         CT_TEST(only_property_entities_take_values_and_data_types), CT_TEST(scalar_values),
         CT_TEST(vector_values_of_all_four_kinds),
         CT_TEST(empty_vectors_are_lists_without_elements), CT_TEST(data_types_and_their_names),
         CT_TEST(properties_are_copied_into_entities), CT_TEST(parents_are_copied_into_entities),
         CT_TEST(new_entity_has_no_messages))
