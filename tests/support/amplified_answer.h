#ifndef TARNWICK_TESTS_SUPPORT_AMPLIFIED_ANSWER_H_
#define TARNWICK_TESTS_SUPPORT_AMPLIFIED_ANSWER_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnwick::testing {

// The serialized MultiTransactionResponse
// responses { retrieve_response { find_result { result_set {} x count } } },
// written directly: an answer of about 2 * count bytes whose objects cost
// far more than its wire size. Cheaper to make than building the messages.
inline std::string EmptyEntityResponses(std::size_t count) {
  const auto varint = [](std::uint64_t value) {
    std::string bytes;
    for (; value >= 0x80; value >>= 7) {
      bytes.push_back(static_cast<char>((value & 0x7f) | 0x80));
    }
    bytes.push_back(static_cast<char>(value));
    return bytes;
  };
  std::string entities;
  entities.reserve(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    entities += std::string("\x0a\x00", 2);
  }
  const std::string find = "\x12" + varint(entities.size()) + entities;
  const std::string retrieve = "\x1a" + varint(find.size()) + find;
  return "\x0a" + varint(retrieve.size()) + retrieve;
}

}  // namespace tarnwick::testing

#endif  // TARNWICK_TESTS_SUPPORT_AMPLIFIED_ANSWER_H_
