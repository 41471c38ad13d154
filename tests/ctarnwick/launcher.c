/*
 * ctarnwick_launcher: runs one C test program against fresh test servers.
 *
 *   ctarnwick_launcher --server PATH [--plain] [--tls] [--silent]
 *                      [--user U --password P [--password-env NAME]]
 *                      [--fault METHOD=CODE:MESSAGE]...
 *                      [--plain-server-arg ARG]... [--timeout SECONDS]
 *                      -- PROGRAM [ARGS...]
 *
 * It makes a temporary directory, a self-signed certificate for localhost
 * (with the openssl command line) when --tls is given, starts a plain-text
 * and/or a TLS test server on free ports (both with the --fault options
 * given, at most four), and writes the client
 * configuration file named by TARNWICK_CLIENT_CONFIGURATION (when that
 * variable is set) before the program starts, because the library reads it
 * while it is loaded. The program's stderr (where the library's console sink
 * writes) goes to a log file that the program reads back; its stdout passes
 * through. Everything started here is stopped at the end, also on a timeout.
 * Each --plain-server-arg is passed on to the plain-text server (at most 8),
 * after the --fault options. With --password-env the configuration names the
 * variable NAME instead of the password, and NAME holds it in the program's
 * environment.
 * The launcher itself does not link the library.
 *
 * Environment of the program:
 *   CTARNWICK_TEST_DIR       the temporary directory (removed afterwards)
 *   CTARNWICK_TEST_LOG       the file that receives the program's stderr
 *   CTARNWICK_PLAIN_PORT     port of the plain-text server (--plain)
 *   CTARNWICK_TLS_PORT       port of the TLS server (--tls)
 *   CTARNWICK_SILENT_PORT    port of a plain-text server that never answers
 *                            an entity request (--silent)
 *   CTARNWICK_TLS_CERT       PEM certificate that the TLS server presents
 *   CTARNWICK_TEST_USER, CTARNWICK_TEST_PASSWORD  the credentials (--user)
 */
#define _XOPEN_SOURCE 700

#include <errno.h>
#include <ftw.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

typedef struct {
  pid_t pid;
  FILE* output;
  int port;
} server;

static volatile sig_atomic_t timed_out = 0;

static void on_alarm(int signal_number) {
  (void)signal_number;
  timed_out = 1;
}

static void fail(const char* what) {
  fprintf(stderr, "ctarnwick_launcher: %s: %s\n", what, strerror(errno));
  exit(2);
}

/* Starts the test server with `extra` arguments (a null-terminated list) and
 * waits for its "listening on 127.0.0.1:PORT" line. */
static server start_server(const char* path, const char* const* extra, const char* log_path) {
  server result = {-1, NULL, 0};
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) {
    fail("pipe");
  }
  result.pid = fork();
  if (result.pid < 0) {
    fail("fork");
  }
  if (result.pid == 0) {
    const char* argv[20];
    int argc = 0;
    FILE* log = fopen(log_path, "w");
    argv[argc++] = path;
    while (*extra != NULL && argc < 19) {
      argv[argc++] = *extra++;
    }
    argv[argc] = NULL;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(pipe_fds[1], STDOUT_FILENO);
    if (log != NULL) {
      dup2(fileno(log), STDERR_FILENO);
    }
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    execv(path, (char* const*)argv);
    _exit(127);
  }
  close(pipe_fds[1]);
  result.output = fdopen(pipe_fds[0], "r");
  if (result.output == NULL) {
    fail("fdopen");
  }
  {
    char line[256];
    const char* prefix = "listening on 127.0.0.1:";
    while (fgets(line, sizeof line, result.output) != NULL) {
      if (strncmp(line, prefix, strlen(prefix)) == 0) {
        result.port = atoi(line + strlen(prefix));
        break;
      }
    }
  }
  if (result.port <= 0) {
    fprintf(stderr, "ctarnwick_launcher: the test server did not start (see %s)\n", log_path);
    exit(2);
  }
  return result;
}

static void stop_server(server* s) {
  if (s->pid > 0) {
    kill(s->pid, SIGTERM);
    waitpid(s->pid, NULL, 0);
    s->pid = -1;
  }
  if (s->output != NULL) {
    fclose(s->output);
    s->output = NULL;
  }
}

static int remove_entry(const char* path, const struct stat* status, int flag, struct FTW* ftw) {
  (void)status;
  (void)flag;
  (void)ftw;
  return remove(path);
}

static void print_tail(const char* path, int lines) {
  FILE* file = fopen(path, "r");
  long size, start;
  int seen = 0;
  char buffer[4096];
  if (file == NULL) {
    return;
  }
  fseek(file, 0, SEEK_END);
  size = ftell(file);
  /* Walk back over `lines` line ends. */
  for (start = size - 1; start > 0; --start) {
    fseek(file, start, SEEK_SET);
    if (fgetc(file) == '\n' && ++seen > lines) {
      break;
    }
  }
  fseek(file, start > 0 ? start + 1 : 0, SEEK_SET);
  printf("---- last lines of the library's log %s ----\n", path);
  while (fgets(buffer, sizeof buffer, file) != NULL) {
    fputs(buffer, stdout);
  }
  printf("---- end of log ----\n");
  fclose(file);
}

static void set_env_int(const char* name, int value) {
  char text[32];
  snprintf(text, sizeof text, "%d", value);
  setenv(name, text, 1);
}

int main(int argc, char** argv) {
  const char *server_path = NULL, *user = NULL, *password = NULL, *password_env = NULL;
  int plain = 0, tls = 0, silent = 0, timeout = 240, first_program_argument = -1, i, status = 0;
  const char* faults[9] = {NULL};
  int fault_arguments = 0;
  char dir[] = "/tmp/ctarnwick-test-XXXXXX";
  char cert[512], key[512], log_path[512], server_log[512], command[2048];
  server plain_server = {-1, NULL, 0}, tls_server = {-1, NULL, 0}, silent_server = {-1, NULL, 0};
  pid_t child;
  struct sigaction action;
  const char* plain_extra[9] = {NULL};
  int plain_extra_count = 0;

  for (i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--server") == 0 && i + 1 < argc) {
      server_path = argv[++i];
    } else if (strcmp(argv[i], "--plain") == 0) {
      plain = 1;
    } else if (strcmp(argv[i], "--tls") == 0) {
      tls = 1;
    } else if (strcmp(argv[i], "--silent") == 0) {
      silent = 1;
    } else if (strcmp(argv[i], "--user") == 0 && i + 1 < argc) {
      user = argv[++i];
    } else if (strcmp(argv[i], "--password") == 0 && i + 1 < argc) {
      password = argv[++i];
    } else if (strcmp(argv[i], "--password-env") == 0 && i + 1 < argc) {
      password_env = argv[++i];
    } else if (strcmp(argv[i], "--fault") == 0 && i + 1 < argc && fault_arguments < 8) {
      faults[fault_arguments++] = "--fault";
      faults[fault_arguments++] = argv[++i];
    } else if (strcmp(argv[i], "--plain-server-arg") == 0 && i + 1 < argc &&
               plain_extra_count < 8) {
      plain_extra[plain_extra_count++] = argv[++i];
    } else if (strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
      timeout = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--") == 0 && i + 1 < argc) {
      first_program_argument = i + 1;
      break;
    } else {
      fprintf(stderr, "ctarnwick_launcher: unexpected argument %s\n", argv[i]);
      return 2;
    }
  }
  if (first_program_argument < 0 || ((plain || tls || silent) && server_path == NULL) ||
      ((user == NULL) != (password == NULL)) || (password_env != NULL && user == NULL)) {
    fprintf(stderr,
            "usage: ctarnwick_launcher --server PATH [--plain] [--tls] [--silent] "
            "[--user U --password P] [--fault SPEC]... [--timeout S] -- PROGRAM [ARGS...]\n");
    return 2;
  }

  if (mkdtemp(dir) == NULL) {
    fail("mkdtemp");
  }
  snprintf(cert, sizeof cert, "%s/server-cert.pem", dir);
  snprintf(key, sizeof key, "%s/server-key.pem", dir);
  snprintf(log_path, sizeof log_path, "%s/client.log", dir);
  setenv("CTARNWICK_TEST_DIR", dir, 1);
  setenv("CTARNWICK_TEST_LOG", log_path, 1);

  if (tls) {
    snprintf(command, sizeof command,
             "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
             "-keyout '%s' -out '%s' -days 2 -subj /CN=localhost "
             "-addext subjectAltName=DNS:localhost,IP:127.0.0.1 >/dev/null 2>&1",
             key, cert);
    if (system(command) != 0) {
      fprintf(stderr, "ctarnwick_launcher: openssl could not make a certificate\n");
      return 2;
    }
    setenv("CTARNWICK_TLS_CERT", cert, 1);
  }
  if (plain) {
    const char* extra[17] = {NULL};
    int next = 0, argument;
    for (argument = 0; argument < fault_arguments; ++argument) {
      extra[next++] = faults[argument];
    }
    for (argument = 0; argument < plain_extra_count; ++argument) {
      extra[next++] = plain_extra[argument];
    }
    snprintf(server_log, sizeof server_log, "%s/plain-server.log", dir);
    plain_server = start_server(server_path, extra, server_log);
    set_env_int("CTARNWICK_PLAIN_PORT", plain_server.port);
  }
  if (tls) {
    const char* extra[17] = {"--tls-cert", cert, "--tls-key", key, NULL};
    int next = 4, fault;
    if (user != NULL) {
      extra[next++] = "--user";
      extra[next++] = user;
      extra[next++] = "--password";
      extra[next++] = password;
    }
    for (fault = 0; fault < fault_arguments; ++fault) {
      extra[next++] = faults[fault];
    }
    snprintf(server_log, sizeof server_log, "%s/tls-server.log", dir);
    tls_server = start_server(server_path, extra, server_log);
    set_env_int("CTARNWICK_TLS_PORT", tls_server.port);
  }
  if (silent) {
    const char* extra[] = {"--entity-never-answer", NULL};
    snprintf(server_log, sizeof server_log, "%s/silent-server.log", dir);
    silent_server = start_server(server_path, extra, server_log);
    set_env_int("CTARNWICK_SILENT_PORT", silent_server.port);
  }
  if (user != NULL) {
    setenv("CTARNWICK_TEST_USER", user, 1);
    setenv("CTARNWICK_TEST_PASSWORD", password, 1);
    if (password_env != NULL) {
      setenv(password_env, password, 1);
    }
  }

  /* The client configuration: the servers as named connections ("plain" is
   * the default when it runs) and every record of the library on stderr. */
  if (getenv("TARNWICK_CLIENT_CONFIGURATION") != NULL) {
    const char* target = getenv("TARNWICK_CLIENT_CONFIGURATION");
    char temporary[600];
    FILE* file;
    snprintf(temporary, sizeof temporary, "%s.%ld.tmp", target, (long)getpid());
    file = fopen(temporary, "w");
    if (file == NULL) {
      fail(temporary);
    }
    fprintf(file, "{\n  \"connections\": {\n");
    if (plain) {
      fprintf(file,
              "    \"default\": \"plain\",\n"
              "    \"plain\": {\"host\": \"127.0.0.1\", \"port\": %d, \"tls\": false}%s\n",
              plain_server.port, tls ? "," : "");
    }
    if (tls) {
      fprintf(file,
              "    \"secure\": {\"host\": \"127.0.0.1\", \"port\": %d, \"tls\": true,\n"
              "      \"server_certificate_path\": \"%s\"",
              tls_server.port, cert);
      if (user != NULL) {
        fprintf(file,
                ",\n      \"authentication\": {\"type\": \"plain\", \"username\": \"%s\", "
                "\"%s\": \"%s\"}",
                user, password_env != NULL ? "password_env" : "password",
                password_env != NULL ? password_env : password);
      }
      fprintf(file, "}\n");
    }
    fprintf(file,
            "  },\n  \"logging\": {\"level\": \"trace\", \"sinks\": {\n"
            "    \"stderr\": {\"destination\": \"console\", \"level\": \"trace\"}}}\n}\n");
    fclose(file);
    if (rename(temporary, target) != 0) {
      fail("rename");
    }
  }

  fflush(stdout);
  child = fork();
  if (child < 0) {
    fail("fork");
  }
  if (child == 0) {
    FILE* log = fopen(log_path, "w");
    if (log == NULL) {
      _exit(126);
    }
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(fileno(log), STDERR_FILENO);
    execv(argv[first_program_argument], argv + first_program_argument);
    _exit(127);
  }

  memset(&action, 0, sizeof action);
  action.sa_handler = on_alarm;
  sigaction(SIGALRM, &action, NULL);
  alarm((unsigned)timeout);
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR || timed_out) {
      printf("ctarnwick_launcher: the test program did not end within %d s\n", timeout);
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      status = -1;
      break;
    }
  }
  alarm(0);
  stop_server(&plain_server);
  stop_server(&tls_server);
  stop_server(&silent_server);

  if (status != 0) {
    if (status > 0 && WIFSIGNALED(status)) {
      printf("ctarnwick_launcher: the test program died of signal %d\n", WTERMSIG(status));
    }
    print_tail(log_path, 60);
  }
  nftw(dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  return status == 0 ? 0 : 1;
}
