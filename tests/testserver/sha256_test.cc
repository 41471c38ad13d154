/*
 * Checks a SHA-256 implementation against known digests, once with the whole input in one Update
 * and once in pieces, so that buffering between calls cannot change the result.
 */
#include "sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tarnwick::testserver {
namespace {

struct DigestCase {
  std::string name;
  std::string input;
  std::string digest;
};

class Sha256Test : public ::testing::TestWithParam<DigestCase> {};

// Known answers from FIPS 180-4 and its examples.
INSTANTIATE_TEST_SUITE_P(
    KnownAnswers, Sha256Test,
    ::testing::Values(
        DigestCase{"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        DigestCase{"Abc", "abc",
                   "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        DigestCase{"TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                   "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        DigestCase{"MillionA", std::string(1000000, 'a'),
                   "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    [](const auto& info) { return info.param.name; });

TEST_P(Sha256Test, OneUpdate) {
  Sha256 hash;
  hash.Update(GetParam().input);
  EXPECT_EQ(hash.HexDigest(), GetParam().digest);
}

TEST_P(Sha256Test, UpdatesOfEveryOddLength) {
  const std::string& input = GetParam().input;
  Sha256 hash;
  std::size_t position = 0;
  // Piece lengths run 1, 3, 5 up to 97, then 2, 4 up to 98, then 3 again, so pieces straddle the
  // 64-byte blocks. TwoBlocks has 56 bytes: seven pieces up to 13 use 49, and the eighth is cut
  // from 15 to 7.
  for (std::size_t length = 1; position < input.size(); length = length % 97 + 2) {
    const std::size_t take = std::min(length, input.size() - position);
    hash.Update(input.data() + position, take);
    position += take;
  }
  EXPECT_EQ(hash.HexDigest(), GetParam().digest);
}

}  // namespace
}  // namespace tarnwick::testserver
