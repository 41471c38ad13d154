/*
 * Checks how FileReader and FileWriter carry bytes between memory and disk, and that failures
 * surface as FileIOError with a text naming the path. The reader tests cover sized reads and files
 * shorter than the request. The writer tests follow the path of the data from write() into a
 * temporary file and, through commit(), to the target; without a commit the target must stay
 * untouched. Each test works in its own TempDir, and the last fixture lowers a process-wide file
 * size limit to provoke failing writes.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <filesystem>
#include <string>
#include <vector>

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
  // Exceptions of other types pass through to GoogleTest, which fails the test with them.
  try {
    action();
  } catch (const FileIOError& error) {
    return error.what();
  }
  // ADD_FAILURE lets the function go on to its return, where FAIL would need a void function.
  ADD_FAILURE() << "no FileIOError thrown";
  return "";
}

TEST(FileReaderTest, ReadsTheFileInPiecesOfTheBufferSize) {
  TempDir dir;
  // The explicit length keeps the NUL at index 10 and what follows it: 10 digits + 1 NUL + 3
  // letters = 14. Without it the string would end after the digits.
  const std::string content("0123456789\0abc", 14);
  WriteFile(dir / "in", content);

  FileReader reader(dir / "in");
  EXPECT_EQ(reader.size(), content.size());
  std::string piece(10, '\0');
  EXPECT_EQ(reader.read(piece), 10u);
  EXPECT_EQ(piece, content.substr(0, 10));
  // The second read continues where the first one stopped, so the 4 bytes left of 14 are asked for
  // exactly.
  piece.resize(4);
  EXPECT_EQ(reader.read(piece), 4u);
  EXPECT_EQ(piece, content.substr(10));
  // At the end of the file an empty buffer asks for nothing, so the read returns 0 and does not
  // throw.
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
  // One byte more than the file holds: a short read is an error, not a return value of 3.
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
  // The throw depends on size() still giving the 100 bytes seen at opening, of which only 10 are
  // left. A size taken afresh would make the read fit.
  std::string buffer(static_cast<std::size_t>(reader.size()), '\0');
  EXPECT_EQ(FileIOErrorText([&] { reader.read(buffer); }),
            "Can't read data from file: " + path.native());
}

// The files in `dir` other than `keep`.
std::vector<std::string> OtherFiles(const std::filesystem::path& dir, const std::string& keep) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename() != keep) {
      names.push_back(entry.path().filename().string());
    }
  }
  return names;
}

mode_t ModeOf(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  // The mask drops the file type bits, so that the result compares directly with values such as
  // 0640.
  return status.st_mode & 07777;
}

TEST(FileWriterTest, ReplacesAnExistingFileOnlyOnCommit) {
  TempDir dir;
  const auto path = dir / "out";
  WriteFile(path, std::string(1000, 'o'));
  // Set explicitly so that the umask has no influence, and different from the temporary file's
  // 0600, so the check after the commit shows that the target's mode was carried over.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  FileWriter writer(path);
  writer.write("new");
  writer.write("");
  // Again an explicit length for a leading NUL; the three writes add up to 3 + 0 + 5 = 8 bytes.
  writer.write(std::string("\0tail", 5));
  // Until the commit the target keeps its bytes; the new ones sit in an
  // owner-only temporary file next to it.
  EXPECT_EQ(ReadFile(path), std::string(1000, 'o'));
  ASSERT_FALSE(writer.temporary_path().empty());
  EXPECT_EQ(writer.temporary_path().parent_path(), dir.path());
  EXPECT_EQ(ModeOf(writer.temporary_path()), 0600u);
  EXPECT_EQ(writer.size(), 8u);
  writer.commit();
  EXPECT_EQ(ReadFile(path), std::string("new\0tail", 8));
  EXPECT_EQ(ModeOf(path), 0640u);
  EXPECT_TRUE(OtherFiles(dir.path(), "out").empty());
  writer.commit();  // a second commit does nothing
}

TEST(FileWriterTest, ANewFileGetsTheModeOfTheUmask) {
  TempDir dir;
  const auto path = dir / "new";
  // The umask belongs to the whole process, so it is put back after the block. A new file's usual
  // 0666 without the bits of 027 gives the expected 0640.
  const mode_t mask = ::umask(027);
  {
    FileWriter writer(path);
    writer.write(std::string(200000, 'n'));
    EXPECT_FALSE(std::filesystem::exists(path));
    writer.commit();
  }
  ::umask(mask);
  EXPECT_EQ(ReadFile(path), std::string(200000, 'n'));
  EXPECT_EQ(ModeOf(path), 0640u);
}

TEST(FileWriterTest, DiscardAndDestructionLeaveTheTargetAsItWas) {
  TempDir dir;
  const auto existing = dir / "existing";
  WriteFile(existing, "old bytes");
  {
    FileWriter writer(existing);
    writer.write(std::string(100000, 'x'));
    // A discarded writer has no temporary file any more and refuses further writes, naming the
    // target in the error.
    writer.discard();
    EXPECT_TRUE(writer.temporary_path().empty());
    EXPECT_EQ(FileIOErrorText([&] { writer.write("more"); }),
              "Can't write file: " + existing.native());
  }
  {
    FileWriter writer(existing);
    writer.write("never committed");
  }
  {
    FileWriter writer(dir / "absent");
    writer.write("never committed");
  }
  // Checked after the blocks have closed, when the destructors of the uncommitted writers have
  // run.
  EXPECT_EQ(ReadFile(existing), "old bytes");
  EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
  EXPECT_TRUE(OtherFiles(dir.path(), "existing").empty());
}

TEST(FileWriterTest, ASymbolicLinkStaysAndTheFileItNamesIsReplaced) {
  TempDir dir;
  WriteFile(dir / "real", "old");
  std::filesystem::create_symlink(dir / "real", dir / "link");
  FileWriter writer(dir / "link");
  writer.write("new");
  writer.commit();
  // is_symlink looks at the link itself. A writer that replaced the link instead of its target
  // would fail here and leave "old" in the real file.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
  EXPECT_EQ(ReadFile(dir / "real"), "new");
}

TEST(FileWriterTest, AFileInAMissingDirectoryCannotBeOpened) {
  TempDir dir;
  const auto path = dir / "missing" / "out";
  EXPECT_EQ(FileIOErrorText([&] { FileWriter writer(path); }),
            "Can't open file for writing: " + path.native());
}

// Writes fail as on a full disk: the process may write files of at most
// `limit` bytes (SIGXFSZ ignored, so the write returns EFBIG instead).
class FileSizeLimitTest : public ::testing::Test {
 protected:
  // Lowers only the soft limit, since an unprivileged process could not raise a lowered hard limit
  // again. The old values are saved first, for TearDown.
  void Limit(rlim_t limit) {
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lowered = saved;
    lowered.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
    limited = true;
  }
  // Runs after a failed assertion too, so later tests get their limit and signal handler back. The
  // flag matters because `saved` is all zero until Limit has run, and restoring that would forbid
  // file growth.
  void TearDown() override {
    if (limited) {
      setrlimit(RLIMIT_FSIZE, &saved);
      std::signal(SIGXFSZ, previous_handler);
    }
  }

  TempDir dir;
  struct rlimit saved {};
  void (*previous_handler)(int) = SIG_DFL;
  bool limited = false;
};

TEST_F(FileSizeLimitTest, AWriteThatCannotReachTheFileThrows) {
  const auto path = dir / "out";
  FileWriter writer(path);
  // The write of 1 << 20 = 1048576 bytes passes this limit, so write() itself throws, before any
  // commit.
  Limit(65536);
  // Larger than any stream buffer, so the bytes go to the file at once.
  EXPECT_EQ(FileIOErrorText([&] { writer.write(std::string(1 << 20, 'x')); }),
            "Can't write file: " + path.native());
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(FileSizeLimitTest, BufferedBytesThatCannotBeFlushedFailTheCommit) {
  const auto path = dir / "out";
  FileWriter writer(path);
  // With a limit of 0 no byte can reach the file, yet the short write must not throw, as it stays
  // in the buffer. The error appears only when commit() flushes.
  Limit(0);
  writer.write("a few buffered bytes");
  EXPECT_EQ(FileIOErrorText([&] { writer.commit(); }), "Can't write file: " + path.native());
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace tarnwick::transaction
