// The checksums that downloads are verified with: known answers through
// libcrypto, the algorithm names servers write, and the comparison of
// digests.

#include "tarnwick/transaction/file_checksum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tarnwick::transaction {
namespace {

// The name becomes the test's name. The algorithm is spelled in different ways on purpose, and the
// digest is in lowercase hex, as HexDigest is compared with it directly.
struct DigestCase {
  std::string name;
  std::string algorithm;
  std::string input;
  std::string digest;
};

class FileChecksumTest : public ::testing::TestWithParam<DigestCase> {};

// Known answers from FIPS 180-4 and RFC 1321.
INSTANTIATE_TEST_SUITE_P(
    KnownAnswers, FileChecksumTest,
    ::testing::Values(
        DigestCase{"Sha256Empty", "SHA-256", "",
                   "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        DigestCase{"Sha256Abc", "sha256", "abc",
                   "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        DigestCase{"Sha256TwoBlocks", "Sha-256",
                   "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                   "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        DigestCase{"Sha256MillionA", "SHA256", std::string(1000000, 'a'),
                   "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        DigestCase{"Sha1Abc", "SHA-1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        DigestCase{"Md5Abc", "md5", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        DigestCase{"Sha512Abc", "SHA-512", "abc",
                   "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                   "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"}),
    [](const auto& info) { return info.param.name; });

TEST_P(FileChecksumTest, OneUpdate) {
  auto checksum = FileChecksum::ForAlgorithm(GetParam().algorithm);
  ASSERT_NE(checksum, nullptr);
  checksum->Update(GetParam().input);
  EXPECT_EQ(checksum->HexDigest(), GetParam().digest);
  // Name gives back the spelling that was passed in, "sha256" for "sha256", not a normalized form.
  EXPECT_EQ(checksum->Name(), GetParam().algorithm);
}

TEST_P(FileChecksumTest, UpdatesOfEveryOddLength) {
  const std::string& input = GetParam().input;
  auto checksum = FileChecksum::ForAlgorithm(GetParam().algorithm);
  ASSERT_NE(checksum, nullptr);
  std::size_t position = 0;
  // The lengths run 1, 3, 5 up to 97, then 2, 4 up to 98, then from 3 again, so pieces end at
  // changing places within the hash's blocks. "abc" is split into 1 and 2 bytes. For empty input
  // the loop does not run, which checks a digest taken without any Update.
  for (std::size_t length = 1; position < input.size(); length = length % 97 + 2) {
    // The last piece is cut to what is left of the input.
    const std::size_t take = std::min(length, input.size() - position);
    checksum->Update(input.data() + position, take);
    position += take;
  }
  EXPECT_EQ(checksum->HexDigest(), GetParam().digest);
}

TEST(FileChecksum, UnknownAlgorithmsGiveNothing) {
  // Includes near misses such as "sha-255": the whole name has to match. A null result means that
  // the algorithm is unknown; it is not an error.
  for (const char* name : {"", "CRC32", "SHA-3", "sha-255", "blake2"}) {
    EXPECT_EQ(FileChecksum::ForAlgorithm(name), nullptr) << name;
  }
}

TEST(SameHexDigest, IgnoresTheCaseOfTheDigitsOnly) {
  EXPECT_TRUE(SameHexDigest("ba7816bf", "BA7816BF"));
  EXPECT_FALSE(SameHexDigest("ba7816bf", "ba7816b0"));
  // Equal up to the end of the shorter one is not enough; the lengths have to match too.
  EXPECT_FALSE(SameHexDigest("ba7816bf", "ba7816bf00"));
  EXPECT_FALSE(SameHexDigest("", "00"));
}

}  // namespace
}  // namespace tarnwick::transaction
