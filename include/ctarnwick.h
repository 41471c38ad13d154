/*
 * ctarnwick.h - the C calling interface of the tarnwick client library.
 *
 * Every declaration here has C linkage; the header compiles as C99 and as
 * C++. Link with -lctarnwick (pkg-config ctarnwick, or the CMake target
 * tarnwick::ctarnwick).
 *
 * CONVENTIONS
 *
 * Handles and ownership.
 *   Each C++ object is handed to C code through a handle: a structure of two
 *   fields, `wrapped_object` (the object) and `deletable` (true when the
 *   handle owns it). The caller allocates the structures, usually as local
 *   variables, and passes their addresses; the library fills them.
 *   - create:  a function whose name contains "create" stores a new object in
 *              its output handle and sets `deletable` to true. It does not look
 *              at what the handle held before: an owned object that was there
 *              is not freed, so delete it first.
 *   - borrow:  a function that hands out an object belonging to another one
 *              (an entity's property, a transaction's result set, a connection
 *              of the connection manager) sets `deletable` to false. The handle
 *              is valid only as long as the owner keeps that object.
 *   - release: a function whose name contains "release" takes an object out
 *              of its owner and hands it over with `deletable` true.
 *   - delete:  tarnwick_<module>_delete_<object> destroys the object if the
 *              handle owns it and wraps one, then sets `wrapped_object` to
 *              null and `deletable` to false and returns 0. Deleting a
 *              borrowed handle only clears it; deleting a cleared handle does
 *              nothing. Deleting a handle twice is therefore harmless.
 *   Append and set functions copy their argument into the target; the
 *   argument's handle keeps its object and must still be deleted.
 *   Storage: the objects of a transaction (its result set, entities, values)
 *   share the transaction's storage by reference count; deleting the last
 *   handle that owns one of them frees it. Objects that a create function
 *   makes own their storage.
 *
 * Results.
 *   Every function apart from the constant and text functions returns an int
 *   that is a status code (see tarnwick_get_status_description): 0 on
 *   success, a positive code on failure. Functions that forward a C++
 *   operation returning a status code return it unchanged; such a code may be
 *   negative: the sub-request functions of transactions return -3 (GO_ON)
 *   when they added the sub-request. A code of 0 or below means that the call
 *   did not fail. The text of a failure is kept for the thread (see "Error
 *   texts" below).
 *   - 23 (CONFIGURATION_ERROR): no client configuration file was found, or
 *     it has no connections or no default one; 24
 *     (CONNECTION_CONFIGURATION_ERROR): the connection manager has no entry
 *     of the name asked for. The library's other exceptions give their codes
 *     in the same way (25, 26, ...), as the C++ interface reports them.
 *   - 21 (GENERIC_ERROR): the C++ operation threw; the exception's text has
 *     been logged at fatal level (700) on the channel "ctarnwick".
 *   - 37 (UNKNOWN_ENUM_NAME): a role, importance, atomic data type,
 *     permission, capability or ACL permission name is not one of the names
 *     of its table (exact, case-sensitive match).
 *   - 23 (CONFIGURATION_ERROR) and 24 (CONNECTION_CONFIGURATION_ERROR): an
 *     entry of the client configuration file is malformed (a missing key, a
 *     value of the wrong kind, a number out of range); the fatal-level
 *     record names the file, the connection and the key.
 *   When a function fails, its output parameters are left as they were.
 *
 * Error texts.
 *   Every failing function (one that returns a code greater than 0) stores a
 *   text of the failure for the calling thread, which
 *   tarnwick_get_last_error_text returns: the C++ exception's text (the one
 *   also logged at fatal level), for an execution or the version call the
 *   final status description with the server's or gRPC's message, and else
 *   the fixed text of the returned code. The text stays until the next
 *   failing call on the same thread; calls that succeed do not change it,
 *   and other threads have texts of their own, so read it right after the
 *   failing call, on its thread. The pointer is valid until that next
 *   failing call; do not free it. Before any failure it is the empty text.
 *
 * Bad arguments.
 *   No function crashes on a null pointer. A function returns 21, after a
 *   fatal-level record on "ctarnwick" that names the function and the
 *   argument, and changes nothing, when it is given
 *   - a null handle pointer (delete functions included);
 *   - a handle whose `wrapped_object` is null, where an object is needed
 *     (delete functions accept such handles and return 0; the authenticator
 *     and provider of tarnwick_connection_create_tls_connection_configuration
 *     may be null pointers, meaning "none", but a non-null handle there must
 *     wrap an object);
 *   - a null string, or a null element of a string array;
 *   - a null output pointer;
 *   - a null array with a positive length (a length of 0 or less means an
 *     empty array, which may be null).
 *   Indices outside a list also give 21 (for a negative index too). A handle
 *   whose object was destroyed, or any other dangling pointer, cannot be
 *   detected: keep handles valid.
 *   tarnwick_utility_get_env_fallback returns the fallback for a null name.
 *
 * Strings.
 *   Strings passed in are NUL-terminated and copied before use; none is kept.
 *   Strings handed out through a `char **out` parameter are fresh copies
 *   allocated with malloc. Before storing the new pointer the function frees
 *   the string that *out points to, so *out must be null or a string that an
 *   earlier getter returned; the caller frees the last one with free(). A
 *   getter may thus be called repeatedly on the same variable without leaks.
 *   The copy does not change when the object changes later.
 *   tarnwick_connection_get_version_info stores two malloc copies in the
 *   version structure without freeing what it held; free them with free().
 *
 * Tracing.
 *   Every function that takes a handle, a string or an output pointer writes
 *   one record at trace level (200) on "ctarnwick" on entry: "Enter "
 *   followed by its prototype.
 *
 * Threads.
 *   The C layer takes no locks. Distinct handles may be used from distinct
 *   threads; one handle (and the objects borrowed from it) by one thread at a
 *   time, with two exceptions. The log callback functions may be called from
 *   any thread at any time. And while one thread is inside
 *   tarnwick_transaction_transaction_execute or
 *   tarnwick_transaction_transaction_wait_for_it, other threads may call
 *   tarnwick_transaction_transaction_get_status,
 *   tarnwick_transaction_get_status_description and
 *   tarnwick_transaction_transaction_cancel on the same transaction handle
 *   (and these three may be called while an execution started with
 *   tarnwick_transaction_transaction_execute_asynchronously runs). execute
 *   and wait_for_it block until the transaction has terminated; cancel
 *   returns once it has, so a blocked thread is let go with 1 (CANCELLED).
 *   Delete the transaction only when no other thread uses its handle.
 *
 * Asynchronous execution.
 *   tarnwick_transaction_transaction_execute_asynchronously starts the
 *   execution and returns -1 (EXECUTING) at once; the calls run on a thread
 *   of the library. tarnwick_transaction_transaction_wait_for_it then blocks
 *   until the end and returns the final code, as execute does;
 *   tarnwick_transaction_transaction_get_status reads the current code at
 *   any time (negative while unfinished). Read results only after wait_for_it
 *   (or execute) has returned.
 *
 * Progress callbacks.
 *   tarnwick_transaction_transaction_set_progress_callback installs a
 *   function that receives the progress of each file transfer: after at
 *   least 64 KiB or 100 ms since the previous report of that file, and once
 *   when the file has completed. It runs on the thread that executes the
 *   transaction (the caller's inside execute, a library thread after
 *   execute_asynchronously) and may call only get_status and cancel of the
 *   same transaction (cancel then returns at once; the cancel takes effect
 *   when the callback returns); returning a value other than 0 cancels the
 *   transaction as tarnwick_transaction_transaction_cancel does (final
 *   code 1). A null
 *   callback means "none".
 *
 * Result tables.
 *   The table of a SELECT query is borrowed from its transaction
 *   (tarnwick_transaction_transaction_get_result_table) and valid as long as
 *   the transaction; a transaction without one lends an empty table (no
 *   columns, no rows). Rows and columns are counted from 0. A cell is handed
 *   out as an owned value handle (a view of the cell that shares the
 *   transaction's storage, so it stays valid after the transaction handle
 *   has been deleted; delete it with tarnwick_entity_delete_value): by
 *   column index, or by column name (the first column of that exact name; a
 *   null value for a name the table does not have). A cell that a row lacks
 *   reads as a null value.
 *
 * Access-control lists.
 *   An access-control list (tarnwick_acl_acl) holds an entity's id, its
 *   permission rules in order (tarnwick_acl_permission_rule) and what the
 *   caller may do with the list. An ACL transaction
 *   (tarnwick_transaction_acl_transaction) either retrieves lists by entity
 *   id or stores lists, in one call, built and executed like a transaction
 *   (-3 when a request was added, 26 for mixing retrievals and storages);
 *   a failed call returns gRPC's code (5 for an entity the server does not
 *   know; the whole call then fails). Retrieved lists are borrowed from the
 *   transaction and may be changed in place and stored with another ACL
 *   transaction; storing copies the list at once. Rules borrowed from a list
 *   are valid until that rule is removed or the list is destroyed; append
 *   and replace copy the rule. Permission, capability and ACL permission
 *   names are the enumerators' names without the wire prefix
 *   ("RETRIEVE_ENTITY", "DELETE", "EDIT_PRIORITY_ACL", ...); an unknown name
 *   gives 37, and a getter gives 21 for a number the server sent that has no
 *   name. The threads rule of transactions holds for ACL transactions with
 *   their own execute, wait_for_it, get_status, get_status_description and
 *   cancel.
 *
 * Bulk results and batches.
 *   For bindings that pay per foreign call, a transaction's whole outcome
 *   and a whole batch of entities to insert cross in one buffer of JSON
 *   (UTF-8). An entity is the array
 *     [id, name, description, unit, version_id, role, local_path, file_path,
 *      data_type, value, parents, properties, errors, warnings, infos]
 *   of texts (role by its name, "RECORD", ...), with data_type null or
 *   [name, is_reference, is_list]; value null, a scalar (a text, a number
 *   (an integer, or a real with a fraction or an exponent; NaN, Infinity,
 *   -Infinity), true or false) or an array of scalars; parents arrays
 *   [id, name, description]; properties arrays
 *   [id, name, description, unit, importance, data_type, value]; the
 *   messages arrays [code, description]. The results of a terminated
 *   transaction are the object
 *     {"entities": [entity or null for a released slot, ...],
 *      "count": the count result or -1,
 *      "columns": [column names], "rows": [[cell values], ...]}.
 *   A batch to insert is an array of entities in the same form (messages
 *   and version_id are ignored, every field must be present).
 *   tarnwick_transaction_transaction_get_entities_json gives the same object
 *   without "columns" and "rows", for a caller that reads the table as
 *   column buffers.
 *
 * Packed batches.
 *   A batch to insert also crosses as three flat streams that a binding
 *   fills without a per-field encoding: `texts`, UTF-8 texts one after
 *   another, each ended by a NUL; `numbers`, int64_t; `reals`, double. Each
 *   entity, in order, takes from them (T a text, N a number, R a real):
 *     T id, T name, T description, T unit, T role (by its name, "RECORD"),
 *     T local_path, T file_path, data type, value, N parent count, per
 *     parent T id and T name, N property count, per property T id, T name,
 *     T description, T unit, T importance (by its name, "" for none), data
 *     type, value.
 *   A data type is N kind: 0 none, 1 atomic, 2 reference, 3 list of atomic,
 *   4 list of reference, each but 0 followed by T name. A value is N kind:
 *   0 null, 1 integer (N), 2 real (R), 3 boolean (N, 0 false), 4 text (T),
 *   5 list (N element kind 1 to 4, N size, then the elements as above,
 *   each from its stream). Empty texts mean an unset field. Every stream
 *   must be used up exactly.
 *
 * Table columns.
 *   A SELECT table also crosses as typed column buffers, so that a binding
 *   reads a column of numbers as one array (Python's memoryview or
 *   numpy.frombuffer) without an object per cell.
 *   tarnwick_transaction_transaction_create_table_columns copies the table of
 *   a terminated transaction into a new object (owned by its handle, delete
 *   it with tarnwick_transaction_delete_table_columns; it does not depend on
 *   the transaction afterwards). tarnwick_transaction_table_columns_get lends
 *   an array of one tarnwick_transaction_table_column per column; it and
 *   every buffer it points to belong to the columns object and are valid
 *   until that is deleted. For a table of `rows` rows, each column has
 *   `rows` entries in `kinds` (a tarnwick_transaction_cell_kind per cell),
 *   `integers` (the integer cells, booleans as 0 or 1, 0 elsewhere) and
 *   `reals` (the real cells and the integer cells converted, 0.0 elsewhere),
 *   and `rows` + 1 entries in `text_offsets`: the UTF-8 text of row r (a text
 *   cell, or a list cell as its JSON array in the form of "Bulk results and
 *   batches") is the bytes texts[text_offsets[r]] up to
 *   texts[text_offsets[r + 1]], empty for other cells, no NUL in between.
 *   `kinds_present` has bit (1 << kind) set for every kind that occurs in the
 *   column. None of the pointers is null, also for a table without rows.
 *
 routes the library's log records into the
 *   program's own logging: the callback gets each record of the library with
 *   a severity of at least the given level (200 trace ... 700 fatal), its
 *   channel and its message as NUL-terminated texts that are valid during
 *   the call only, and the user-data pointer as given (never looked at). It
 *   is called on the thread that wrote the record, one record at a time. A
 *   callback stays installed until removed, through every installation of
 *   the library's logging (also level "off"). Records that the callback
 *   causes itself, on its own thread, are not handed to any callback.
 *   Removing waits for a call that is running on another thread, so that the
 *   user data may be freed afterwards, unless it is done from within a
 *   callback.
 */
#ifndef CTARNWICK_H_
#define CTARNWICK_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/* CTARNWICK_EXPORT marks the functions that libctarnwick.so exports; the
 * library is compiled with hidden visibility, so these functions are all
 * that it exports. */
#if defined(__GNUC__) || defined(__clang__)
#define CTARNWICK_EXPORT __attribute__((visibility("default")))
#else
#define CTARNWICK_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------
 * Handles. All have the same layout; one type per kind of object.
 * ------------------------------------------------------------------------- */

/* tarnwick::authentication::Authenticator */
typedef struct tarnwick_authentication_authenticator {
  void* wrapped_object;
  bool deletable;
} tarnwick_authentication_authenticator;

/* tarnwick::configuration::CertificateProvider */
typedef struct tarnwick_connection_certificate_provider {
  void* wrapped_object;
  bool deletable;
} tarnwick_connection_certificate_provider;

/* tarnwick::configuration::ConnectionConfiguration */
typedef struct tarnwick_connection_connection_configuration {
  void* wrapped_object;
  bool deletable;
} tarnwick_connection_connection_configuration;

/* tarnwick::connection::Connection */
typedef struct tarnwick_connection_connection {
  void* wrapped_object;
  bool deletable;
} tarnwick_connection_connection;

/* tarnwick::transaction::Transaction */
typedef struct tarnwick_transaction_transaction {
  void* wrapped_object;
  bool deletable;
} tarnwick_transaction_transaction;

/* tarnwick::transaction::ResultSet */
typedef struct tarnwick_transaction_result_set {
  void* wrapped_object;
  bool deletable;
} tarnwick_transaction_result_set;

/* tarnwick::transaction::ResultTable (always borrowed from a transaction). */
typedef struct tarnwick_transaction_result_table {
  void* wrapped_object;
  bool deletable;
} tarnwick_transaction_result_table;

/* tarnwick::entity::Entity */
typedef struct tarnwick_entity_entity {
  void* wrapped_object;
  bool deletable;
} tarnwick_entity_entity;

/* tarnwick::entity::Property */
typedef struct tarnwick_entity_property {
  void* wrapped_object;
  bool deletable;
} tarnwick_entity_property;

/* tarnwick::entity::Parent */
typedef struct tarnwick_entity_parent {
  void* wrapped_object;
  bool deletable;
} tarnwick_entity_parent;

/* tarnwick::entity::DataType */
typedef struct tarnwick_entity_datatype {
  void* wrapped_object;
  bool deletable;
} tarnwick_entity_datatype;

/* tarnwick::entity::AbstractValue: a Value, or a ScalarValue for an element
 * of a list value. */
typedef struct tarnwick_entity_value {
  void* wrapped_object;
  bool deletable;
} tarnwick_entity_value;

/* tarnwick::entity::Message (always borrowed from an entity). */
typedef struct tarnwick_entity_message {
  void* wrapped_object;
  bool deletable;
} tarnwick_entity_message;

/* The server's version, filled by tarnwick_connection_get_version_info. The
 * two strings are malloc copies owned by the caller. */
typedef struct tarnwick_info_version_info {
  int major;
  int minor;
  int patch;
  char* pre_release;
  char* build;
} tarnwick_info_version_info;

/* ---------------------------------------------------------------------------
 * Constants and texts. No trace.
 * ------------------------------------------------------------------------- */

/* Version of this library: 0.3.0. */
CTARNWICK_EXPORT int tarnwick_constants_LIBTARNWICK_VERSION_MAJOR(void);
CTARNWICK_EXPORT int tarnwick_constants_LIBTARNWICK_VERSION_MINOR(void);
CTARNWICK_EXPORT int tarnwick_constants_LIBTARNWICK_VERSION_PATCH(void);
/* Server version this library was made for: 0.9.0, no pre-release label.
 * Nothing compares it with the version a server reports. */
CTARNWICK_EXPORT int tarnwick_constants_COMPATIBLE_SERVER_VERSION_MAJOR(void);
CTARNWICK_EXPORT int tarnwick_constants_COMPATIBLE_SERVER_VERSION_MINOR(void);
CTARNWICK_EXPORT int tarnwick_constants_COMPATIBLE_SERVER_VERSION_PATCH(void);
/* A static empty string; never free it. */
CTARNWICK_EXPORT const char* tarnwick_constants_COMPATIBLE_SERVER_VERSION_PRE_RELEASE(void);

/* 9999, the code reserved for errors of libraries that wrap this one. */
CTARNWICK_EXPORT int tarnwick_status_code_OTHER_CLIENT_ERROR(void);

/* The fixed text of a status code, in static storage (never free it);
 * "MISSING DESCRIPTION" for a number that is no code or has no text. */
CTARNWICK_EXPORT const char* tarnwick_get_status_description(int code);

/* The text of the last failure of a function on the calling thread (see
 * "Error texts" above): thread-local storage, valid until the next failing
 * call on this thread, never freed by the caller; "" before the first. No
 * trace, no handler. */
CTARNWICK_EXPORT const char* tarnwick_get_last_error_text(void);

/* The value of the environment variable `name` if it is set (an empty value
 * counts as set), else `fallback` itself. Nothing is copied. A null `name`
 * gives `fallback`. */
CTARNWICK_EXPORT const char* tarnwick_utility_get_env_fallback(const char* name,
                                                               const char* fallback);

/* ---------------------------------------------------------------------------
 * Log callbacks (see CONVENTIONS).
 * ------------------------------------------------------------------------- */

/* Receives one log record of the library. */
typedef void (*tarnwick_logging_callback)(int level, const char* channel, const char* message,
                                          void* user_data);

/* Installs `callback` for records of at least `level`; `*out` receives its
 * id (greater than 0). A null `callback` gives 21. */
CTARNWICK_EXPORT int tarnwick_logging_add_callback(tarnwick_logging_callback callback,
                                                   void* user_data, int level, int* out);
/* Removes the callback with the id `id`; 21 when there is none (a callback
 * removed before included). */
CTARNWICK_EXPORT int tarnwick_logging_remove_callback(int id);
/* Record queues: the library's records of at least `level` collected for a
 * program that takes them in batches, for instance on a thread of its own.
 * The queue's callback only appends to the queue, so no thread that writes
 * a record ever waits for the program (a callback of
 * tarnwick_logging_add_callback runs while the thread that wrote the record
 * waits, and calls are serialised: a callback that waits for a lock of the
 * program, such as an interpreter lock, holds up every other thread that
 * logs meanwhile). `*out` receives the queue's id. */
CTARNWICK_EXPORT int tarnwick_logging_add_queue(int level, int* out);
/* Takes every record queued so far, waiting at most `timeout_ms` (0: not at
 * all) for the first: *out a malloc'd JSON array of [level, channel,
 * message] arrays (what *out held is freed, as for the string getters),
 * *length its length, *dropped the number of records dropped because the
 * queue held 8 MiB already. The wait ends early when the queue is removed.
 * 21 for an unknown id. */
CTARNWICK_EXPORT int tarnwick_logging_take_records(int id, int64_t timeout_ms, char** out,
                                                   size_t* length, int* dropped);
/* Removes the queue (waiting for a record being appended) and ends a wait
 * in tarnwick_logging_take_records on it. */
CTARNWICK_EXPORT int tarnwick_logging_remove_queue(int id);
/* For programs that take the library's records through callbacks only:
 * when the logging in place is the default one (the client configuration
 * file has no "logging" object, or there is no file), switches the
 * library's own sinks off, so that nothing is printed on standard error;
 * callbacks stay installed. A set-up from the file is kept as it is.
 * `*out` is true when the default sinks were switched off. */
CTARNWICK_EXPORT int tarnwick_logging_remove_default_sinks(bool* out);

/* ---------------------------------------------------------------------------
 * Authenticators and certificate providers.
 * ------------------------------------------------------------------------- */

/* `out` owns a new authenticator that sends user name and password (over
 * TLS only) with every call. */
CTARNWICK_EXPORT int tarnwick_authentication_create_plain_password_authenticator(
    tarnwick_authentication_authenticator* out, const char* username, const char* password);
CTARNWICK_EXPORT int tarnwick_authentication_delete_authenticator(
    tarnwick_authentication_authenticator* authenticator);

/* `out` owns a new provider of the PEM certificate(s) read at once from the
 * file at `path`; 21 if the file cannot be read. */
CTARNWICK_EXPORT int tarnwick_connection_create_pem_file_certificate_provider(
    tarnwick_connection_certificate_provider* out, const char* path);
CTARNWICK_EXPORT int tarnwick_connection_delete_certificate_provider(
    tarnwick_connection_certificate_provider* provider);

/* ---------------------------------------------------------------------------
 * Connection configurations.
 * ------------------------------------------------------------------------- */

/* `out` owns a new plain-text configuration. */
CTARNWICK_EXPORT int tarnwick_connection_create_insecure_connection_configuration(
    tarnwick_connection_connection_configuration* out, const char* host, const int port);

/* `out` owns a new TLS configuration. `authenticator` and `provider` may each
 * be null (no credentials; the default trust roots). Both are read during
 * this call only and may be deleted right afterwards. */
CTARNWICK_EXPORT int tarnwick_connection_create_tls_connection_configuration(
    tarnwick_connection_connection_configuration* out, const char* host, const int port,
    tarnwick_authentication_authenticator* authenticator,
    tarnwick_connection_certificate_provider* provider);
CTARNWICK_EXPORT int tarnwick_connection_delete_connection_configuration(
    tarnwick_connection_connection_configuration* configuration);

/* Call settings of a configuration; they apply to connections created from
 * it afterwards, and a connection's transactions start with them. Durations
 * are in milliseconds; 0 means none (no deadline, no stall detection,
 * gRPC's own reconnection default, no keepalive pings). Each returns 0, or 24
 * (CONNECTION_CONFIGURATION_ERROR, the reason in the last error text) for a
 * value the library refuses (a negative duration, a maximum
 * reconnection back-off below the initial one, a retry policy with fewer
 * than 1 attempt, a multiplier below 1 or a jitter outside 0..1), changing
 * nothing.
 * - timeout: deadline of every execution of a transaction (all its calls
 *   together) and of the version call; expiry gives 4 (DEADLINE_EXCEEDED).
 * - stall timeout: a file transfer that moves nothing for this long gives 4.
 * - reconnect back-off: first and longest pause between connection attempts
 *   (defaults 100 and 1000).
 * - keepalive: pings after `time_ms` without activity, the connection is
 *   given up when one is not answered within `timeout_ms` (default off).
 * - retry: the version call and transactions that only read are made again,
 *   up to `max_attempts` times in all, after code 14 (and 4 when
 *   `retry_deadline_exceeded` is true) with pauses from `initial_backoff_ms`
 *   growing by `multiplier` up to `max_backoff_ms`, varied by up to `jitter`
 *   (a fraction); writes are never repeated. 1 attempt (the default): no
 *   repetition. */
CTARNWICK_EXPORT int tarnwick_connection_configuration_set_timeout(
    tarnwick_connection_connection_configuration* configuration, int64_t timeout_ms);
CTARNWICK_EXPORT int tarnwick_connection_configuration_set_stall_timeout(
    tarnwick_connection_connection_configuration* configuration, int64_t stall_timeout_ms);
CTARNWICK_EXPORT int tarnwick_connection_configuration_set_reconnect_backoff(
    tarnwick_connection_connection_configuration* configuration, int64_t initial_ms,
    int64_t max_ms);
CTARNWICK_EXPORT int tarnwick_connection_configuration_set_keepalive(
    tarnwick_connection_connection_configuration* configuration, int64_t time_ms,
    int64_t timeout_ms);
CTARNWICK_EXPORT int tarnwick_connection_configuration_set_retry(
    tarnwick_connection_connection_configuration* configuration, int max_attempts,
    int64_t initial_backoff_ms, int64_t max_backoff_ms, double multiplier, double jitter,
    bool retry_deadline_exceeded);

/* ---------------------------------------------------------------------------
 * Connections, connection manager, server version.
 * ------------------------------------------------------------------------- */

/* `out` owns a new connection built from the configuration, which may be
 * deleted afterwards. Nothing is sent to the server yet. */
CTARNWICK_EXPORT int tarnwick_connection_create_connection(
    tarnwick_connection_connection* out,
    const tarnwick_connection_connection_configuration* configuration);
CTARNWICK_EXPORT int tarnwick_connection_delete_connection(
    tarnwick_connection_connection* connection);

/* `out` borrows the default connection of the client configuration file,
 * kept by the connection manager until the process ends; 23 when there is
 * no configuration file, no connection or no default one, or the entry is
 * malformed (the last error text says which). */
CTARNWICK_EXPORT int tarnwick_connection_connection_manager_get_default_connection(
    tarnwick_connection_connection* out);
/* `out` borrows the connection called `name` of the client configuration
 * file; 24 for an unknown name or a malformed entry (the last error text
 * names it). */
CTARNWICK_EXPORT int tarnwick_connection_connection_manager_get_connection(
    tarnwick_connection_connection* out, const char* name);

/* Asks the server for its version. On success fills `out` (the two strings
 * are new malloc copies; what `out` held is overwritten, not freed) and
 * returns 0; otherwise returns the error code (for example 14 when the server
 * cannot be reached, 16 when authentication failed) and leaves `out`
 * untouched. */
CTARNWICK_EXPORT int tarnwick_connection_get_version_info(
    tarnwick_info_version_info* out, const tarnwick_connection_connection* connection);

/* ---------------------------------------------------------------------------
 * Entities.
 * Role names: "UNSPECIFIED", "RECORD_TYPE", "RECORD", "PROPERTY", "FILE".
 * ------------------------------------------------------------------------- */

CTARNWICK_EXPORT int tarnwick_entity_create_entity(tarnwick_entity_entity* out);
CTARNWICK_EXPORT int tarnwick_entity_delete_entity(tarnwick_entity_entity* out);

CTARNWICK_EXPORT int tarnwick_entity_entity_get_id(tarnwick_entity_entity* entity, char** out);
CTARNWICK_EXPORT int tarnwick_entity_entity_get_name(tarnwick_entity_entity* entity, char** out);
CTARNWICK_EXPORT int tarnwick_entity_entity_get_description(tarnwick_entity_entity* entity,
                                                            char** out);
CTARNWICK_EXPORT int tarnwick_entity_entity_get_unit(tarnwick_entity_entity* entity, char** out);
/* The empty text when the entity has no version. */
CTARNWICK_EXPORT int tarnwick_entity_entity_get_version_id(tarnwick_entity_entity* entity,
                                                           char** out);
CTARNWICK_EXPORT int tarnwick_entity_entity_get_role(tarnwick_entity_entity* entity, char** out);
/* The local path of a file entity; the empty text when none is set. */
CTARNWICK_EXPORT int tarnwick_entity_entity_get_local_path(tarnwick_entity_entity* entity,
                                                           char** out);
/* The file's path on the server; the empty text when none is set. */
CTARNWICK_EXPORT int tarnwick_entity_entity_get_file_path(tarnwick_entity_entity* entity,
                                                          char** out);

/* 37 for an unknown role name; the role is then unchanged. */
CTARNWICK_EXPORT int tarnwick_entity_entity_set_role(tarnwick_entity_entity* entity,
                                                     const char* role);
/* The id of the server's entity that an update of this entity changes (new
 * entities get theirs from the server). */
CTARNWICK_EXPORT int tarnwick_entity_entity_set_id(tarnwick_entity_entity* entity, const char* id);
CTARNWICK_EXPORT int tarnwick_entity_entity_set_name(tarnwick_entity_entity* entity,
                                                     const char* name);
CTARNWICK_EXPORT int tarnwick_entity_entity_set_description(tarnwick_entity_entity* entity,
                                                            const char* description);
CTARNWICK_EXPORT int tarnwick_entity_entity_set_unit(tarnwick_entity_entity* entity,
                                                     const char* unit);
/* The file's path on the server. */
CTARNWICK_EXPORT int tarnwick_entity_entity_set_file_path(tarnwick_entity_entity* entity,
                                                          const char* file_path);
/* The local file to upload with a file entity: 0, 32 (not a file entity),
 * 33 (a directory) or 34 (no such file). */
CTARNWICK_EXPORT int tarnwick_entity_entity_set_local_path(tarnwick_entity_entity* entity,
                                                           const char* local_path);

/* Data type and value: only entities with role "PROPERTY" accept them (the
 * setters return 30 and 31 otherwise). The getters lend the entity's own
 * objects. */
CTARNWICK_EXPORT int tarnwick_entity_entity_get_datatype(tarnwick_entity_entity* entity,
                                                         tarnwick_entity_datatype* out);
CTARNWICK_EXPORT int tarnwick_entity_entity_set_datatype(tarnwick_entity_entity* entity,
                                                         tarnwick_entity_datatype* datatype);
CTARNWICK_EXPORT int tarnwick_entity_entity_get_value(tarnwick_entity_entity* entity,
                                                      tarnwick_entity_value* out);
CTARNWICK_EXPORT int tarnwick_entity_entity_set_value(tarnwick_entity_entity* entity,
                                                      tarnwick_entity_value* value);

/* Parents and properties: append copies the argument; get lends the
 * entity's element at `index` (21 outside 0 .. size - 1). */
CTARNWICK_EXPORT int tarnwick_entity_entity_append_parent(tarnwick_entity_entity* entity,
                                                          tarnwick_entity_parent* parent);
CTARNWICK_EXPORT int tarnwick_entity_entity_remove_parent(tarnwick_entity_entity* entity,
                                                          int index);
CTARNWICK_EXPORT int tarnwick_entity_entity_get_parents_size(tarnwick_entity_entity* entity,
                                                             int* out);
CTARNWICK_EXPORT int tarnwick_entity_entity_get_parent(tarnwick_entity_entity* entity,
                                                       tarnwick_entity_parent* out, int index);
CTARNWICK_EXPORT int tarnwick_entity_entity_append_property(tarnwick_entity_entity* entity,
                                                            tarnwick_entity_property* property);
CTARNWICK_EXPORT int tarnwick_entity_entity_remove_property(tarnwick_entity_entity* entity,
                                                            int index);
CTARNWICK_EXPORT int tarnwick_entity_entity_get_properties_size(tarnwick_entity_entity* entity,
                                                                int* out);
CTARNWICK_EXPORT int tarnwick_entity_entity_get_property(tarnwick_entity_entity* entity,
                                                         tarnwick_entity_property* out, int index);

/* The server's messages about the entity; the handles are borrowed. */
CTARNWICK_EXPORT int tarnwick_entity_entity_get_errors_size(tarnwick_entity_entity* entity,
                                                            int* out);
CTARNWICK_EXPORT int tarnwick_entity_entity_get_error(tarnwick_entity_entity* entity,
                                                      tarnwick_entity_message* out, int index);
CTARNWICK_EXPORT int tarnwick_entity_entity_get_warnings_size(tarnwick_entity_entity* entity,
                                                              int* out);
CTARNWICK_EXPORT int tarnwick_entity_entity_get_warning(tarnwick_entity_entity* entity,
                                                        tarnwick_entity_message* out, int index);
CTARNWICK_EXPORT int tarnwick_entity_entity_get_infos_size(tarnwick_entity_entity* entity,
                                                           int* out);
CTARNWICK_EXPORT int tarnwick_entity_entity_get_info(tarnwick_entity_entity* entity,
                                                     tarnwick_entity_message* out, int index);

/* ---------------------------------------------------------------------------
 * Properties.
 * Importance names: "UNSPECIFIED", "OBLIGATORY", "RECOMMENDED", "SUGGESTED",
 * "FIX".
 * ------------------------------------------------------------------------- */

CTARNWICK_EXPORT int tarnwick_entity_create_property(tarnwick_entity_property* out);
CTARNWICK_EXPORT int tarnwick_entity_delete_property(tarnwick_entity_property* out);

CTARNWICK_EXPORT int tarnwick_entity_property_get_id(tarnwick_entity_property* property,
                                                     char** out);
CTARNWICK_EXPORT int tarnwick_entity_property_get_name(tarnwick_entity_property* property,
                                                       char** out);
CTARNWICK_EXPORT int tarnwick_entity_property_get_description(tarnwick_entity_property* property,
                                                              char** out);
CTARNWICK_EXPORT int tarnwick_entity_property_get_unit(tarnwick_entity_property* property,
                                                       char** out);
CTARNWICK_EXPORT int tarnwick_entity_property_get_importance(tarnwick_entity_property* property,
                                                             char** out);
CTARNWICK_EXPORT int tarnwick_entity_property_get_datatype(tarnwick_entity_property* property,
                                                           tarnwick_entity_datatype* out);
CTARNWICK_EXPORT int tarnwick_entity_property_get_value(tarnwick_entity_property* property,
                                                        tarnwick_entity_value* out);

CTARNWICK_EXPORT int tarnwick_entity_property_set_id(tarnwick_entity_property* property,
                                                     const char* id);
CTARNWICK_EXPORT int tarnwick_entity_property_set_name(tarnwick_entity_property* property,
                                                       const char* name);
CTARNWICK_EXPORT int tarnwick_entity_property_set_unit(tarnwick_entity_property* property,
                                                       const char* unit);
/* 37 for an unknown importance name. */
CTARNWICK_EXPORT int tarnwick_entity_property_set_importance(tarnwick_entity_property* property,
                                                             const char* importance);
CTARNWICK_EXPORT int tarnwick_entity_property_set_datatype(tarnwick_entity_property* property,
                                                           tarnwick_entity_datatype* datatype);
CTARNWICK_EXPORT int tarnwick_entity_property_set_value(tarnwick_entity_property* property,
                                                        tarnwick_entity_value* value);

/* ---------------------------------------------------------------------------
 * Parents and messages. Messages cannot be created or deleted from C.
 * ------------------------------------------------------------------------- */

CTARNWICK_EXPORT int tarnwick_entity_create_parent(tarnwick_entity_parent* out);
CTARNWICK_EXPORT int tarnwick_entity_delete_parent(tarnwick_entity_parent* out);
CTARNWICK_EXPORT int tarnwick_entity_parent_get_id(tarnwick_entity_parent* parent, char** out);
CTARNWICK_EXPORT int tarnwick_entity_parent_get_name(tarnwick_entity_parent* parent, char** out);
CTARNWICK_EXPORT int tarnwick_entity_parent_get_description(tarnwick_entity_parent* parent,
                                                            char** out);
CTARNWICK_EXPORT int tarnwick_entity_parent_set_id(tarnwick_entity_parent* parent, const char* id);
CTARNWICK_EXPORT int tarnwick_entity_parent_set_name(tarnwick_entity_parent* parent,
                                                     const char* name);

/* The message's code (a known message code, else 1, UNKNOWN). */
CTARNWICK_EXPORT int tarnwick_entity_message_get_code(tarnwick_entity_message* message, int* out);
CTARNWICK_EXPORT int tarnwick_entity_message_get_description(tarnwick_entity_message* message,
                                                             char** out);

/* ---------------------------------------------------------------------------
 * Data types.
 * Atomic type names: "UNSPECIFIED", "TEXT", "DOUBLE", "DATETIME", "INTEGER",
 * "BOOLEAN".
 * ------------------------------------------------------------------------- */

/* 37 for an unknown atomic type name. */
CTARNWICK_EXPORT int tarnwick_entity_create_atomic_datatype(tarnwick_entity_datatype* out,
                                                            const char* name);
CTARNWICK_EXPORT int tarnwick_entity_create_atomic_list_datatype(tarnwick_entity_datatype* out,
                                                                 const char* name);
/* A reference to (a list of references to) the record type called `name`. */
CTARNWICK_EXPORT int tarnwick_entity_create_reference_datatype(tarnwick_entity_datatype* out,
                                                               const char* name);
CTARNWICK_EXPORT int tarnwick_entity_create_reference_list_datatype(tarnwick_entity_datatype* out,
                                                                    const char* name);
CTARNWICK_EXPORT int tarnwick_entity_delete_datatype(tarnwick_entity_datatype* out);

/* At most one of the five predicates is true. */
CTARNWICK_EXPORT int tarnwick_entity_datatype_is_undefined(tarnwick_entity_datatype* datatype,
                                                           bool* out);
CTARNWICK_EXPORT int tarnwick_entity_datatype_is_atomic(tarnwick_entity_datatype* datatype,
                                                        bool* out);
CTARNWICK_EXPORT int tarnwick_entity_datatype_is_reference(tarnwick_entity_datatype* datatype,
                                                           bool* out);
CTARNWICK_EXPORT int tarnwick_entity_datatype_is_list_of_atomic(tarnwick_entity_datatype* datatype,
                                                                bool* out);
CTARNWICK_EXPORT int tarnwick_entity_datatype_is_list_of_reference(
    tarnwick_entity_datatype* datatype, bool* out);
/* The atomic type's name, or the referenced name; for a list, that of its
 * element type; the empty text for an undefined data type. */
CTARNWICK_EXPORT int tarnwick_entity_datatype_get_datatype_name(tarnwick_entity_datatype* datatype,
                                                                char** out);

/* ---------------------------------------------------------------------------
 * Values. A value handle wraps a value of an entity or property, an owned
 * value, or an element of a list value.
 * ------------------------------------------------------------------------- */

CTARNWICK_EXPORT int tarnwick_entity_create_int_value(tarnwick_entity_value* out,
                                                      const int64_t value);
CTARNWICK_EXPORT int tarnwick_entity_create_double_value(tarnwick_entity_value* out,
                                                         const double value);
CTARNWICK_EXPORT int tarnwick_entity_create_bool_value(tarnwick_entity_value* out,
                                                       const bool value);
CTARNWICK_EXPORT int tarnwick_entity_create_string_value(tarnwick_entity_value* out,
                                                         const char* value);
/* List values: the `length` elements are copied; a length of 0 or less
 * gives an empty list. */
CTARNWICK_EXPORT int tarnwick_entity_create_int_vector_value(tarnwick_entity_value* out,
                                                             const int64_t* value,
                                                             const int length);
CTARNWICK_EXPORT int tarnwick_entity_create_double_vector_value(tarnwick_entity_value* out,
                                                                const double* value,
                                                                const int length);
CTARNWICK_EXPORT int tarnwick_entity_create_bool_vector_value(tarnwick_entity_value* out,
                                                              const bool* value, const int length);
CTARNWICK_EXPORT int tarnwick_entity_create_string_vector_value(tarnwick_entity_value* out,
                                                                const char** value,
                                                                const int length);
CTARNWICK_EXPORT int tarnwick_entity_delete_value(tarnwick_entity_value* out);

CTARNWICK_EXPORT int tarnwick_entity_value_is_null(tarnwick_entity_value* value, bool* out);
CTARNWICK_EXPORT int tarnwick_entity_value_is_string(tarnwick_entity_value* value, bool* out);
CTARNWICK_EXPORT int tarnwick_entity_value_is_double(tarnwick_entity_value* value, bool* out);
CTARNWICK_EXPORT int tarnwick_entity_value_is_integer(tarnwick_entity_value* value, bool* out);
CTARNWICK_EXPORT int tarnwick_entity_value_is_bool(tarnwick_entity_value* value, bool* out);
CTARNWICK_EXPORT int tarnwick_entity_value_is_vector(tarnwick_entity_value* value, bool* out);
/* A value of another kind reads as the empty text, 0.0, 0 or false. */
CTARNWICK_EXPORT int tarnwick_entity_value_get_as_string(tarnwick_entity_value* value, char** out);
CTARNWICK_EXPORT int tarnwick_entity_value_get_as_double(tarnwick_entity_value* value, double* out);
CTARNWICK_EXPORT int tarnwick_entity_value_get_as_integer(tarnwick_entity_value* value,
                                                          int64_t* out);
CTARNWICK_EXPORT int tarnwick_entity_value_get_as_bool(tarnwick_entity_value* value, bool* out);
CTARNWICK_EXPORT int tarnwick_entity_value_get_as_vector_size(tarnwick_entity_value* value,
                                                              int* out);
/* `out` borrows element `index` of a list value; 21 outside the list. */
CTARNWICK_EXPORT int tarnwick_entity_value_get_as_vector_at(tarnwick_entity_value* value,
                                                            tarnwick_entity_value* out,
                                                            const int index);

/* ---------------------------------------------------------------------------
 * Transactions.
 * ------------------------------------------------------------------------- */

/* `out` owns a new transaction; it stays usable after the connection handle
 * has been deleted. */
CTARNWICK_EXPORT int tarnwick_connection_connection_create_transaction(
    tarnwick_connection_connection* connection, tarnwick_transaction_transaction* out);
/* Cancels a running execution and waits for it; every handle borrowed from
 * the transaction (result set, entities) becomes invalid. A result set
 * released from it and the entities released from that set stay valid: they
 * share the transaction's storage, which goes with the last of these handles. */
CTARNWICK_EXPORT int tarnwick_transaction_delete_transaction(
    tarnwick_transaction_transaction* transaction);
/* The deadline (0: none) and stall timeout (0: none) of the transaction's
 * execution in milliseconds, replacing those of its connection; set before
 * the execution. 0, or 21 for a negative value. */
CTARNWICK_EXPORT int tarnwick_transaction_set_timeout(tarnwick_transaction_transaction* transaction,
                                                      int64_t timeout_ms);
CTARNWICK_EXPORT int tarnwick_transaction_set_stall_timeout(
    tarnwick_transaction_transaction* transaction, int64_t stall_timeout_ms);
/* The retry policy of the transaction's execution, replacing that of its
 * connection (see tarnwick_connection_configuration_set_retry for the
 * parameters and the values refused); set before the execution. 21, with
 * the reason as the last error text, for a refused value. */
CTARNWICK_EXPORT int tarnwick_transaction_set_retry(tarnwick_transaction_transaction* transaction,
                                                    int max_attempts, int64_t initial_backoff_ms,
                                                    int64_t max_backoff_ms, double multiplier,
                                                    double jitter, bool retry_deadline_exceeded);
/* Runs the transaction (uploads, the request, downloads) and blocks until it
 * has terminated: 0 on success, otherwise the error code (25 at once for a
 * transaction without sub-requests or one that was executed before). */
CTARNWICK_EXPORT int tarnwick_transaction_transaction_execute(
    tarnwick_transaction_transaction* transaction);

/* Starts the execution and returns at once: -1 (EXECUTING) when started,
 * 25 as execute does for a transaction that cannot be executed, 27 for one
 * that mixes reads and writes. */
CTARNWICK_EXPORT int tarnwick_transaction_transaction_execute_asynchronously(
    tarnwick_transaction_transaction* transaction);
/* Runs the execution on the calling thread (no thread of the library is
 * started for it) and returns what execute returns: the final code, or 25
 * at once for a transaction that cannot start. The threads rule of execute
 * holds: other threads may call get_status, get_status_description and
 * cancel meanwhile (cancel lets it go with 1); the progress callback runs on
 * the calling thread. For a caller that does not have to wake up in between
 * (see wait_for_it_for), this is the cheapest way to run a transaction. */
CTARNWICK_EXPORT int tarnwick_transaction_transaction_execute_here(
    tarnwick_transaction_transaction* transaction);
/* Blocks until a started execution has terminated and returns its code like
 * execute; for a transaction that was never started, its current code at
 * once (-2 or -3, or 1 after a cancel). */
CTARNWICK_EXPORT int tarnwick_transaction_transaction_wait_for_it(
    tarnwick_transaction_transaction* transaction);
/* Waits at most `timeout_ms` milliseconds (0: only looks) for a started
 * execution to terminate. Returns 0 and sets *out to the final code as
 * wait_for_it returns it, or to -1 (EXECUTING) when the execution is still
 * running after the timeout; a transaction that was never started gives its
 * current code at once. 21 for a negative timeout. Other threads may call
 * get_status, get_status_description and cancel meanwhile; a binding that
 * must react to signals waits in slices with this function and cancels the
 * transaction when it has to stop. */
CTARNWICK_EXPORT int tarnwick_transaction_transaction_wait_for_it_for(
    tarnwick_transaction_transaction* transaction, int64_t timeout_ms, int* out);
/* The transaction's current status code in *out: -2 new, -3 with
 * sub-requests, -1 executing, then the final code. Callable from another
 * thread during the execution. */
CTARNWICK_EXPORT int tarnwick_transaction_transaction_get_status(
    tarnwick_transaction_transaction* transaction, int* out);
/* The text of the current status (for a failure, the server's or the
 * library's explanation) as a malloc copy in *out. Callable from another
 * thread during the execution. */
CTARNWICK_EXPORT int tarnwick_transaction_get_status_description(
    tarnwick_transaction_transaction* transaction, char** out);
/* Ends a running execution early; its final code is 1 (CANCELLED). Returns
 * once the execution has finished; callable from another thread while
 * execute or wait_for_it blocks there, which then return 1. Cancelling a
 * transaction that has not started makes it CANCELLED (it cannot be executed
 * any more); cancelling a finished one marks it CANCELLED and keeps its
 * results; a second call does nothing. */
CTARNWICK_EXPORT int tarnwick_transaction_transaction_cancel(
    tarnwick_transaction_transaction* transaction);

/* Sub-requests: -3 (GO_ON) when added; 25 once the transaction has been
 * executed, 26 when reads and writes are mixed, 27 for a second query, 28 for
 * an update of an entity without id. */
CTARNWICK_EXPORT int tarnwick_transaction_transaction_retrieve_by_id(
    tarnwick_transaction_transaction* transaction, const char* id);
/* One retrieval per id, in order; none for a length of 0 or less (the
 * transaction still becomes a reading one). */
CTARNWICK_EXPORT int tarnwick_transaction_transaction_retrieve_by_ids(
    tarnwick_transaction_transaction* transaction, const char* ids[], int length);
/* Retrieves the file entity `id` and writes its file to `path`. */
CTARNWICK_EXPORT int tarnwick_transaction_transaction_retrieve_and_download_file_by_id(
    tarnwick_transaction_transaction* transaction, const char* id, const char* path);
CTARNWICK_EXPORT int tarnwick_transaction_transaction_query(
    tarnwick_transaction_transaction* transaction, const char* query);
/* The entity is copied into the request; its handle keeps its object. A file
 * entity with a local path is uploaded on execution. */
CTARNWICK_EXPORT int tarnwick_transaction_transaction_insert_entity(
    tarnwick_transaction_transaction* transaction, tarnwick_entity_entity* entity);
CTARNWICK_EXPORT int tarnwick_transaction_transaction_update_entity(
    tarnwick_transaction_transaction* transaction, tarnwick_entity_entity* entity);
CTARNWICK_EXPORT int tarnwick_transaction_transaction_delete_by_id(
    tarnwick_transaction_transaction* transaction, const char* id);

/* `out` borrows the transaction's result set. */
CTARNWICK_EXPORT int tarnwick_transaction_transaction_get_result_set(
    tarnwick_transaction_transaction* transaction, tarnwick_transaction_result_set* out);
/* `out` owns the result set, taken out of the transaction, which keeps an
 * empty one and is spoiled (38) from now on. The set and its entities stay
 * valid after the transaction handle has been deleted. */
CTARNWICK_EXPORT int tarnwick_transaction_transaction_release_result_set(
    tarnwick_transaction_transaction* transaction, tarnwick_transaction_result_set* out);
/* The count of a counting query; -1 when the transaction had none. */
CTARNWICK_EXPORT int tarnwick_transaction_transaction_get_count_result(
    tarnwick_transaction_transaction* transaction, long* out);

/* `out` borrows the table of the transaction's SELECT query (an empty table
 * when it had none). */
CTARNWICK_EXPORT int tarnwick_transaction_transaction_get_result_table(
    tarnwick_transaction_transaction* transaction, tarnwick_transaction_result_table* out);

/* ---------------------------------------------------------------------------
 * Bulk results and batches (see above).
 * ------------------------------------------------------------------------- */

/* The results of the transaction as one JSON text: *out a malloc copy
 * (NUL-terminated; what *out held is freed, as for the string getters) and
 * *length its length in bytes. Read it after execute or wait_for_it has
 * returned. */
CTARNWICK_EXPORT int tarnwick_transaction_transaction_get_results_json(
    tarnwick_transaction_transaction* transaction, char** out, size_t* length);
/* Adds one insertion per entity of the JSON array `entities` (`length`
 * bytes, no NUL needed) and returns the code of the last, -3 (GO_ON) when
 * all were added; *added counts those added, also when the call fails (an
 * exception to the rule on output parameters). A malformed batch (not JSON,
 * a missing or mistyped field) adds nothing and gives 21, an unknown role,
 * importance or atomic type name 37, a data type or value on an entity that
 * cannot have one 30 or 31, a local path that is a directory or missing 33
 * or 34, each with the reason as the last error text; a refusal of the
 * transaction (25, 26) stops at that entity. */
CTARNWICK_EXPORT int tarnwick_transaction_transaction_insert_json(
    tarnwick_transaction_transaction* transaction, const char* entities, size_t length, int* added);
/* Adds one insertion per entity of the packed batch of `count` entities
 * (see "Packed batches"; `texts_length` bytes of texts, `numbers_count`
 * numbers, `reals_count` reals; the buffers are only read during the call)
 * and returns as tarnwick_transaction_transaction_insert_json does, with the
 * same codes; a batch whose streams end early, hold more than the entities
 * or have an unknown kind is malformed (21) and adds nothing. */
CTARNWICK_EXPORT int tarnwick_transaction_transaction_insert_packed(
    tarnwick_transaction_transaction* transaction, int count, const char* texts,
    size_t texts_length, const int64_t* numbers, size_t numbers_count, const double* reals,
    size_t reals_count, int* added);

/* The results as tarnwick_transaction_transaction_get_results_json gives
 * them, without the table: {"entities": [...], "count": n}. */
CTARNWICK_EXPORT int tarnwick_transaction_transaction_get_entities_json(
    tarnwick_transaction_transaction* transaction, char** out, size_t* length);

/* ---------------------------------------------------------------------------
 * Table columns (see "Table columns" above).
 * ------------------------------------------------------------------------- */

typedef enum tarnwick_transaction_cell_kind {
  TARNWICK_TRANSACTION_CELL_NULL = 0,
  TARNWICK_TRANSACTION_CELL_INTEGER = 1,
  TARNWICK_TRANSACTION_CELL_REAL = 2,
  TARNWICK_TRANSACTION_CELL_BOOLEAN = 3,
  TARNWICK_TRANSACTION_CELL_TEXT = 4,
  TARNWICK_TRANSACTION_CELL_LIST = 5
} tarnwick_transaction_cell_kind;

/* One column of a table; every pointer is lent by the columns object. */
typedef struct tarnwick_transaction_table_column {
  /* The column's name, NUL-terminated. */
  const char* name;
  /* One tarnwick_transaction_cell_kind per row. */
  const uint8_t* kinds;
  const int64_t* integers;
  const double* reals;
  const char* texts;
  const uint64_t* text_offsets;
  uint32_t kinds_present;
} tarnwick_transaction_table_column;

/* A copy of a table in columns. */
typedef struct tarnwick_transaction_table_columns {
  void* wrapped_object;
  bool deletable;
} tarnwick_transaction_table_columns;

/* `out` owns the columns of the transaction's table (no columns and no rows
 * when it had none). Call it after execute or wait_for_it has returned. */
CTARNWICK_EXPORT int tarnwick_transaction_transaction_create_table_columns(
    tarnwick_transaction_transaction* transaction, tarnwick_transaction_table_columns* out);
/* *rows and *count the table's numbers of rows and columns, *out the array
 * of `count` columns (lent; not null also for no columns). */
CTARNWICK_EXPORT int tarnwick_transaction_table_columns_get(
    tarnwick_transaction_table_columns* columns, int* rows, int* count,
    const tarnwick_transaction_table_column** out);
CTARNWICK_EXPORT int tarnwick_transaction_delete_table_columns(
    tarnwick_transaction_table_columns* columns);

/* ---------------------------------------------------------------------------
 * File transfers (see "Progress callbacks" above).
 * ------------------------------------------------------------------------- */

typedef enum tarnwick_transaction_transfer_direction {
  TARNWICK_TRANSACTION_UPLOAD = 0,
  TARNWICK_TRANSACTION_DOWNLOAD = 1
} tarnwick_transaction_transfer_direction;

/* The progress of one file transfer. It and its strings belong to the
 * library and are valid only during the callback. */
typedef struct tarnwick_transaction_file_progress {
  /* The entity whose file moves; "" for the upload of an entity that has no
   * id yet (an insertion). */
  const char* entity_id;
  /* The local file read or written. */
  const char* local_path;
  tarnwick_transaction_transfer_direction direction;
  /* Bytes moved so far; never decreases between reports of one transfer. */
  uint64_t bytes_done;
  /* The file's size, -1 when unknown (always known for uploads). */
  int64_t bytes_total;
  /* True in the last report of the transfer, once it has succeeded. */
  bool complete;
} tarnwick_transaction_file_progress;

/* Returns 0 to go on; any other value cancels the transaction. */
typedef int (*tarnwick_transaction_progress_callback)(
    const tarnwick_transaction_file_progress* progress, void* user_data);

/* Calls `callback` with `user_data` (passed through untouched, may be null)
 * for the file transfers of the transaction's execution; a null callback
 * removes it. 25 (nothing changed) while the transaction executes. */
CTARNWICK_EXPORT int tarnwick_transaction_transaction_set_progress_callback(
    tarnwick_transaction_transaction* transaction, tarnwick_transaction_progress_callback callback,
    void* user_data);

/* How many file transfers of the transaction run at once: 1 (the default,
 * or the connection configuration's count) moves them one after another;
 * with more, each runs on a thread and a connection of its own, the
 * progress callback still runs on the executing thread one report at a
 * time, and the first failing transfer cancels those still running and its
 * code is the transaction's. 3 (nothing changed) for a count outside 1 to
 * 256, 25 while the transaction executes. */
CTARNWICK_EXPORT int tarnwick_transaction_transaction_set_max_parallel_transfers(
    tarnwick_transaction_transaction* transaction, int count);
CTARNWICK_EXPORT int tarnwick_transaction_transaction_get_max_parallel_transfers(
    tarnwick_transaction_transaction* transaction, int* out);
/* The count that transactions of connections made from the configuration
 * start with; 24 (nothing changed) for a count outside 1 to 256. */
CTARNWICK_EXPORT int tarnwick_connection_connection_configuration_set_max_parallel_transfers(
    tarnwick_connection_connection_configuration* configuration, int count);
/* The largest number of file bytes that transactions of connections made
 * from the configuration put into one upload message; an upload uses the
 * smaller of this and the maximum chunk size that the server advertises
 * (4096 when it advertises none). Default 65536. 24 (nothing changed) for
 * 0. */
CTARNWICK_EXPORT int tarnwick_connection_configuration_set_upload_chunk_size(
    tarnwick_connection_connection_configuration* configuration, uint64_t bytes);

/* ---------------------------------------------------------------------------
 * Result tables (see "Result tables" above).
 * ------------------------------------------------------------------------- */

CTARNWICK_EXPORT int tarnwick_transaction_result_table_get_rows_size(
    tarnwick_transaction_result_table* result_table, int* out);
CTARNWICK_EXPORT int tarnwick_transaction_result_table_get_columns_size(
    tarnwick_transaction_result_table* result_table, int* out);
/* The name of column `index`; 21 outside 0 .. columns - 1. */
CTARNWICK_EXPORT int tarnwick_transaction_result_table_get_column_name(
    tarnwick_transaction_result_table* result_table, char** out, int index);
/* `out` owns a value of the cell at (`row`, `column`); 21 for a row or column
 * outside the table. */
CTARNWICK_EXPORT int tarnwick_transaction_result_table_get_value(
    tarnwick_transaction_result_table* result_table, tarnwick_entity_value* out, int row,
    int column);
/* `out` owns a value of the cell of `row` under the first column named
 * exactly `column_name` (a null value when there is none); 21 for a row
 * outside the table. */
CTARNWICK_EXPORT int tarnwick_transaction_result_table_get_value_by_name(
    tarnwick_transaction_result_table* result_table, tarnwick_entity_value* out, int row,
    const char* column_name);
/* Clears the handle (tables are always borrowed). */
CTARNWICK_EXPORT int tarnwick_transaction_delete_result_table(
    tarnwick_transaction_result_table* result_table);

/* ---------------------------------------------------------------------------
 * Result sets.
 * ------------------------------------------------------------------------- */

/* The number of slots, released ones included. */
CTARNWICK_EXPORT int tarnwick_transaction_result_set_size(
    tarnwick_transaction_result_set* result_set, int* out);
/* `entity` borrows the entity at `index` (a null `wrapped_object` for a
 * released slot); 21 outside the set. */
CTARNWICK_EXPORT int tarnwick_transaction_result_set_at(tarnwick_transaction_result_set* result_set,
                                                        tarnwick_entity_entity* entity, int index);
/* `entity` owns the entity at `index`, taken out of the set; the slot stays,
 * empty. 21 outside the set. The entity stays valid after the set and the
 * transaction handles have been deleted. */
CTARNWICK_EXPORT int tarnwick_transaction_result_set_release_at(
    tarnwick_transaction_result_set* result_set, tarnwick_entity_entity* entity, int index);
CTARNWICK_EXPORT int tarnwick_transaction_delete_result_set(
    tarnwick_transaction_result_set* result_set);

/* ---------------------------------------------------------------------------
 * Access-control lists (see "Access-control lists" above).
 * Permission names: "UNSPECIFIED", "RETRIEVE_ENTITY", "RETRIEVE_ACL",
 * "RETRIEVE_HISTORY", "RETRIEVE_OWNER", "RETRIEVE_FILE", "DELETE",
 * "EDIT_ACL", "UPDATE_DESCRIPTION", "UPDATE_VALUE", "UPDATE_ROLE",
 * "UPDATE_REMOVE_PARENT", "UPDATE_ADD_PARENT", "UPDATE_REMOVE_PROPERTY",
 * "UPDATE_ADD_PROPERTY", "UPDATE_NAME", "UPDATE_DATA_TYPE",
 * "UPDATE_REMOVE_FILE", "UPDATE_ADD_FILE", "UPDATE_MOVE_FILE",
 * "USE_AS_REFERENCE", "USE_AS_PROPERTY", "USE_AS_PARENT", "USE_AS_DATA_TYPE",
 * "UPDATE_QUERY_TEMPLATE_DEFINITION". Capability names: "UNSPECIFIED",
 * "DELETE". ACL permission names: "UNSPECIFIED", "EDIT_ACL",
 * "EDIT_PRIORITY_ACL".
 * ------------------------------------------------------------------------- */

/* tarnwick::acl::Acl */
typedef struct tarnwick_acl_acl {
  void* wrapped_object;
  bool deletable;
} tarnwick_acl_acl;

/* tarnwick::acl::PermissionRule */
typedef struct tarnwick_acl_permission_rule {
  void* wrapped_object;
  bool deletable;
} tarnwick_acl_permission_rule;

/* tarnwick::transaction::AclTransaction */
typedef struct tarnwick_transaction_acl_transaction {
  void* wrapped_object;
  bool deletable;
} tarnwick_transaction_acl_transaction;

/* `out` owns a new ACL transaction; it stays usable after the connection
 * handle has been deleted. */
CTARNWICK_EXPORT int tarnwick_connection_connection_create_acl_transaction(
    tarnwick_connection_connection* connection, tarnwick_transaction_acl_transaction* out);
/* Cancels a running execution and waits for it; every list borrowed from the
 * transaction becomes invalid. */
CTARNWICK_EXPORT int tarnwick_transaction_delete_acl_transaction(
    tarnwick_transaction_acl_transaction* transaction);
/* Requests: -3 (GO_ON) when added; 25 once the transaction has been
 * executed, 26 when retrievals and storages are mixed. The ids are sent in
 * order; a length of 0 or less adds none. */
CTARNWICK_EXPORT int tarnwick_transaction_acl_transaction_retrieve_acl(
    tarnwick_transaction_acl_transaction* transaction, const char* id);
CTARNWICK_EXPORT int tarnwick_transaction_acl_transaction_retrieve_acls(
    tarnwick_transaction_acl_transaction* transaction, const char* ids[], int length);
/* The list is copied into the request; its handle keeps its object. */
CTARNWICK_EXPORT int tarnwick_transaction_acl_transaction_update_acl(
    tarnwick_transaction_acl_transaction* transaction, tarnwick_acl_acl* acl);
/* Runs the call and blocks until it has terminated: 0 on success, otherwise
 * the error code (25 at once for a transaction without requests or one that
 * was executed before). */
CTARNWICK_EXPORT int tarnwick_transaction_acl_transaction_execute(
    tarnwick_transaction_acl_transaction* transaction);
/* Starts the call and returns -1 (EXECUTING) at once, or 25. */
CTARNWICK_EXPORT int tarnwick_transaction_acl_transaction_execute_asynchronously(
    tarnwick_transaction_acl_transaction* transaction);
/* Blocks until a started execution has terminated and returns its code; the
 * current code at once when none was started. */
CTARNWICK_EXPORT int tarnwick_transaction_acl_transaction_wait_for_it(
    tarnwick_transaction_acl_transaction* transaction);
/* Waits at most `timeout_ms` milliseconds for a started execution, as
 * tarnwick_transaction_transaction_wait_for_it_for does for a transaction:
 * 0 with *out the final code or -1 (EXECUTING) after the timeout; 21 for a
 * negative timeout. */
CTARNWICK_EXPORT int tarnwick_transaction_acl_transaction_wait_for_it_for(
    tarnwick_transaction_acl_transaction* transaction, int64_t timeout_ms, int* out);
/* The current status code in *out (-2 new, -3 with requests, -1 executing,
 * then the final code). Callable from another thread during the execution. */
CTARNWICK_EXPORT int tarnwick_transaction_acl_transaction_get_status(
    tarnwick_transaction_acl_transaction* transaction, int* out);
/* The text of the current status (for a failure with the server's message)
 * as a malloc copy. Callable from another thread during the execution. */
CTARNWICK_EXPORT int tarnwick_transaction_acl_transaction_get_status_description(
    tarnwick_transaction_acl_transaction* transaction, char** out);
/* Ends a running execution early; its final code is 1 (CANCELLED). Returns
 * once the execution has finished; callable from another thread while
 * execute or wait_for_it blocks there. A second call does nothing. */
CTARNWICK_EXPORT int tarnwick_transaction_acl_transaction_cancel(
    tarnwick_transaction_acl_transaction* transaction);
/* The retrieved lists (none unless a retrieval succeeded); `out` borrows
 * list `index`, 21 outside 0 .. size - 1. */
CTARNWICK_EXPORT int tarnwick_transaction_acl_transaction_get_acls_size(
    tarnwick_transaction_acl_transaction* transaction, int* out);
CTARNWICK_EXPORT int tarnwick_transaction_acl_transaction_get_acl(
    tarnwick_transaction_acl_transaction* transaction, tarnwick_acl_acl* out, int index);

/* `out` owns a new, empty list (no rules) for the entity `entity_id`. */
CTARNWICK_EXPORT int tarnwick_acl_create_acl(tarnwick_acl_acl* out, const char* entity_id);
CTARNWICK_EXPORT int tarnwick_acl_delete_acl(tarnwick_acl_acl* acl);
CTARNWICK_EXPORT int tarnwick_acl_acl_get_entity_id(tarnwick_acl_acl* acl, char** out);
CTARNWICK_EXPORT int tarnwick_acl_acl_set_entity_id(tarnwick_acl_acl* acl, const char* entity_id);
/* What the caller may do with the list, as the server reported it. */
CTARNWICK_EXPORT int tarnwick_acl_acl_get_permission(tarnwick_acl_acl* acl, char** out);
CTARNWICK_EXPORT int tarnwick_acl_acl_set_permission(tarnwick_acl_acl* acl, const char* permission);
CTARNWICK_EXPORT int tarnwick_acl_acl_get_rules_size(tarnwick_acl_acl* acl, int* out);
/* `out` borrows rule `index`; 21 outside 0 .. size - 1. */
CTARNWICK_EXPORT int tarnwick_acl_acl_get_rule(tarnwick_acl_acl* acl,
                                               tarnwick_acl_permission_rule* out, int index);
/* Appends a copy of the rule. */
CTARNWICK_EXPORT int tarnwick_acl_acl_append_rule(tarnwick_acl_acl* acl,
                                                  tarnwick_acl_permission_rule* rule);
/* Makes rule `index` a copy of `rule` (a handle borrowed for that index shows
 * the new content); 21 outside 0 .. size - 1, nothing changed. */
CTARNWICK_EXPORT int tarnwick_acl_acl_replace_rule(tarnwick_acl_acl* acl,
                                                   tarnwick_acl_permission_rule* rule, int index);
/* Removes rule `index` (its borrowed handle becomes invalid; those of later
 * rules now answer to the index one lower); 21 outside 0 .. size - 1. */
CTARNWICK_EXPORT int tarnwick_acl_acl_remove_rule(tarnwick_acl_acl* acl, int index);

/* `out` owns a new rule for `role` that grants (`grant` true) or denies
 * nothing yet: no permissions, no capabilities, no priority. */
CTARNWICK_EXPORT int tarnwick_acl_create_permission_rule(tarnwick_acl_permission_rule* out,
                                                         const char* role, bool grant);
CTARNWICK_EXPORT int tarnwick_acl_delete_permission_rule(tarnwick_acl_permission_rule* rule);
CTARNWICK_EXPORT int tarnwick_acl_permission_rule_get_role(tarnwick_acl_permission_rule* rule,
                                                           char** out);
CTARNWICK_EXPORT int tarnwick_acl_permission_rule_set_role(tarnwick_acl_permission_rule* rule,
                                                           const char* role);
CTARNWICK_EXPORT int tarnwick_acl_permission_rule_get_grant(tarnwick_acl_permission_rule* rule,
                                                            bool* out);
CTARNWICK_EXPORT int tarnwick_acl_permission_rule_set_grant(tarnwick_acl_permission_rule* rule,
                                                            bool grant);
CTARNWICK_EXPORT int tarnwick_acl_permission_rule_get_priority(tarnwick_acl_permission_rule* rule,
                                                               bool* out);
CTARNWICK_EXPORT int tarnwick_acl_permission_rule_set_priority(tarnwick_acl_permission_rule* rule,
                                                               bool priority);
/* The permissions in order; the name of permission `index`, 21 outside
 * 0 .. size - 1. add appends a permission the rule does not have yet;
 * remove removes every occurrence (nothing when there is none). */
CTARNWICK_EXPORT int tarnwick_acl_permission_rule_get_permissions_size(
    tarnwick_acl_permission_rule* rule, int* out);
CTARNWICK_EXPORT int tarnwick_acl_permission_rule_get_permission(tarnwick_acl_permission_rule* rule,
                                                                 char** out, int index);
CTARNWICK_EXPORT int tarnwick_acl_permission_rule_has_permission(tarnwick_acl_permission_rule* rule,
                                                                 const char* permission, bool* out);
CTARNWICK_EXPORT int tarnwick_acl_permission_rule_add_permission(tarnwick_acl_permission_rule* rule,
                                                                 const char* permission);
CTARNWICK_EXPORT int tarnwick_acl_permission_rule_remove_permission(
    tarnwick_acl_permission_rule* rule, const char* permission);
/* The same for the rule's capabilities. */
CTARNWICK_EXPORT int tarnwick_acl_permission_rule_get_capabilities_size(
    tarnwick_acl_permission_rule* rule, int* out);
CTARNWICK_EXPORT int tarnwick_acl_permission_rule_get_capability(tarnwick_acl_permission_rule* rule,
                                                                 char** out, int index);
CTARNWICK_EXPORT int tarnwick_acl_permission_rule_has_capability(tarnwick_acl_permission_rule* rule,
                                                                 const char* capability, bool* out);
CTARNWICK_EXPORT int tarnwick_acl_permission_rule_add_capability(tarnwick_acl_permission_rule* rule,
                                                                 const char* capability);
CTARNWICK_EXPORT int tarnwick_acl_permission_rule_remove_capability(
    tarnwick_acl_permission_rule* rule, const char* capability);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* CTARNWICK_H_ */
