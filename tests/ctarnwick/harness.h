/*
 * A small test harness for the C test programs of the C interface: checks
 * that report the failing expression and continue, a runner over a table of
 * test functions, and access to what ctarnwick_launcher prepared (ports,
 * certificate, temporary directory, the library's log).
 */
#ifndef CTARNWICK_TEST_HARNESS_H_
#define CTARNWICK_TEST_HARNESS_H_

#include <stdbool.h>
#include <stddef.h>

typedef struct {
  const char* name;
  void (*run)(void);
} ct_test_case;

/* Runs every test of the table in order and returns the exit status of the
 * program: 0 when every check passed. */
int ct_run(const ct_test_case* tests, size_t count);

#define CT_TESTS(...)                                     \
  int main(void) {                                        \
    static const ct_test_case tests[] = {__VA_ARGS__};    \
    return ct_run(tests, sizeof tests / sizeof tests[0]); \
  }
#define CT_TEST(function) \
  { #function, function }

/* Each check prints the failing expression and the values and lets the test
 * go on; the test (and the program) then fails. */
#define CT_CHECK(condition) ct_check((condition) ? true : false, #condition, __FILE__, __LINE__)
#define CT_CHECK_INT(actual, expected) \
  ct_check_int((long long)(actual), (long long)(expected), #actual, __FILE__, __LINE__)
#define CT_CHECK_STR(actual, expected) \
  ct_check_str((actual), (expected), #actual, __FILE__, __LINE__)
#define CT_CHECK_LOG(mark, text) ct_check_log((mark), (text), __FILE__, __LINE__)
#define CT_CHECK_FILE(path, content, size) \
  ct_check_file((path), (content), (size), __FILE__, __LINE__)

bool ct_check(bool ok, const char* expression, const char* file, int line);
bool ct_check_int(long long actual, long long expected, const char* expression, const char* file,
                  int line);
bool ct_check_str(const char* actual, const char* expected, const char* expression,
                  const char* file, int line);

/* The variable set by the launcher; the test fails (and the empty text is
 * returned) when it is missing. */
const char* ct_env(const char* name);
int ct_env_int(const char* name);

/* A path inside the temporary directory, valid until the next call. */
const char* ct_path(const char* name);
bool ct_write_file(const char* path, const char* content, size_t size);
/* The whole file as a malloc'd, NUL-terminated buffer (free it), or NULL. */
char* ct_read_file(const char* path, size_t* size);
/* Whether the file at `path` holds exactly `size` bytes of `content`. */
bool ct_check_file(const char* path, const char* content, size_t size, const char* file, int line);

/* The library's log: a mark is the log's current length; ct_log_has tells
 * whether the text appears in what was written after the mark. */
long ct_log_mark(void);
bool ct_log_has(long mark, const char* text);
bool ct_check_log(long mark, const char* text, const char* file, int line);

/* "[700] ctarnwick - " + text and "[200] ctarnwick - Enter " + prototype, as
 * the console sink prints records of the C interface. */
#define CT_FATAL(text) "[700] ctarnwick - " text
#define CT_ENTER(prototype) "[200] ctarnwick - Enter " prototype "\n"

#endif /* CTARNWICK_TEST_HARNESS_H_ */
