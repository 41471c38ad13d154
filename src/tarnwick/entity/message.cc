#include "tarnwick/message.h"

namespace tarnwick::entity {

MessageCode get_message_code(int code) {
  // The known codes are 0 to 59; there is no 33.
  const bool known = code >= 0 && code <= 59 && code != 33;
  return known ? static_cast<MessageCode>(code) : MessageCode::UNKNOWN;
}

}  // namespace tarnwick::entity
