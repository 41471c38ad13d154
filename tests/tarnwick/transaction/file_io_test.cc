#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "tarnwick/transaction/file_io_error.h"
#include "tarnwick/transaction/file_reader.h"
#include "tarnwick/transaction/file_writer.h"

namespace tarnwick::transaction {
namespace {

using tarnwick::testing::ReadFile;
using tarnwick::testing::TempDir;
using tarnwick::testing::WriteFile;

// Runs `action` and returns the FileIOError's text; fails the test when no
// FileIOError is thrown.
template <class Action>
std::string FileIOErrorText(Action action) {
  try {
    action();
  } catch (const FileIOError& error) {
    return error.what();
  }
  ADD_FAILURE() << "no FileIOError thrown";
  return "";
}

TEST(FileReaderTest, ReadsTheFileInPiecesOfTheBufferSize) {
  TempDir dir;
  const std::string content("0123456789\0abc", 14);
  WriteFile(dir / "in", content);

  FileReader reader(dir / "in");
  EXPECT_EQ(reader.size(), content.size());
  std::string piece(10, '\0');
  EXPECT_EQ(reader.read(piece), 10u);
  EXPECT_EQ(piece, content.substr(0, 10));
  piece.resize(4);
  EXPECT_EQ(reader.read(piece), 4u);
  EXPECT_EQ(piece, content.substr(10));
  std::string empty;
  EXPECT_EQ(reader.read(empty), 0u);
}

TEST(FileReaderTest, AnEmptyFileHasSizeZero) {
  TempDir dir;
  WriteFile(dir / "empty", "");
  EXPECT_EQ(FileReader(dir / "empty").size(), 0u);
}

TEST(FileReaderTest, AMissingFileCannotBeOpened) {
  TempDir dir;
  const auto path = dir / "missing";
  EXPECT_EQ(FileIOErrorText([&] { FileReader reader(path); }),
            "Can't open file for reading: " + path.native());
}

TEST(FileReaderTest, ReadingPastTheEndThrows) {
  TempDir dir;
  const auto path = dir / "short";
  WriteFile(path, "abc");
  FileReader reader(path);
  std::string buffer(4, '\0');
  EXPECT_EQ(FileIOErrorText([&] { reader.read(buffer); }),
            "Can't read data from file: " + path.native());
}

TEST(FileReaderTest, AFileThatShrankAfterOpeningThrows) {
  TempDir dir;
  const auto path = dir / "shrinking";
  WriteFile(path, std::string(100, 'x'));
  FileReader reader(path);
  std::filesystem::resize_file(path, 10);
  std::string buffer(static_cast<std::size_t>(reader.size()), '\0');
  EXPECT_EQ(FileIOErrorText([&] { reader.read(buffer); }),
            "Can't read data from file: " + path.native());
}

TEST(FileWriterTest, ReplacesAnExistingFileFromTheFirstByte) {
  TempDir dir;
  const auto path = dir / "out";
  WriteFile(path, std::string(1000, 'o'));
  FileWriter writer(path);
  writer.write("new");
  writer.write("");
  writer.write(std::string("\0tail", 5));
  writer.close();
  EXPECT_EQ(ReadFile(path), std::string("new\0tail", 8));
  writer.close();  // a second close does nothing
}

TEST(FileWriterTest, AFileInAMissingDirectoryCannotBeOpened) {
  TempDir dir;
  const auto path = dir / "missing" / "out";
  EXPECT_EQ(FileIOErrorText([&] { FileWriter writer(path); }),
            "Can't open file for writing: " + path.native());
}

class FullDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kFullDevice)) {
      GTEST_SKIP() << kFullDevice << " is not available";
    }
  }
  const std::filesystem::path kFullDevice = "/dev/full";
};

TEST_F(FullDeviceTest, AWriteThatCannotReachTheFileThrows) {
  FileWriter writer(kFullDevice);
  // Larger than any stream buffer, so the bytes go to the device at once.
  EXPECT_EQ(FileIOErrorText([&] { writer.write(std::string(1 << 20, 'x')); }),
            "Can't write file: /dev/full");
}

TEST_F(FullDeviceTest, BufferedBytesThatCannotBeFlushedFailTheClose) {
  FileWriter writer(kFullDevice);
  writer.write("a few buffered bytes");
  EXPECT_EQ(FileIOErrorText([&] { writer.close(); }), "Can't write file: /dev/full");
}

}  // namespace
}  // namespace tarnwick::transaction
