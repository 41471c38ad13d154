/* A password from the environment: the launcher's configuration names the
 * variable CTARNWICK_SECRET ("password_env") instead of the password, which
 * the library reads while it is loaded. The value is never logged, also at
 * trace level. */
#define _XOPEN_SOURCE 700

#include <ctarnwick.h>
#include <stdlib.h>

#include "harness.h"

static void password_from_the_variable_authenticates(void) {
  tarnwick_connection_connection connection = {NULL, false};
  tarnwick_info_version_info version = {0, -1, 0, NULL, NULL};
  CT_CHECK_STR(getenv("CTARNWICK_SECRET"), ct_env("CTARNWICK_TEST_PASSWORD"));
  CT_CHECK_INT(tarnwick_connection_connection_manager_get_connection(&connection, "secure"), 0);
  /* The TLS server refuses a call without the right password with 16. */
  CT_CHECK_INT(tarnwick_connection_get_version_info(&version, &connection), 0);
  CT_CHECK_INT(version.minor, 9);
  free(version.pre_release);
  free(version.build);
}

static void the_value_is_never_logged(void) {
  /* From the start of the log: loading, connecting and the call above. */
  CT_CHECK_LOG(0, "Enter int tarnwick_connection_get_version_info");
  CT_CHECK(!ct_log_has(0, ct_env("CTARNWICK_TEST_PASSWORD")));
}

CT_TESTS(CT_TEST(password_from_the_variable_authenticates), CT_TEST(the_value_is_never_logged))
