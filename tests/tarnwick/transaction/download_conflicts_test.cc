// Downloads of one transaction that would collide are refused while the
// transaction is built: one entity into two targets, or two entities into
// one target. Each refusal names the entity and the path, adds nothing and
// leaves the transaction buildable.

#include "tarnwick/transaction/download_conflicts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/log_capture.h"
#include "tarnwick/logging.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction.h"

namespace tarnwick::transaction {
namespace {

using tarnwick::testing::LogCapture;

std::string Absolute(const std::string& path) {
  return std::filesystem::absolute(path).lexically_normal().string();
}

std::string Rejection(const std::string& message) {
  return "StatusCode (36) " + get_status_description(StatusCode::FILE_DOWNLOAD_ERROR) + ": " +
         message;
}

struct ConflictCase {
  const char* name;
  // Registered in order; the last is the one refused, or accepted when
  // `refusal` is empty.
  std::vector<std::pair<std::string, std::string>> downloads;
  std::string refusal;
};

class DownloadConflictTest : public ::testing::TestWithParam<ConflictCase> {};

TEST_P(DownloadConflictTest, IsRefusedWhenBuiltWithTheEntityAndThePath) {
  const ConflictCase& c = GetParam();
  Transaction transaction(nullptr, nullptr);
  for (std::size_t i = 0; i + 1 < c.downloads.size(); ++i) {
    ASSERT_EQ(transaction.RetrieveAndDownloadFileById(c.downloads[i].first, c.downloads[i].second),
              StatusCode::GO_ON);
  }
  LogCapture capture;
  const auto& [id, path] = c.downloads.back();
  const StatusCode code = transaction.RetrieveAndDownloadFileById(id, path);
  const auto errors = capture.Messages("tarnwick::transaction", logging::TARNWICK_LOG_LEVEL_ERROR);
  if (c.refusal.empty()) {
    EXPECT_EQ(code, StatusCode::GO_ON);
    EXPECT_TRUE(errors.empty()) << errors.front();
    return;
  }
  EXPECT_EQ(code, StatusCode::FILE_DOWNLOAD_ERROR);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], Rejection(c.refusal));
  // Still buildable, and the first registration stands.
  EXPECT_EQ(transaction.GetStatus().GetCode(), StatusCode::GO_ON);
  EXPECT_EQ(transaction.RetrieveAndDownloadFileById(c.downloads[0].first, c.downloads[0].second),
            StatusCode::GO_ON);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadConflictTest,
    ::testing::Values(
        ConflictCase{"OneEntityTwoTargets",
                     {{"42", "/tmp/first.bin"}, {"42", "/tmp/second.bin"}},
                     "The entity 42 is already downloaded to /tmp/first.bin in this transaction; "
                     "it cannot be downloaded to /tmp/second.bin as well."},
        ConflictCase{"TwoEntitiesOneTarget",
                     {{"7", "/tmp/one.bin"}, {"42", "/tmp/one.bin"}},
                     "The entity 42 cannot be downloaded to /tmp/one.bin: the entity 7 is "
                     "downloaded there in this transaction, and one file cannot hold both."},
        // The same file under other spellings.
        ConflictCase{"TwoEntitiesOneTargetSpelledDifferently",
                     {{"7", "/tmp/dir/../one.bin"}, {"42", "/tmp/./one.bin"}},
                     "The entity 42 cannot be downloaded to /tmp/one.bin: the entity 7 is "
                     "downloaded there in this transaction, and one file cannot hold both."},
        ConflictCase{"RelativeAndAbsolute",
                     {{"7", "one.bin"}, {"42", Absolute("one.bin")}},
                     "The entity 42 cannot be downloaded to " + Absolute("one.bin") +
                         ": the entity 7 is downloaded there in this transaction, and one file "
                         "cannot hold both."},
        ConflictCase{"ThirdCollidesWithFirst",
                     {{"1", "/tmp/a"}, {"2", "/tmp/b"}, {"3", "/tmp/a"}},
                     "The entity 3 cannot be downloaded to /tmp/a: the entity 1 is downloaded "
                     "there in this transaction, and one file cannot hold both."},
        // No conflicts: the same entity into the same target again, and
        // distinct entities into distinct targets.
        ConflictCase{"SameEntitySameTarget", {{"42", "/tmp/x"}, {"42", "/tmp/./x"}}, ""},
        ConflictCase{
            "DistinctTargets", {{"1", "/tmp/a"}, {"2", "/tmp/b"}, {"3", "relative/a"}}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CheckDownloadConflict, ChangesNothingAndAnswersGoOnWithoutRegistrations) {
  const std::map<std::string, entity::FileDescriptor> none;
  EXPECT_EQ(CheckDownloadConflict(none, "1", "/tmp/a"), StatusCode::GO_ON);
}

}  // namespace
}  // namespace tarnwick::transaction
