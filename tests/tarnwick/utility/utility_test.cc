/*
 * Tests base64 encoding, reading a whole file into a string, and environment lookup with a
 * fallback. The file tests pin down which exception stands for which failure: a runtime_error with
 * a fixed text when nothing is found, a filesystem_error for a directory or a failing status
 * query, and ios_base::failure for a file that exists but cannot be opened. They build real links,
 * sockets and paths in a temporary directory.
 */
#include "tarnwick/utility.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <ios>
#include <stdexcept>
#include <string>

#include "support/temp_dir.h"

namespace tarnwick::utility {
namespace {

using tarnwick::testing::TempDir;
using tarnwick::testing::WriteFile;

struct Base64Case {
  std::string input;
  std::string expected;
};

class Base64Test : public ::testing::TestWithParam<Base64Case> {};

// Padding makes the length a multiple of four: 4 bytes give 4 * ((4 + 2) / 3) = 8 characters. High
// bytes must be taken as unsigned: fb ff bf splits into the 6-bit groups 62, 63, 62, 63, hence
// "+/+/".
TEST_P(Base64Test, EncodesAsRfc4648) {
  const auto& [input, expected] = GetParam();
  EXPECT_EQ(base64_encode(input), expected);
  EXPECT_EQ(base64_encode(input).size(), 4 * ((input.size() + 2) / 3));
}

// The vectors of RFC 4648, section 10, then bytes that use the last alphabet
// characters, zero bytes and high bytes.
INSTANTIATE_TEST_SUITE_P(
    Vectors, Base64Test,
    ::testing::Values(Base64Case{"", ""}, Base64Case{"f", "Zg=="}, Base64Case{"fo", "Zm8="},
                      Base64Case{"foo", "Zm9v"}, Base64Case{"foob", "Zm9vYg=="},
                      Base64Case{"fooba", "Zm9vYmE="}, Base64Case{"foobar", "Zm9vYmFy"},
                      Base64Case{"\xfb\xff\xbf", "+/+/"},
                      Base64Case{std::string(4, '\0'), "AAAAAA=="}, Base64Case{"\xff\xfe", "//4="},
                      Base64Case{"admin:caosdb", "YWRtaW46Y2Fvc2Ri"}, Base64Case{":", "Og=="}));

TEST(LoadStringFileTest, ReturnsTheExactBytes) {
  TempDir dir;
  // The explicit length of 27 keeps the text from ending at the embedded zero byte, after 19
  // bytes.
  const std::string content = std::string("line one\r\nline two\n\0binary\xff", 27);
  WriteFile(dir / "data.bin", content);
  EXPECT_EQ(load_string_file(dir / "data.bin"), content);

  WriteFile(dir / "empty", "");
  EXPECT_EQ(load_string_file(dir / "empty"), "");
}

TEST(LoadStringFileTest, FollowsSymbolicLinks) {
  TempDir dir;
  WriteFile(dir / "target.pem", "PEM");
  std::filesystem::create_symlink(dir / "target.pem", dir / "link.pem");
  EXPECT_EQ(load_string_file(dir / "link.pem"), "PEM");
}

TEST(LoadStringFileTest, MissingFileOrDanglingLinkIsFileNotFound) {
  TempDir dir;
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");
  for (const auto& path : {dir / "missing.pem", dir / "dangling"}) {
    try {
      load_string_file(path);
      ADD_FAILURE() << "no exception for " << path;
    } catch (const std::runtime_error& error) {
      // A filesystem_error also derives from runtime_error and would be caught here, so the text
      // is what tells the two apart.
      EXPECT_EQ(std::string(error.what()), "File not found: " + path.string());
    }
  }
}

TEST(LoadStringFileTest, DirectoryIsAFilesystemError) {
  TempDir dir;
  EXPECT_THROW(load_string_file(dir.path()), std::filesystem::filesystem_error);
}

TEST(LoadStringFileTest, ExistingFileThatCannotBeOpenedIsAStreamFailure) {
  // A Unix socket exists in the file system but cannot be opened as a file,
  // whoever runs the test.
  TempDir dir;
  const std::string socket_path = (dir / "socket").string();
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // Zero-filled, because copy adds no terminator; the size check below leaves room for at least
  // one zero byte.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

  EXPECT_THROW(load_string_file(socket_path), std::ios_base::failure);
  close(fd);
}

TEST(LoadStringFileTest, FailingStatusQueryIsAFilesystemErrorForExists) {
  TempDir dir;
  // A link to itself fails with ELOOP, and a name of 300 characters is over the usual limit of
  // 255. Existence is then unknown, so an error must come out, not "File not found".
  std::filesystem::create_symlink(dir / "loop", dir / "loop");
  const std::filesystem::path too_long = dir / std::string(300, 'x');
  for (const auto& path : {dir / "loop", too_long}) {
    try {
      load_string_file(path);
      ADD_FAILURE() << "no exception for " << path;
    } catch (const std::filesystem::filesystem_error& error) {
      EXPECT_NE(std::string(error.what()).find("exists"), std::string::npos) << error.what();
      EXPECT_EQ(error.path1(), path);
    }
  }
}

TEST(GetEnvFallbackTest, SetEmptyAndUnsetVariables) {
  const char* fallback = "fallback";
  ASSERT_EQ(setenv("TARNWICK_TEST_ENV_SET", "value", 1), 0);
  ASSERT_EQ(setenv("TARNWICK_TEST_ENV_EMPTY", "", 1), 0);
  ASSERT_EQ(unsetenv("TARNWICK_TEST_ENV_UNSET"), 0);

  EXPECT_STREQ(get_env_fallback("TARNWICK_TEST_ENV_SET", fallback), "value");
  EXPECT_STREQ(get_env_fallback("TARNWICK_TEST_ENV_EMPTY", fallback), "");
  // Compares addresses, so the caller's own pointer must come back, which also lets nullptr serve
  // as the fallback.
  EXPECT_EQ(get_env_fallback("TARNWICK_TEST_ENV_UNSET", fallback), fallback);
  EXPECT_EQ(get_env_fallback("TARNWICK_TEST_ENV_UNSET", nullptr), nullptr);

  // The environment is read on every call.
  ASSERT_EQ(setenv("TARNWICK_TEST_ENV_SET", "changed", 1), 0);
  EXPECT_STREQ(get_env_fallback("TARNWICK_TEST_ENV_SET", fallback), "changed");
  unsetenv("TARNWICK_TEST_ENV_SET");
  unsetenv("TARNWICK_TEST_ENV_EMPTY");
}

}  // namespace
}  // namespace tarnwick::utility
