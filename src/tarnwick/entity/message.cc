#include "tarnwick/message.h"

#include <array>

namespace tarnwick::entity {

MessageCode get_message_code(int code) {
  // Every known code in ascending order (there is no 33).
  static const std::array<int, 59> all_codes = {
      0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
      20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 34, 35, 36, 37, 38, 39, 40,
      41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59,
  };
  for (const int known : all_codes) {
    if (known == code) {
      return static_cast<MessageCode>(code);
    }
  }
  return MessageCode::UNKNOWN;
}

}  // namespace tarnwick::entity
