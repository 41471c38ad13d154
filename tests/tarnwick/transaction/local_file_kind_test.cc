// Files to upload and download targets that are no regular files (FIFOs,
// devices, sockets, directories) are refused by name, at once, without being
// opened: opening a FIFO would wait for its other end, for ever.

#include "tarnwick/transaction/local_file_kind.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "support/temp_dir.h"
#include "tarnwick/entity.h"
#include "tarnwick/role.h"
#include "tarnwick/transaction.h"
#include "tarnwick/transaction/file_io_error.h"
#include "tarnwick/transaction/file_reader.h"
#include "tarnwick/transaction/file_writer.h"

namespace tarnwick::transaction {
namespace {

using tarnwick::testing::TempDir;
using tarnwick::testing::WriteFile;
using ::testing::HasSubstr;

// Runs `check` on a thread of its own and waits at most 5 s. A check that
// blocks in an open of `fifo` is released by opening the FIFO's other end
// (the test fails then).
template <class Result>
Result Bounded(const std::function<Result()>& check, const std::filesystem::path& fifo) {
  auto result = std::async(std::launch::async, check);
  if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "the check blocked";
    const int other_end = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    Result value = result.get();
    if (other_end >= 0) {
      ::close(other_end);
    }
    return value;
  }
  return result.get();
}

std::string OpenFailure(const std::function<void()>& open) {
  try {
    open();
  } catch (const FileIOError& error) {
    return error.what();
  }
  return "";
}

class LocalFileKindTest : public ::testing::Test {
 protected:
  LocalFileKindTest() {
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(directory);
    std::filesystem::create_symlink(fifo, link_to_fifo);
    WriteFile(regular, "content");
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket_path.native().size() < sizeof address.sun_path) {
      std::strcpy(address.sun_path, socket_path.c_str());
      EXPECT_EQ(::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    socket_descriptor = descriptor;
  }
  ~LocalFileKindTest() override { ::close(socket_descriptor); }

  TempDir dir;
  const std::filesystem::path fifo = dir / "fifo";
  const std::filesystem::path link_to_fifo = dir / "link";
  const std::filesystem::path directory = dir / "directory";
  const std::filesystem::path socket_path = dir / "socket";
  const std::filesystem::path regular = dir / "regular";
  int socket_descriptor = -1;
};

TEST_F(LocalFileKindTest, NonRegularSourcesAndTargetsAreRefusedAtOnceByName) {
  const struct {
    std::filesystem::path path;
    const char* kind;
  } cases[] = {
      {fifo, "a FIFO"},
      {link_to_fifo, "a FIFO"},
      {"/dev/zero", "a character device"},
      {"/dev/null", "a character device"},
      {socket_path, "a socket"},
      {directory, "a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string expected = c.path.string() + " is " + c.kind + ", not a regular file";
    EXPECT_EQ(NonRegularKind(c.path), std::optional<std::string>(c.kind));

    // The upload source, when it is named.
    entity::Entity file;
    file.SetRole(entity::Role::FILE);
    const StatusCode source = Bounded<StatusCode>([&] { return file.SetLocalPath(c.path); }, fifo);
    EXPECT_EQ(source, std::string(c.kind) == "a directory" ? StatusCode::LOCAL_PATH_IS_DIRECTORY
                                                           : StatusCode::FILE_UPLOAD_ERROR);
    EXPECT_TRUE(file.GetLocalPath().empty());

    // The download target, when the transaction is built.
    Transaction transaction(nullptr, nullptr);
    EXPECT_EQ(
        Bounded<StatusCode>(
            [&] { return transaction.RetrieveAndDownloadFileById("7", c.path.string()); }, fifo),
        StatusCode::FILE_DOWNLOAD_ERROR);
    EXPECT_EQ(transaction.GetStatus().GetCode(), StatusCode::INITIAL);

    // And once more when the file is opened (it may have changed since).
    EXPECT_EQ(
        Bounded<std::string>([&] { return OpenFailure([&] { FileReader reader(c.path); }); }, fifo),
        "Can't open file for reading: " + expected + ".");
    EXPECT_EQ(
        Bounded<std::string>([&] { return OpenFailure([&] { FileWriter writer(c.path); }); }, fifo),
        "Can't open file for writing: " + expected + ".");
  }
  // The FIFO is still one; nothing replaced it.
  EXPECT_EQ(NonRegularKind(fifo), std::optional<std::string>("a FIFO"));
}

TEST_F(LocalFileKindTest, RegularFilesAndNewTargetsAreAccepted) {
  EXPECT_EQ(NonRegularKind(regular), std::nullopt);
  EXPECT_EQ(NonRegularKind(dir / "missing"), std::nullopt);
  entity::Entity file;
  file.SetRole(entity::Role::FILE);
  EXPECT_EQ(file.SetLocalPath(regular), StatusCode::SUCCESS);
  Transaction transaction(nullptr, nullptr);
  EXPECT_EQ(transaction.RetrieveAndDownloadFileById("7", regular.string()), StatusCode::GO_ON);
  EXPECT_EQ(transaction.RetrieveAndDownloadFileById("8", (dir / "new").string()),
            StatusCode::GO_ON);
  EXPECT_EQ(OpenFailure([&] { FileReader reader(regular); }), "");
  EXPECT_EQ(OpenFailure([&] { FileWriter writer(dir / "new"); }), "");
}

}  // namespace
}  // namespace tarnwick::transaction
