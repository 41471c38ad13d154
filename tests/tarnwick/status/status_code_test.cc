/*
 * Checks how numeric status codes map to description texts, to the exception class that is thrown
 * for them and to predefined status objects. Two constant tables drive the broad checks: one pairs
 * codes with their exact texts, the other pairs codes with the class expected from
 * ThrowExceptionIfError, and a test loops over each. Smaller tests then pin what a table cannot
 * show, such as object identity, copies of exceptions and appended details. The tests share
 * nothing but the constant tables, so they do not depend on their order.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <typeinfo>

#include "tarnwick/exceptions.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction_status.h"

namespace {

using tarnwick::get_status_description;
using tarnwick::StatusCode;
using tarnwick::transaction::TransactionStatus;
namespace ex = tarnwick::exceptions;

// One row of the text table. The code is a plain int so that the table can also hold numbers
// without an enumerator, such as 17 or -5; the enumerators of StatusCode convert to int
// implicitly.
struct DescriptionCase {
  int code;
  // Points at a string literal, which lives as long as the program, so a row owns nothing. The
  // comparison with the library's std::string is by content, not by address.
  const char* description;
};

// The texts are part of the library's contract: callers and the C interface
// show them verbatim.
const DescriptionCase kDescriptions[] = {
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
     "the system, this error may be returned even if the operation has completed successfully. For "
     "example, a successful response from a server could have been delayed long enough for the "
     "deadline to expire."},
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
     "higher-level (e.g., restarting a read-modify-write sequence). (c) Use FAILED_PRECONDITION if "
     "the client should not retry until the system state has been explicitly fixed. E.g., if an "
     "'rmdir' fails because the directory is non-empty, FAILED_PRECONDITION should be returned "
     "since the client should not retry unless they have first fixed up the directory by deleting "
     "files from it. (d) Use FAILED_PRECONDITION if the client performs conditional REST "
     "Get/Update/Delete on a resource and the resource on the server does not match the condition. "
     "E.g., conflicting read-modify-write on the same resource."},
    {StatusCode::ABORTED,
     "The operation was aborted, typically due to a concurrency issue like sequencer check "
     "failures, transaction aborts, etc. See litmus test above for deciding between "
     "FAILED_PRECONDITION, ABORTED, and UNAVAILABLE."},
    {StatusCode::OUT_OF_RANGE,
     "Operation was attempted past the valid range. E.g., seeking or reading past end of file. "
     "Unlike INVALID_ARGUMENT, this error indicates a problem that may be fixed if the system "
     "state changes. For example, a 32-bit file system will generate INVALID_ARGUMENT if asked to "
     "read at an offset that is not in the range [0,2^32-1], but it will generate OUT_OF_RANGE if "
     "asked to read from an offset past the current file size. There is a fair bit of overlap "
     "between FAILED_PRECONDITION and OUT_OF_RANGE. We recommend using OUT_OF_RANGE (the more "
     "specific error) when it applies so that callers who are iterating through a space can easily "
     "look for an OUT_OF_RANGE error to detect when they are done."},
    {StatusCode::UNIMPLEMENTED,
     "Operation is not implemented or not supported/enabled in this service. In contrast to "
     "UNSUPPORTED_FEATURE (which is a client error) this error indicates that the server does not "
     "support this operation."},
    {StatusCode::INTERNAL,
     "Internal errors. Means some invariants expected by underlying System has been broken. If you "
     "see one of these errors, Something is very broken. "},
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
    {StatusCode::ENTITY_IS_NOT_A_FILE, "You can only add files to file entities."},
    {StatusCode::LOCAL_PATH_IS_DIRECTORY, "The given path is a directory."},
    {StatusCode::LOCAL_FILE_MISSING, "The file does not not exist in the local file system."},
    {StatusCode::FILE_UPLOAD_ERROR, "The transaction failed during the upload of the files"},
    {StatusCode::FILE_DOWNLOAD_ERROR, "The transaction failed during the download of the files"},
    {StatusCode::UNKNOWN_ENUM_NAME,
     "The role, importance, or datatype you specified does not exist."},
    {StatusCode::SPOILED,
     "The object has been used in a way that left it in a corrupted state. This does not indicate "
     "any form of misuse. It just indicates that the object is spoiled for further use now."},
    {StatusCode::OTHER_CLIENT_ERROR,
     "This is code is reserved to errors raised by other clients wrapping the C++ client (or its "
     "Extern C interface).  This should never occur when working with the C++ code itself."},
    {StatusCode::ENTITY_CANNOT_HAVE_A_DATA_TYPE,
     "Only properties can have a data type; this entity's role is not PROPERTY."},
    {StatusCode::ENTITY_CANNOT_HAVE_A_VALUE,
     "Only properties can have a value; this entity's role is not PROPERTY."},
    {17, "MISSING DESCRIPTION"},
    {19, "MISSING DESCRIPTION"},
    {29, "MISSING DESCRIPTION"},
    {39, "MISSING DESCRIPTION"},
    {9998, "MISSING DESCRIPTION"},
    {10000, "MISSING DESCRIPTION"},
    {-5, "MISSING DESCRIPTION"},
};

// The comparison is exact: a trailing blank, a double blank or an unusual spelling in a text
// counts as part of it. The last seven rows expect the common fallback text; 9998 and 10000
// enclose 9999, which has a text of its own, so a range check in place of an exact lookup would
// fail. The loop sees just what the table lists, so a new code needs a new row to be covered.
TEST(StatusDescription, EveryCodeHasItsFixedText) {
  for (const auto& c : kDescriptions) {
    // A mismatch does not stop the loop, so one run reports all wrong texts. The appended number
    // tells which row failed, since the texts alone may be equal, as in the fallback rows.
    EXPECT_EQ(get_status_description(c.code), c.description) << "code " << c.code;
  }
}

// Uses literal numbers where the table uses enumerators. This pins the numeric values too: a row
// that names an enumerator would move along if that enumerator got another number, while 13, 9999
// and 0 stay where they are.
TEST(StatusDescription, TextsWithSignificantBlanks) {
  const std::string& internal = get_status_description(13);
  // The text for 13 ends in a blank. Trimming it, which looks harmless in an editor, changes what
  // callers are shown.
  EXPECT_EQ(internal.back(), ' ');
  EXPECT_NE(internal.find("broken. "), std::string::npos);
  // Two blanks separate these sentences. The search string holds both, so collapsing them into one
  // makes find return npos.
  EXPECT_NE(get_status_description(9999).find("interface).  This"), std::string::npos);
  EXPECT_EQ(get_status_description(0), "The action was successful");
}

// Compares addresses, not contents: looking up the same code twice must yield the same string
// object. A function that built a new string for each call would satisfy the text table but not
// this test.
TEST(StatusDescription, ReferencesAreStable) {
  EXPECT_EQ(&get_status_description(22), &get_status_description(22));
  // 29 and 12345 both lack a text and must share one fallback object. A lookup that inserted an
  // entry for each unknown code would return equal texts at two different addresses and fail here.
  EXPECT_EQ(&get_status_description(29), &get_status_description(12345));
}

// Being an error and being terminated are separate properties. EXECUTING is neither, SUCCESS is
// terminated without being an error, and CANCELLED is both, so neither function can be written in
// terms of the other alone.
TEST(StatusCode, Classification) {
  EXPECT_FALSE(tarnwick::IsError(StatusCode::EXECUTING));
  EXPECT_FALSE(tarnwick::IsTerminated(StatusCode::EXECUTING));
  EXPECT_FALSE(tarnwick::IsError(StatusCode::READY));
  EXPECT_TRUE(tarnwick::IsTerminated(StatusCode::SUCCESS));
  EXPECT_FALSE(tarnwick::IsError(StatusCode::SUCCESS));
  EXPECT_TRUE(tarnwick::IsTerminated(StatusCode::CANCELLED));
  EXPECT_TRUE(tarnwick::IsError(StatusCode::CANCELLED));
}

// Which exception class ThrowExceptionIfError picks for a code.
enum class Kind { kNone, kBase, kConnection, kAuthentication, kTransaction, kStatus, kType };

// One row of the exception table. kNone means that the call has to return normally, and kBase
// means exactly ex::Exception, not one of its subclasses.
struct ThrowCase {
  // Kept as an int and cast to StatusCode for the call; the code stored in the thrown exception is
  // cast back to int for the comparison.
  int code;
  Kind kind;
};

// The rows sit on both sides of each change of behaviour. Zero and the negative codes do not
// throw, and 1 is the first that does. The codes 14, 16, 22, 25 and 26 have their own classes,
// while neighbours such as 13, 21, 23, 24 and 27 must fall back to the base class.
const ThrowCase kThrowCases[] = {
    {-4, Kind::kNone},
    {-1, Kind::kNone},
    {0, Kind::kNone},
    {1, Kind::kBase},
    {13, Kind::kBase},
    {14, Kind::kConnection},
    {16, Kind::kAuthentication},
    {20, Kind::kBase},
    {21, Kind::kBase},
    {22, Kind::kTransaction},
    {23, Kind::kBase},
    {24, Kind::kBase},
    {25, Kind::kStatus},
    {26, Kind::kType},
    {27, Kind::kBase},
    {38, Kind::kBase},
    {9999, Kind::kBase},
};

// Finds the dynamic type by trying one subclass after the other; a dynamic_cast on a pointer
// yields null on a mismatch instead of throwing. The first match wins, so if one of these classes
// were ever derived from another, the more derived one would have to be tried first. It never
// returns kNone.
Kind Classify(const ex::Exception& e) {
  if (dynamic_cast<const ex::ConnectionError*>(&e)) return Kind::kConnection;
  if (dynamic_cast<const ex::AuthenticationError*>(&e)) return Kind::kAuthentication;
  if (dynamic_cast<const ex::TransactionError*>(&e)) return Kind::kTransaction;
  if (dynamic_cast<const ex::TransactionStatusError*>(&e)) return Kind::kStatus;
  if (dynamic_cast<const ex::TransactionTypeError*>(&e)) return Kind::kType;
  // typeid of a reference to a polymorphic object gives its dynamic type. A subclass that is not
  // listed above therefore fails here instead of passing silently as kBase.
  EXPECT_EQ(typeid(e), typeid(ex::Exception));
  return Kind::kBase;
}

// For code 14 the call throws, Classify finds ConnectionError, and the exception carries 14 and
// the text "details for 14". For code 0 the call returns and the check behind it is reached. An
// exception that does not derive from ex::Exception escapes the handler and is reported by the
// test framework as a failure.
TEST(ThrowExceptionIfError, PicksTheClassPerCode) {
  for (const auto& c : kThrowCases) {
    // The text differs per row and from the fixed descriptions, so what() can match only if the
    // exception stores the text it was given.
    const std::string description = "details for " + std::to_string(c.code);
    try {
      TransactionStatus::ThrowExceptionIfError(static_cast<StatusCode>(c.code), description);
      // Reached just when nothing was thrown, which is right for a kNone row and a failure for all
      // others.
      EXPECT_EQ(c.kind, Kind::kNone) << "code " << c.code << " did not throw";
    } catch (const ex::Exception& e) {
      // A kNone row that throws fails here, because no result of Classify equals kNone.
      EXPECT_EQ(Classify(e), c.kind) << "code " << c.code;
      EXPECT_EQ(static_cast<int>(e.GetCode()), c.code);
      // what() returns a C string; wrapping it compares the characters and not the pointers.
      EXPECT_EQ(std::string(e.what()), description);
    }
  }
}

// EXPECT_THROW also accepts subclasses of the named type, so this shows that a caller who catches
// std::runtime_error receives connection errors as well.
TEST(ThrowExceptionIfError, ConnectionErrorIsARuntimeError) {
  EXPECT_THROW(TransactionStatus::ThrowExceptionIfError(StatusCode::CONNECTION_ERROR, "d"),
               std::runtime_error);
  // Exceptions may be copied while they are thrown or caught by value, so a copy has to keep both
  // the message and the code.
  ex::ConnectionError original("message");
  ex::ConnectionError copy(original);
  EXPECT_STREQ(copy.what(), "message");
  EXPECT_EQ(copy.GetCode(), StatusCode::CONNECTION_ERROR);
}

// These subclasses take just a message and set their code themselves, whereas the base class is
// given both. Constructing them directly tests that without going through ThrowExceptionIfError.
TEST(ExceptionClasses, StoreTheirCodes) {
  EXPECT_EQ(ex::ConfigurationError("m").GetCode(), StatusCode::CONFIGURATION_ERROR);
  EXPECT_EQ(ex::ConnectionConfigurationError("m").GetCode(),
            StatusCode::CONNECTION_CONFIGURATION_ERROR);
  EXPECT_EQ(ex::Exception(StatusCode::SPOILED, "m").GetCode(), StatusCode::SPOILED);
}

TEST(TransactionStatus, PredefinedStatusesAreSingletonsWithTheirDescription) {
  EXPECT_EQ(&TransactionStatus::SUCCESS(), &TransactionStatus::SUCCESS());
  // Holding addresses is valid because the accessors return references to lasting objects. The
  // order has to match the array of codes below, index by index.
  const TransactionStatus* predefined[] = {&TransactionStatus::INITIAL(),
                                           &TransactionStatus::GO_ON(),
                                           &TransactionStatus::READY(),
                                           &TransactionStatus::EXECUTING(),
                                           &TransactionStatus::SUCCESS(),
                                           &TransactionStatus::CANCELLED(),
                                           &TransactionStatus::CONNECTION_ERROR(),
                                           &TransactionStatus::FILE_UPLOAD_ERROR(),
                                           &TransactionStatus::SPOILED()};
  // Entry i is the code expected of predefined[i]. The loop takes its length from this array, so a
  // status has to be added to both arrays at the same position; an extra entry here alone would
  // make the loop read past the end of the other.
  const StatusCode codes[] = {StatusCode::INITIAL,
                              StatusCode::GO_ON,
                              StatusCode::READY,
                              StatusCode::EXECUTING,
                              StatusCode::SUCCESS,
                              StatusCode::CANCELLED,
                              StatusCode::CONNECTION_ERROR,
                              StatusCode::FILE_UPLOAD_ERROR,
                              StatusCode::SPOILED};
  for (size_t i = 0; i < std::size(codes); ++i) {
    EXPECT_EQ(predefined[i]->GetCode(), codes[i]);
    // A predefined status has the plain text of its code, with no details appended.
    EXPECT_EQ(predefined[i]->GetDescription(), get_status_description(codes[i]));
  }
  EXPECT_TRUE(TransactionStatus::CANCELLED().IsError());
  EXPECT_TRUE(TransactionStatus::CANCELLED().IsTerminated());
  EXPECT_FALSE(TransactionStatus::EXECUTING().IsTerminated());
}

// Unlike the predefined statuses, this one is built from a text of the caller. The fixed
// description comes first and "Original error: " follows its full stop directly, with no blank in
// between.
TEST(TransactionStatus, GenericErrorAppendsDetailsWithoutBlank) {
  auto empty = TransactionStatus::GENERIC_ERROR("");
  EXPECT_EQ(empty.GetCode(), StatusCode::GENERIC_ERROR);
  EXPECT_EQ(empty.GetDescription(),
            "An error occured. Please review the logs for more information.Original error: ");
  // With "boom" the text ends in "more information.Original error: boom". Looking the first part
  // up by 21 also ties that number to the generic error.
  EXPECT_EQ(TransactionStatus::GENERIC_ERROR("boom").GetDescription(),
            get_status_description(21) + "Original error: boom");
}

}  // namespace
