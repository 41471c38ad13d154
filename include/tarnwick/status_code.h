#ifndef TARNWICK_STATUS_CODE_H_
#define TARNWICK_STATUS_CODE_H_

#include <string>

#include "tarnwick/export.h"

namespace tarnwick {

// Every outcome the library reports. Negative codes are states of an
// unfinished transaction, 0 is success, 1 to 16 carry gRPC status numbers
// unchanged, 20 to 38 are errors found by the client, and 9999 is reserved
// for libraries that wrap this one.
//
// A code is an error when it is greater than 0 and terminated when it is 0
// or greater; see IsError and IsTerminated.
enum StatusCode : int {
  READY = -4,
  GO_ON = -3,
  INITIAL = -2,
  EXECUTING = -1,
  SUCCESS = 0,
  CANCELLED = 1,
  UNKNOWN = 2,
  INVALID_ARGUMENT = 3,
  DEADLINE_EXCEEDED = 4,
  NOT_FOUND = 5,
  ALREADY_EXISTS = 6,
  PERMISSION_DENIED = 7,
  RESOURCE_EXHAUSTED = 8,
  FAILED_PRECONDITION = 9,
  ABORTED = 10,
  OUT_OF_RANGE = 11,
  UNIMPLEMENTED = 12,
  INTERNAL = 13,
  CONNECTION_ERROR = 14,
  DATA_LOSS = 15,
  AUTHENTICATION_ERROR = 16,
  RPC_ERROR = 20,
  GENERIC_ERROR = 21,
  TRANSACTION_ERROR = 22,
  CONFIGURATION_ERROR = 23,
  CONNECTION_CONFIGURATION_ERROR = 24,
  TRANSACTION_STATUS_ERROR = 25,
  TRANSACTION_TYPE_ERROR = 26,
  UNSUPPORTED_FEATURE = 27,
  ENTITY_WITHOUT_ID = 28,
  ENTITY_CANNOT_HAVE_A_DATA_TYPE = 30,
  ENTITY_CANNOT_HAVE_A_VALUE = 31,
  ENTITY_IS_NOT_A_FILE = 32,
  LOCAL_PATH_IS_DIRECTORY = 33,
  LOCAL_FILE_MISSING = 34,
  FILE_UPLOAD_ERROR = 35,
  FILE_DOWNLOAD_ERROR = 36,
  UNKNOWN_ENUM_NAME = 37,
  SPOILED = 38,
  OTHER_CLIENT_ERROR = 9999,
};

// Returns the fixed description of `code`, or "MISSING DESCRIPTION" for a
// number that has no description (every number that is no code). The reference stays valid until
// the program ends and is the same object for the same code. Never throws; thread-safe.
TARNWICK_EXPORT const std::string& get_status_description(int code);

// True for codes greater than 0.
inline bool IsError(int code) { return code > 0; }

// True for codes 0 or greater: the transaction has come to an end.
inline bool IsTerminated(int code) { return code >= 0; }

}  // namespace tarnwick

#endif  // TARNWICK_STATUS_CODE_H_
