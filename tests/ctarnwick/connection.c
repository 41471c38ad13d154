/* Connections to the test servers: over TLS with a server certificate and
 * user name and password, in plain text, and the failures of the version
 * retrieval. */
#define _XOPEN_SOURCE 700

#include <arpa/inet.h>
#include <ctarnwick.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "harness.h"

/* A structure whose every field shows whether a call touched it. */
static tarnwick_info_version_info sentinel_version(void) {
  /* The marker is static so that both pointers stay valid after the return. It is not heap memory,
     so the two texts may only be freed once a successful retrieval has replaced them. */
  static char marker[] = "untouched";
  tarnwick_info_version_info version;
  version.major = -7;
  version.minor = -7;
  version.patch = -7;
  version.pre_release = marker;
  version.build = marker;
  return version;
}

/* Compares the texts with strcmp and not by address, so both pointers must still lead to readable
   strings when this is called. */
static bool is_sentinel(const tarnwick_info_version_info* version) {
  return version->major == -7 && version->minor == -7 && version->patch == -7 &&
         strcmp(version->pre_release, "untouched") == 0 && strcmp(version->build, "untouched") == 0;
}

/* Connects to the TLS server with the given credentials (NULL: none) and
 * trusting its certificate; returns the code of the version retrieval. */
static int tls_version(const char* user, const char* password, tarnwick_info_version_info* out) {
  tarnwick_authentication_authenticator authenticator;
  tarnwick_connection_certificate_provider provider;
  tarnwick_connection_connection_configuration configuration;
  tarnwick_connection_connection connection;
  int code;
  CT_CHECK_INT(tarnwick_connection_create_pem_file_certificate_provider(
                   &provider, ct_env("CTARNWICK_TLS_CERT")),
               0);
  /* Without a user the authenticator stays uninitialized. The configuration call and the deletion
     below therefore repeat this test and do not touch it. */
  if (user != NULL) {
    CT_CHECK_INT(
        tarnwick_authentication_create_plain_password_authenticator(&authenticator, user, password),
        0);
  }
  CT_CHECK_INT(tarnwick_connection_create_tls_connection_configuration(
                   &configuration, "127.0.0.1", ct_env_int("CTARNWICK_TLS_PORT"),
                   user != NULL ? &authenticator : NULL, &provider),
               0);
  /* The credentials are read while the configuration is built. */
  if (user != NULL) {
    tarnwick_authentication_delete_authenticator(&authenticator);
  }
  tarnwick_connection_delete_certificate_provider(&provider);
  /* The configuration is deleted right after this call, before the first request, so the later
     retrieval also shows that the connection works without it. */
  CT_CHECK_INT(tarnwick_connection_create_connection(&connection, &configuration), 0);
  tarnwick_connection_delete_connection_configuration(&configuration);
  /* The code is kept in a variable so that the connection can be deleted before returning, whether
     the retrieval succeeded or not. */
  code = tarnwick_connection_get_version_info(out, &connection);
  tarnwick_connection_delete_connection(&connection);
  return code;
}

static void tls_with_user_and_password_reads_the_version(void) {
  tarnwick_info_version_info version = sentinel_version();
  /* Taken before any handle exists, so the password search below covers the creation of the
     authenticator and the configuration as well as the retrieval. */
  long mark = ct_log_mark();
  CT_CHECK_INT(
      tls_version(ct_env("CTARNWICK_TEST_USER"), ct_env("CTARNWICK_TEST_PASSWORD"), &version), 0);
  CT_CHECK_INT(version.major, 0);
  CT_CHECK_INT(version.minor, 9);
  CT_CHECK_INT(version.patch, 0);
  /* An absent pre-release part arrives as an empty string, not as NULL, and is freed like any
     other text. */
  CT_CHECK_STR(version.pre_release, "");
  CT_CHECK_STR(version.build, "tarnwick-testserver");
  CT_CHECK_LOG(mark, CT_ENTER("int tarnwick_connection_get_version_info(tarnwick_info_version_info "
                              "*out, const tarnwick_connection_connection *connection)"));
  /* Neither the password nor anything of it is logged. */
  CT_CHECK(!ct_log_has(mark, ct_env("CTARNWICK_TEST_PASSWORD")));
  free(version.pre_release);
  free(version.build);
}

static void wrong_or_missing_credentials_give_16(void) {
  tarnwick_info_version_info version = sentinel_version();
  /* One structure serves both attempts. This works because a refused retrieval must leave it
     alone, so it still holds the sentinel when the second attempt starts. */
  CT_CHECK_INT(tls_version(ct_env("CTARNWICK_TEST_USER"), "wrong", &version), 16);
  CT_CHECK(is_sentinel(&version));
  /* A NULL user leads to a TLS configuration without an authenticator. The certificate is still
     trusted, so the missing credentials are what causes the code 16. */
  CT_CHECK_INT(tls_version(NULL, NULL, &version), 16);
  CT_CHECK(is_sentinel(&version));
}

static void plain_text_connection_reads_the_version(void) {
  tarnwick_connection_connection_configuration configuration;
  tarnwick_connection_connection connection;
  tarnwick_info_version_info version = sentinel_version();
  CT_CHECK_INT(tarnwick_connection_create_insecure_connection_configuration(
                   &configuration, "127.0.0.1", ct_env_int("CTARNWICK_PLAIN_PORT")),
               0);
  CT_CHECK_INT(tarnwick_connection_create_connection(&connection, &configuration), 0);
  CT_CHECK(connection.deletable);
  tarnwick_connection_delete_connection_configuration(&configuration);
  /* The structure still points to the static marker here, so the call must overwrite the text
     pointers without freeing them. This differs from the entity getters, which free the previous
     text. */
  CT_CHECK_INT(tarnwick_connection_get_version_info(&version, &connection), 0);
  CT_CHECK_INT(version.minor, 9);
  CT_CHECK_STR(version.build, "tarnwick-testserver");
  /* Because the next retrieval simply replaces the pointers, the copies from the first one have to
     be freed before it. */
  free(version.pre_release);
  free(version.build);
  /* Each successful call stores fresh copies. */
  CT_CHECK_INT(tarnwick_connection_get_version_info(&version, &connection), 0);
  CT_CHECK_STR(version.build, "tarnwick-testserver");
  free(version.pre_release);
  free(version.build);
  CT_CHECK_INT(tarnwick_connection_delete_connection(&connection), 0);
  /* Deleting resets the caller's handle too: the pointer becomes NULL and the deletable flag
     false. */
  CT_CHECK(connection.wrapped_object == NULL && !connection.deletable);
}

/* A port on which nothing listens: bound once, then released. */
static int closed_port(void) {
  struct sockaddr_in address;
  /* getsockname reads this as the size of the buffer and writes back the size of the address, so
     it must be set beforehand. */
  socklen_t length = sizeof address;
  int port = 0, fd = socket(AF_INET, SOCK_STREAM, 0);
  /* Zeroing also leaves sin_port at 0, which asks the system to choose a free port in bind. */
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && bind(fd, (struct sockaddr*)&address, sizeof address) == 0 &&
      getsockname(fd, (struct sockaddr*)&address, &length) == 0) {
    /* The port is stored in network byte order. If any of the three calls fails, the result stays
       0. */
    port = ntohs(address.sin_port);
  }
  /* Closing the socket, which never listened, releases the port, so that a later connection
     attempt finds no listener there. */
  if (fd >= 0) {
    close(fd);
  }
  return port;
}

static void unreachable_server_gives_14_and_leaves_the_structure(void) {
  tarnwick_connection_connection_configuration configuration;
  tarnwick_connection_connection connection;
  tarnwick_info_version_info version = sentinel_version();
  long mark;
  CT_CHECK_INT(tarnwick_connection_create_insecure_connection_configuration(
                   &configuration, "127.0.0.1", closed_port()),
               0);
  /* Creation succeeds although no server is there; the failure only shows in the retrieval below. */
  CT_CHECK_INT(tarnwick_connection_create_connection(&connection, &configuration), 0);
  tarnwick_connection_delete_connection_configuration(&configuration);
  /* Taken after the setup, so that the log check looks only at what the failed retrieval writes. */
  mark = ct_log_mark();
  CT_CHECK_INT(tarnwick_connection_get_version_info(&version, &connection), 14);
  CT_CHECK(is_sentinel(&version));
  /* The failure is reported through the code only. */
  CT_CHECK(!ct_log_has(mark, "[700]"));
  tarnwick_connection_delete_connection(&connection);
}

static void untrusted_server_certificate_is_refused(void) {
  tarnwick_authentication_authenticator authenticator;
  tarnwick_connection_connection_configuration configuration;
  tarnwick_connection_connection connection;
  tarnwick_info_version_info version = sentinel_version();
  tarnwick_authentication_create_plain_password_authenticator(
      &authenticator, ct_env("CTARNWICK_TEST_USER"), ct_env("CTARNWICK_TEST_PASSWORD"));
  /* Default trust roots: the self-signed test certificate is not among them. */
  CT_CHECK_INT(
      tarnwick_connection_create_tls_connection_configuration(
          &configuration, "127.0.0.1", ct_env_int("CTARNWICK_TLS_PORT"), &authenticator, NULL),
      0);
  tarnwick_authentication_delete_authenticator(&authenticator);
  tarnwick_connection_create_connection(&connection, &configuration);
  tarnwick_connection_delete_connection_configuration(&configuration);
  /* User and password are correct here, so the certificate is the only obstacle. The result is 14,
     as for an unreachable server, and not the 16 of refused credentials. */
  CT_CHECK_INT(tarnwick_connection_get_version_info(&version, &connection), 14);
  CT_CHECK(is_sentinel(&version));
  tarnwick_connection_delete_connection(&connection);
}

/* The test functions are static and referenced nowhere else, so a new one must be added to this
   list to be reached. */
CT_TESTS(CT_TEST(tls_with_user_and_password_reads_the_version),
         CT_TEST(wrong_or_missing_credentials_give_16),
         CT_TEST(plain_text_connection_reads_the_version),
         CT_TEST(unreachable_server_gives_14_and_leaves_the_structure),
         CT_TEST(untrusted_server_certificate_is_refused))
