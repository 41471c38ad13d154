#ifndef TARNWICK_MESSAGE_H_
#define TARNWICK_MESSAGE_H_

#include <string>

#include <google/protobuf/arena.h>

#include "tarnwick/export.h"
#include "tarnwick/protobuf_wrapper.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::entity {

// The codes of the errors, warnings and infos the server attaches to
// entities, properties, parents and transactions. Numbered like the wire enum
// voskel::entity::v1::MessageCode; there is no code 33.
enum class MessageCode {
  UNSPECIFIED = 0,
  UNKNOWN = 1,
  ENTITY_DOES_NOT_EXIST = 2,
  ENTITY_HAS_NO_PROPERTIES = 3,
  ENTITY_HAS_BEEN_DELETED_SUCCESSFULLY = 4,
  ENTITY_HAS_UNQUALIFIED_PROPERTIES = 5,
  ENTITY_HAS_UNQUALIFIED_PARENTS = 6,
  ENTITY_HAS_NO_ID = 7,
  REQUIRED_BY_PERSISTENT_ENTITY = 8,
  PROPERTY_HAS_NO_DATA_TYPE = 9,
  ENTITY_HAS_NO_DESCRIPTION = 10,
  ENTITY_HAS_NO_NAME = 11,
  OBLIGATORY_PROPERTY_MISSING = 12,
  ENTITY_HAS_NO_PARENTS = 13,
  FILE_HAS_NO_TARGET_PATH = 14,
  TARGET_PATH_NOT_ALLOWED = 15,
  TARGET_PATH_EXISTS = 16,
  PROPERTY_HAS_NO_UNIT = 17,
  CANNOT_PARSE_VALUE = 18,
  CHECKSUM_TEST_FAILED = 19,
  SIZE_TEST_FAILED = 20,
  CANNOT_CREATE_PARENT_FOLDER = 21,
  FILE_HAS_NOT_BEEN_UPLOAED = 22,
  CANNOT_MOVE_FILE_TO_TARGET_PATH = 23,
  CANNOT_PARSE_DATETIME_VALUE = 24,
  CANNOT_PARSE_DOUBLE_VALUE = 25,
  CANNOT_PARSE_INT_VALUE = 26,
  CANNOT_PARSE_BOOL_VALUE = 27,
  FILE_NOT_FOUND = 28,
  WARNING_OCCURED = 29,
  ENTITY_NAME_IS_NOT_UNIQUE = 30,
  QUERY_EXCEPTION = 31,
  TRANSACTION_ROLL_BACK = 32,
  UNKNOWN_UNIT = 34,
  AUTHORIZATION_ERROR = 35,
  REFERENCE_IS_NOT_ALLOWED_BY_DATA_TYPE = 36,
  ENTITY_NAME_DUPLICATES = 37,
  DATA_TYPE_NAME_DUPLICATES = 38,
  ENTITY_HAS_NO_NAME_OR_ID = 39,
  AFFILIATION_ERROR = 40,
  QUERY_PARSING_ERROR = 41,
  NAME_PROPERTIES_MUST_BE_TEXT = 42,
  PARENT_DUPLICATES_WARNING = 43,
  PARENT_DUPLICATES_ERROR = 44,
  ATOMICITY_ERROR = 45,
  NO_SUCH_ENTITY_ROLE = 46,
  REQUIRED_BY_UNQUALIFIED = 47,
  ENTITY_HAS_UNQUALIFIED_REFERENCE = 48,
  REFERENCED_ENTITY_DOES_NOT_EXIST = 49,
  REFERENCE_NAME_DUPLICATES = 50,
  DATA_TYPE_INHERITANCE_AMBIGUOUS = 51,
  DATA_TYPE_DOES_NOT_ACCEPT_COLLECTION_VALUES = 52,
  CANNOT_PARSE_UNIT = 53,
  ADDITIONAL_PROPERTY = 54,
  PROPERTY_WITH_DATA_TYPE_OVERRIDE = 55,
  PROPERTY_WITH_DESCRIPTION_OVERRIDE = 56,
  PROPERTY_WITH_NAME_OVERRIDE = 57,
  INTEGER_VALUE_OUT_OF_RANGE = 58,
  INTEGRITY_VIOLATION = 59,
};

// `code` as a MessageCode when it is one of the known codes, otherwise
// MessageCode::UNKNOWN (the wire field is a plain int32, so a server may send
// numbers this client does not know).
TARNWICK_EXPORT MessageCode get_message_code(int code);

// One error, warning or info from the server: always a view of an element of
// a Messages list, valid as long as that list.
class TARNWICK_EXPORT Message
    : public utility::ScalarProtoMessageWrapper<voskel::entity::v1::Message> {
 public:
  ~Message() override = default;
  Message(Message&&) noexcept = default;

  MessageCode GetCode() const { return get_message_code(wrapped->code()); }
  const std::string& GetDescription() const { return wrapped->description(); }

 private:
  friend class RepeatedPtrFieldWrapper<Message, voskel::entity::v1::Message>;
  explicit Message(voskel::entity::v1::Message* wrapped) : ScalarProtoMessageWrapper(wrapped) {}
};

class Entity;

// The errors, warnings or infos of an entity. Created only by Entity.
class TARNWICK_EXPORT Messages
    : public RepeatedPtrFieldWrapper<Message, voskel::entity::v1::Message> {
 public:
  ~Messages() override = default;

 private:
  friend class Entity;
  explicit Messages(google::protobuf::Arena* arena) : RepeatedPtrFieldWrapper(arena) {}
};

}  // namespace tarnwick::entity

#endif  // TARNWICK_MESSAGE_H_
