/* Keeps a count of failed checks for the running test and turns it into printed verdicts and an
   exit status. The runner resets the count, calls the test and reads the count afterwards; a
   failing check adds to it, prints the place and returns, so the test goes on. A missing launcher
   variable raises the same count. For the log, a test takes a mark, makes its library calls and
   then searches what was added since. The count has no lock, so checks belong on the thread that
   runs the test. */
#define _XOPEN_SOURCE 700

#include "harness.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures_in_test = 0;

bool ct_check(bool ok, const char* expression, const char* file, int line) {
  if (!ok) {
    ++failures_in_test;
    printf("%s:%d: check failed: %s\n", file, line, expression);
  }
  return ok;
}

bool ct_check_int(long long actual, long long expected, const char* expression, const char* file,
                  int line) {
  if (actual != expected) {
    ++failures_in_test;
    printf("%s:%d: check failed: %s is %lld, expected %lld\n", file, line, expression, actual,
           expected);
    return false;
  }
  return true;
}

bool ct_check_str(const char* actual, const char* expected, const char* expression,
                  const char* file, int line) {
  /* A NULL on either side fails, even when both are NULL. */
  if (actual == NULL || expected == NULL || strcmp(actual, expected) != 0) {
    ++failures_in_test;
    printf("%s:%d: check failed: %s is %s%s%s, expected \"%s\"\n", file, line, expression,
           actual ? "\"" : "", actual ? actual : "NULL", actual ? "\"" : "",
           expected ? expected : "NULL");
    return false;
  }
  return true;
}

int ct_run(const ct_test_case* tests, size_t count) {
  size_t i, failed = 0;
  for (i = 0; i < count; ++i) {
    failures_in_test = 0;
    printf("[ RUN  ] %s\n", tests[i].name);
    /* Flushed before the test runs, so that its name is in the output even if the test crashes. */
    fflush(stdout);
    tests[i].run();
    printf("[ %s ] %s\n", failures_in_test == 0 ? " OK " : "FAIL", tests[i].name);
    fflush(stdout);
    if (failures_in_test != 0) {
      ++failed;
    }
  }
  printf("%lu of %lu tests passed\n", (unsigned long)(count - failed), (unsigned long)count);
  return failed == 0 ? 0 : 1;
}

const char* ct_env(const char* name) {
  const char* value = getenv(name);
  if (value == NULL) {
    ++failures_in_test;
    printf(
        "the environment variable %s is not set: run the program through "
        "ctarnwick_launcher\n",
        name);
    /* The empty text spares callers a null check; ct_env_int turns it into 0. */
    return "";
  }
  return value;
}

int ct_env_int(const char* name) { return atoi(ct_env(name)); }

const char* ct_path(const char* name) {
  static char path[1024];
  snprintf(path, sizeof path, "%s/%s", ct_env("CTARNWICK_TEST_DIR"), name);
  return path;
}

bool ct_write_file(const char* path, const char* content, size_t size) {
  FILE* file = fopen(path, "wb");
  bool ok;
  if (file == NULL) {
    return false;
  }
  ok = fwrite(content, 1, size, file) == size;
  /* fclose comes first in the condition, so the file is closed after a short write too. Its result
     counts because buffered data may fail to be written until then. */
  return fclose(file) == 0 && ok;
}

char* ct_read_file(const char* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  char* buffer;
  long length;
  if (file == NULL) {
    return NULL;
  }
  fseek(file, 0, SEEK_END);
  length = ftell(file);
  fseek(file, 0, SEEK_SET);
  /* One extra byte holds the NUL, so an empty file gives an empty string and not NULL. */
  buffer = malloc((size_t)length + 1);
  if (buffer != NULL && fread(buffer, 1, (size_t)length, file) != (size_t)length) {
    free(buffer);
    buffer = NULL;
  }
  fclose(file);
  if (buffer != NULL) {
    buffer[length] = '\0';
    if (size != NULL) {
      *size = (size_t)length;
    }
  }
  return buffer;
}

bool ct_check_file(const char* path, const char* content, size_t size, const char* file, int line) {
  size_t actual_size = 0;
  char* actual = ct_read_file(path, &actual_size);
  /* The sizes are compared first, which keeps memcmp inside the buffer. */
  const bool same = actual != NULL && actual_size == size && memcmp(actual, content, size) == 0;
  if (!same) {
    ++failures_in_test;
    if (actual == NULL) {
      printf("%s:%d: check failed: %s cannot be read\n", file, line, path);
    } else {
      printf("%s:%d: check failed: %s holds %zu bytes, expected the %zu bytes given\n", file, line,
             path, actual_size, size);
    }
  }
  free(actual);
  return same;
}

long ct_log_mark(void) {
  FILE* file;
  long length;
  /* Pushes out pending stderr output, so that it lies before the mark. */
  fflush(stderr);
  file = fopen(ct_env("CTARNWICK_TEST_LOG"), "rb");
  if (file == NULL) {
    return 0;
  }
  fseek(file, 0, SEEK_END);
  length = ftell(file);
  fclose(file);
  return length;
}

bool ct_log_has(long mark, const char* text) {
  size_t size = 0;
  char* log;
  bool found;
  fflush(stderr);
  log = ct_read_file(ct_env("CTARNWICK_TEST_LOG"), &size);
  if (log == NULL) {
    return false;
  }
  /* The length test comes first: with a mark of 120 and a log of 100 bytes, log + mark would lie
     outside the buffer. */
  found = (size_t)mark <= size && strstr(log + mark, text) != NULL;
  free(log);
  return found;
}

bool ct_check_log(long mark, const char* text, const char* file, int line) {
  if (!ct_log_has(mark, text)) {
    ++failures_in_test;
    printf("%s:%d: check failed: the log does not show \"%s\"\n", file, line, text);
    return false;
  }
  return true;
}
