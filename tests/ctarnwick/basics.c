/* Constants, status texts, environment lookup, credentials and connection
 * configurations: what a C program can do before it talks to a server. */
#define _XOPEN_SOURCE 700

#include <ctarnwick.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "harness.h"

/* Exercises the calls of the C interface that need no running server and compares their results
   with fixed values. Handles are small structs with wrapped_object and deletable: a create call
   fills them and the matching delete call clears them, a cycle that the credential and
   configuration tests walk through. Tests that look at the log take a mark first and search from
   there. The tests share no variables of their own, but the environment, the written files and the
   log outlive a single test. */
static void constants_give_library_and_server_versions(void) {
  CT_CHECK_INT(tarnwick_constants_LIBTARNWICK_VERSION_MAJOR(), 0);
  CT_CHECK_INT(tarnwick_constants_LIBTARNWICK_VERSION_MINOR(), 3);
  CT_CHECK_INT(tarnwick_constants_LIBTARNWICK_VERSION_PATCH(), 0);
  CT_CHECK_INT(tarnwick_constants_COMPATIBLE_SERVER_VERSION_MAJOR(), 0);
  CT_CHECK_INT(tarnwick_constants_COMPATIBLE_SERVER_VERSION_MINOR(), 9);
  CT_CHECK_INT(tarnwick_constants_COMPATIBLE_SERVER_VERSION_PATCH(), 0);
  CT_CHECK_STR(tarnwick_constants_COMPATIBLE_SERVER_VERSION_PRE_RELEASE(), "");
  CT_CHECK_INT(tarnwick_status_code_OTHER_CLIENT_ERROR(), 9999);
}

/* Looks up ten codes and compares each text character by character, so rewording a description in
   the library means changing its row here too. Codes 17 and -5 show that a code without a text of
   its own still gives a printable string and not NULL. */
static void status_descriptions_are_static_texts(void) {
  static const struct {
    int code;
    const char* text;
  } rows[] = {
      {0, "The action was successful"},
      {-3,
       "The transaction has a transaction_type yet and clients may add matching "
       "sub-transaction or execute it right-away."},
      {14,
       "The attempt to execute this transaction was not successful because the connection "
       "to the server could not be established."},
      {21, "An error occured. Please review the logs for more information."},
      {37, "The role, importance, or datatype you specified does not exist."},
      {9999,
       "This is code is reserved to errors raised by other clients wrapping the C++ client "
       "(or its Extern C interface).  This should never occur when working with the C++ "
       "code itself."},
      {17, "MISSING DESCRIPTION"},
      {30, "Only properties can have a data type; this entity's role is not PROPERTY."},
      {31, "Only properties can have a value; this entity's role is not PROPERTY."},
      {-5, "MISSING DESCRIPTION"},
  };
  size_t i;
  for (i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    CT_CHECK_STR(tarnwick_get_status_description(rows[i].code), rows[i].text);
  }
  /* The same storage on every call: the caller never frees it. */
  CT_CHECK(tarnwick_get_status_description(21) == tarnwick_get_status_description(21));
}

/* Tells apart a variable that is missing, one that is set to nothing and one with a value. Only
   the missing one, or a null name, leads to the fallback. */
static void env_fallback_counts_empty_values_as_set(void) {
  static const char fallback[] = "fallback";
  /* Removed first, since the variable could have been inherited from the shell that started the
     test. */
  unsetenv("CTARNWICK_TEST_UNSET");
  setenv("CTARNWICK_TEST_EMPTY", "", 1);
  setenv("CTARNWICK_TEST_SET", "value", 1);
  /* Compares addresses, not characters: the caller gets its own fallback pointer back, not a copy.
     A null fallback is therefore handed back as NULL. */
  CT_CHECK(tarnwick_utility_get_env_fallback("CTARNWICK_TEST_UNSET", fallback) == fallback);
  CT_CHECK(tarnwick_utility_get_env_fallback("CTARNWICK_TEST_UNSET", NULL) == NULL);
  CT_CHECK_STR(tarnwick_utility_get_env_fallback("CTARNWICK_TEST_EMPTY", fallback), "");
  CT_CHECK_STR(tarnwick_utility_get_env_fallback("CTARNWICK_TEST_SET", fallback), "value");
  CT_CHECK(tarnwick_utility_get_env_fallback(NULL, fallback) == fallback);
}

static void authenticator_create_and_delete(void) {
  tarnwick_authentication_authenticator authenticator = {NULL, false};
  /* Taken before the create call, so that the searches below cover what that call writes. */
  long mark = ct_log_mark();
  CT_CHECK_INT(
      tarnwick_authentication_create_plain_password_authenticator(&authenticator, "user", "secret"),
      0);
  CT_CHECK(authenticator.wrapped_object != NULL);
  CT_CHECK(authenticator.deletable);
  /* The expected prototype has a space after the opening parenthesis, which belongs to the text
     searched for. It names the parameters username and password, so the sample password has to be
     a word that is not in it, or the next search would find the prototype. */
  CT_CHECK_LOG(mark, CT_ENTER("int tarnwick_authentication_create_plain_password_authenticator( "
                              "tarnwick_authentication_authenticator *out, const char *username, "
                              "const char *password)"));
  /* The password never reaches the log. */
  CT_CHECK(!ct_log_has(mark, "secret"));
  /* Deletion empties both fields of the caller's struct, and that is what makes the second
     deletion below return 0 as well. */
  CT_CHECK_INT(tarnwick_authentication_delete_authenticator(&authenticator), 0);
  CT_CHECK(authenticator.wrapped_object == NULL);
  CT_CHECK(!authenticator.deletable);
  /* A cleared handle: nothing to do. */
  CT_CHECK_INT(tarnwick_authentication_delete_authenticator(&authenticator), 0);
}

/* Covers a file that exists and one that doesn't. The missing file is reported by the create call
   itself, not later when a connection would need the certificates. */
static void certificate_provider_reads_the_file_at_once(void) {
  static const char pem[] = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  tarnwick_connection_certificate_provider provider = {NULL, false};
  /* Starts with a non-null address as a marker. If the failing call wrote anything to the struct,
     even NULL, the comparison after it would notice; a struct that started as NULL could not show
     that. */
  tarnwick_connection_certificate_provider untouched = {(void*)&provider, false};
  const char* path = ct_path("trusted.pem");
  char missing[1024];
  long mark;

  /* The length leaves out the terminating null of the array, so that the file holds only the text. */
  CT_CHECK(ct_write_file(path, pem, sizeof pem - 1));
  CT_CHECK_INT(tarnwick_connection_create_pem_file_certificate_provider(&provider, path), 0);
  CT_CHECK(provider.wrapped_object != NULL);
  CT_CHECK(provider.deletable);
  CT_CHECK_INT(tarnwick_connection_delete_certificate_provider(&provider), 0);
  CT_CHECK(provider.wrapped_object == NULL);

  /* Copied to a local buffer, so that the create call and the log search at the end use the same
     text. */
  snprintf(missing, sizeof missing, "%s", ct_path("missing.pem"));
  mark = ct_log_mark();
  CT_CHECK_INT(tarnwick_connection_create_pem_file_certificate_provider(&untouched, missing), 21);
  CT_CHECK(untouched.wrapped_object == (void*)&provider);
  CT_CHECK(!untouched.deletable);
  CT_CHECK_LOG(mark, CT_FATAL("File not found: "));
  CT_CHECK_LOG(mark, missing);
}

/* Builds one plain configuration and four TLS ones, covering each combination of authenticator and
   provider: both, only the first, only the second, neither. The credentials are deleted before the
   configurations are used, so a configuration that merely pointed at them would break in the loop. */
static void configurations_outlive_their_credentials(void) {
  static const char pem[] = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  /* Declared without initial values: the create calls below fill these handles before anything
     reads them. */
  tarnwick_authentication_authenticator authenticator;
  tarnwick_connection_certificate_provider provider;
  tarnwick_connection_connection_configuration configurations[5];
  tarnwick_connection_connection connection;
  const char* path = ct_path("roots.pem");
  size_t i;

  CT_CHECK(ct_write_file(path, pem, sizeof pem - 1));
  CT_CHECK_INT(tarnwick_connection_create_insecure_connection_configuration(&configurations[0],
                                                                            "localhost", 8080),
               0);
  CT_CHECK_INT(
      tarnwick_authentication_create_plain_password_authenticator(&authenticator, "u", "p"), 0);
  CT_CHECK_INT(tarnwick_connection_create_pem_file_certificate_provider(&provider, path), 0);
  CT_CHECK_INT(tarnwick_connection_create_tls_connection_configuration(
                   &configurations[1], "localhost", 8443, &authenticator, &provider),
               0);
  CT_CHECK_INT(tarnwick_connection_create_tls_connection_configuration(
                   &configurations[2], "localhost", 8443, &authenticator, NULL),
               0);
  CT_CHECK_INT(tarnwick_connection_create_tls_connection_configuration(
                   &configurations[3], "localhost", 8443, NULL, &provider),
               0);
  /* Neither: default trust roots, no credentials. */
  CT_CHECK_INT(tarnwick_connection_create_tls_connection_configuration(
                   &configurations[4], "localhost", 8443, NULL, NULL),
               0);
  /* The configurations keep neither the authenticator nor the provider. */
  CT_CHECK_INT(tarnwick_authentication_delete_authenticator(&authenticator), 0);
  CT_CHECK_INT(tarnwick_connection_delete_certificate_provider(&provider), 0);

  /* The bound has to match the size of the configurations array and the number of create calls
     above; a further configuration needs all three changed. */
  for (i = 0; i < 5; ++i) {
    CT_CHECK(configurations[i].wrapped_object != NULL);
    CT_CHECK(configurations[i].deletable);
    /* A connection is made without a call to the server, and does not keep
     * its configuration either. */
    CT_CHECK_INT(tarnwick_connection_create_connection(&connection, &configurations[i]), 0);
    /* Deleted while the connection made from it still exists, which is the order under test. */
    CT_CHECK_INT(tarnwick_connection_delete_connection_configuration(&configurations[i]), 0);
    CT_CHECK(configurations[i].wrapped_object == NULL);
    CT_CHECK_INT(tarnwick_connection_delete_connection(&connection), 0);
    /* The second deletion finds the handle already cleared and still gives 0. The next round then
       fills the same variable again. */
    CT_CHECK_INT(tarnwick_connection_delete_connection(&connection), 0);
  }
}

/* Uses a handle that was never filled, so the entry line must be written even when there is
   nothing to delete. Unlike the authenticator's prototype, this one has no space after the
   parenthesis. */
static void delete_traces_its_prototype(void) {
  tarnwick_connection_connection cleared = {NULL, false};
  long mark = ct_log_mark();
  CT_CHECK_INT(tarnwick_connection_delete_connection(&cleared), 0);
  CT_CHECK_LOG(mark, CT_ENTER("int tarnwick_connection_delete_connection("
                              "tarnwick_connection_connection *connection)"));
}

/* The results are thrown away because only the log matters here. HOME may be unset without harm,
   as the null fallback is then simply returned and ignored. */
static void constant_functions_write_nothing(void) {
  long mark = ct_log_mark();
  (void)tarnwick_constants_LIBTARNWICK_VERSION_MAJOR();
  (void)tarnwick_status_code_OTHER_CLIENT_ERROR();
  (void)tarnwick_get_status_description(0);
  (void)tarnwick_utility_get_env_fallback("HOME", NULL);
  CT_CHECK(!ct_log_has(mark, "ctarnwick"));
}

/* The test functions are static, so this list is the only place that refers to them: a new test
   must be entered here as well. */
CT_TESTS(CT_TEST(constants_give_library_and_server_versions),
         CT_TEST(status_descriptions_are_static_texts),
         CT_TEST(env_fallback_counts_empty_values_as_set), CT_TEST(authenticator_create_and_delete),
         CT_TEST(certificate_provider_reads_the_file_at_once),
         CT_TEST(configurations_outlive_their_credentials), CT_TEST(delete_traces_its_prototype),
         CT_TEST(constant_functions_write_nothing))
