/*
 * Checks the text that a VersionInfo wrapper builds from a wire message. The parameterized suite
 * keeps the numbers at 1.20.3 and varies the two optional texts, while a separate test constructs
 * the wrapper from a null pointer and expects zeros.
 */
#include "tarnwick/version_info.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct VersionTextCase {
  const char* pre_release;
  const char* build;
  const char* expected;
};

class VersionInfoToStringTest : public ::testing::TestWithParam<VersionTextCase> {};

TEST_P(VersionInfoToStringTest, WritesTheSemanticVersionWithTheTextsThatAreGiven) {
  auto* message = new voskel::info::v1::VersionInfo();
  message->set_major(1);
  message->set_minor(20);
  message->set_patch(3);
  message->set_pre_release(GetParam().pre_release);
  message->set_build(GetParam().build);
  const tarnwick::info::VersionInfo version(message);
  EXPECT_EQ(version.ToString(), GetParam().expected);
}

// An empty text drops its separator too: "beta" and "7" give "1.20.3-beta+7", but with an empty
// pre-release "abc" gives "1.20.3+abc".
INSTANTIATE_TEST_SUITE_P(Texts, VersionInfoToStringTest,
                         ::testing::Values(VersionTextCase{"", "", "1.20.3"},
                                           VersionTextCase{"rc.1", "", "1.20.3-rc.1"},
                                           VersionTextCase{"", "abc", "1.20.3+abc"},
                                           VersionTextCase{"beta", "7", "1.20.3-beta+7"}));

TEST(VersionInfoTest, AReplyWithoutVersionIsZeros) {
  const tarnwick::info::VersionInfo version(nullptr);
  EXPECT_EQ(version.ToString(), "0.0.0");
}

}  // namespace
