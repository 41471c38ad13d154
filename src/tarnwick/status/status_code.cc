/*
 * Maps a numeric status code to a fixed English text, with one fallback text for codes that have
 * no entry. The table and the fallback are built on the first call and afterwards only read, so a
 * lookup is a search by key that hands out a reference instead of a copy. The status builders in
 * tarnwick::transaction put these texts at the front of their messages, some of them followed by
 * the details of the single failure, so a changed wording shows up in those statuses as well.
 */
#include "tarnwick/status_code.h"

#include <map>

namespace tarnwick {

// Takes a plain int rather than StatusCode, so that a number from elsewhere can be looked up
// without first checking that it names an enumerator: call_failure_status passes the gRPC error
// code as it comes. The reference points to a function-local static or into one, and stays valid
// until the statics are destroyed at program exit; the destructor of a static object that outlives
// them must not use it. When several threads make the first call at once, C++ lets one of them
// build the statics while the others wait.
const std::string& get_status_description(int code) {
  // Created before the table, so that it outlives every lookup result.
  static const std::string missing("MISSING DESCRIPTION");
  // The enumerators convert to int here, so the key is the bare number, and the order of the
  // entries has no influence because std::map sorts by key. A number may appear once: of two
  // entries with the same key the map keeps just one, without a compile error or a message at run
  // time. An enumerator that is left out is not reported either, it gets the fallback text. A new
  // status code therefore needs its entry added by hand, above all when a
  // TARNWICK_PREDEFINED_STATUS is made from it, because that status is built with whatever text
  // this lookup gives.
  static const std::map<int, std::string> descriptions = {
      {StatusCode::READY, "The transaction is ready for execution and cannot be changed anymore."},
      {StatusCode::GO_ON,
       "The transaction has a transaction_type yet and clients may add matching sub-transaction or "
       "execute it right-away."},
      {StatusCode::INITIAL,
       "The transaction has just been initialized. It has not been executed yet and clients can "
       "still change it and add sub-transactions."},
      {StatusCode::EXECUTING, "The transaction is currently being executed."},
      {StatusCode::SUCCESS, "The action was successful"},
      {StatusCode::CANCELLED, "The operation was canceled (typically by the caller)."},
      {StatusCode::UNKNOWN, "Unknown error. This is typically a bug (server or client)."},
      {StatusCode::INVALID_ARGUMENT,
       "Client specified an invalid argument. Note that this differs from FAILED_PRECONDITION. "
       "INVALID_ARGUMENT indicates arguments that are problematic regardless of the state of the "
       "system (e.g., a malformed file name)."},
      {StatusCode::DEADLINE_EXCEEDED,
       "Deadline expired before operation could complete. For operations that change the state of "
       "the system, this error may be returned even if the operation has completed successfully. "
       "For example, a successful response from a server could have been delayed long enough for "
       "the deadline to expire."},
      {StatusCode::NOT_FOUND, "Some requested entity (e.g., file or directory) was not found."},
      {StatusCode::ALREADY_EXISTS,
       "Some entity that we attempted to create (e.g., file or directory) already exists."},
      {StatusCode::PERMISSION_DENIED,
       "The caller does not have permission to execute the specified operation. PERMISSION_DENIED "
       "must not be used for rejections caused by exhausting some resource (use RESOURCE_EXHAUSTED "
       "instead for those errors). PERMISSION_DENIED must not be used if the caller can not be "
       "identified (use UNAUTHENTICATED instead for those errors)."},
      {StatusCode::RESOURCE_EXHAUSTED,
       "Some resource has been exhausted, perhaps a per-user quota, or perhaps the entire file "
       "system is out of space."},
      {StatusCode::FAILED_PRECONDITION,
       "Operation was rejected because the system is not in a state required for the operation's "
       "execution. For example, directory to be deleted may be non-empty, an rmdir operation is "
       "applied to a non-directory, etc. A litmus test that may help a service implementor in "
       "deciding between FAILED_PRECONDITION, ABORTED, and UNAVAILABLE: (a) Use UNAVAILABLE if the "
       "client can retry just the failing call. (b) Use ABORTED if the client should retry at a "
       "higher-level (e.g., restarting a read-modify-write sequence). (c) Use FAILED_PRECONDITION "
       "if the client should not retry until the system state has been explicitly fixed. E.g., if "
       "an 'rmdir' fails because the directory is non-empty, FAILED_PRECONDITION should be "
       "returned since the client should not retry unless they have first fixed up the directory "
       "by deleting files from it. (d) Use FAILED_PRECONDITION if the client performs conditional "
       "REST Get/Update/Delete on a resource and the resource on the server does not match the "
       "condition. E.g., conflicting read-modify-write on the same resource."},
      {StatusCode::ABORTED,
       "The operation was aborted, typically due to a concurrency issue like sequencer check "
       "failures, transaction aborts, etc. See litmus test above for deciding between "
       "FAILED_PRECONDITION, ABORTED, and UNAVAILABLE."},
      {StatusCode::OUT_OF_RANGE,
       "Operation was attempted past the valid range. E.g., seeking or reading past end of file. "
       "Unlike INVALID_ARGUMENT, this error indicates a problem that may be fixed if the system "
       "state changes. For example, a 32-bit file system will generate INVALID_ARGUMENT if asked "
       "to read at an offset that is not in the range [0,2^32-1], but it will generate "
       "OUT_OF_RANGE if asked to read from an offset past the current file size. There is a fair "
       "bit of overlap between FAILED_PRECONDITION and OUT_OF_RANGE. We recommend using "
       "OUT_OF_RANGE (the more specific error) when it applies so that callers who are iterating "
       "through a space can easily look for an OUT_OF_RANGE error to detect when they are done."},
      {StatusCode::UNIMPLEMENTED,
       "Operation is not implemented or not supported/enabled in this service. In contrast to "
       "UNSUPPORTED_FEATURE (which is a client error) this error indicates that the server does "
       "not support this operation."},
      {StatusCode::INTERNAL,
       "Internal errors. Means some invariants expected by underlying System has been broken. If "
       "you see one of these errors, Something is very broken. "},
      {StatusCode::CONNECTION_ERROR,
       "The attempt to execute this transaction was not successful because the connection to the "
       "server could not be established."},
      {StatusCode::DATA_LOSS, "Unrecoverable data loss or corruption."},
      {StatusCode::AUTHENTICATION_ERROR,
       "The attempt to execute this transaction has not been executed at all because the "
       "authentication did not succeed."},
      {StatusCode::RPC_ERROR,
       "The attempt to execute this transaction was not successful because an error occured in the "
       "transport or RPC protocol layer."},
      {StatusCode::GENERIC_ERROR, "An error occured. Please review the logs for more information."},
      {StatusCode::TRANSACTION_ERROR,
       "The transaction terminated unsuccessfully with transaction errors."},
      {StatusCode::CONFIGURATION_ERROR,
       "An error occurred during the configuration of the ConfigurationManager."},
      {StatusCode::CONNECTION_CONFIGURATION_ERROR,
       "Either there is no connection of the given name or the given connection has a faulty "
       "configuration"},
      {StatusCode::TRANSACTION_STATUS_ERROR,
       "The Transaction is in a wrong state for the attempted action."},
      {StatusCode::TRANSACTION_TYPE_ERROR,
       "The Transaction has a transaction type which does not allow the attempted action."},
      {StatusCode::UNSUPPORTED_FEATURE,
       "This feature is not available in the this client implementation."},
      {StatusCode::ENTITY_WITHOUT_ID,
       "The attempt to update this entity failed because this entity does not have an id. This is "
       "the case when you did not retrieve it before applying any changes and instantiated the "
       "Entity class explicitly."},
      {StatusCode::ENTITY_CANNOT_HAVE_A_DATA_TYPE,
       "Only properties can have a data type; this entity's role is not PROPERTY."},
      {StatusCode::ENTITY_CANNOT_HAVE_A_VALUE,
       "Only properties can have a value; this entity's role is not PROPERTY."},
      {StatusCode::ENTITY_IS_NOT_A_FILE, "You can only add files to file entities."},
      {StatusCode::LOCAL_PATH_IS_DIRECTORY, "The given path is a directory."},
      {StatusCode::LOCAL_FILE_MISSING, "The file does not not exist in the local file system."},
      {StatusCode::FILE_UPLOAD_ERROR, "The transaction failed during the upload of the files"},
      {StatusCode::FILE_DOWNLOAD_ERROR, "The transaction failed during the download of the files"},
      {StatusCode::UNKNOWN_ENUM_NAME,
       "The role, importance, or datatype you specified does not exist."},
      {StatusCode::SPOILED,
       "The object has been used in a way that left it in a corrupted state. This does not "
       "indicate any form of misuse. It just indicates that the object is spoiled for further use "
       "now."},
      {StatusCode::OTHER_CLIENT_ERROR,
       "This is code is reserved to errors raised by other clients wrapping the C++ client (or its "
       "Extern C interface).  This should never occur when working with the C++ code itself."},
  };
  // A find and not operator[], which does not compile on a const map and, on a mutable one, would
  // insert an empty text for an unknown code and so write to a table that threads share. For
  // example, 4 (DEADLINE_EXCEEDED) finds the entry that begins "Deadline expired before operation
  // could complete", which TimeoutStatus extends with " Original error: " and its own sentence; a
  // number without an entry gives end().
  auto found = descriptions.find(code);
  // Both branches are lvalues of type const std::string, so the conditional refers to one of the
  // two existing strings. With a literal in place of `missing` the result would be a temporary,
  // and the returned reference would dangle once the function ends. The comparison with end() has
  // to come first, since the end iterator must not be dereferenced. For a gRPC code without an
  // entry, call_failure_status thus builds a message that starts with "MISSING DESCRIPTION
  // Original message: ".
  return found == descriptions.end() ? missing : found->second;
}

}  // namespace tarnwick
