#ifndef TARNWICK_TESTS_SUPPORT_FILE_ENTITIES_H_
#define TARNWICK_TESTS_SUPPORT_FILE_ENTITIES_H_

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "tarnwick/connection.h"
#include "tarnwick/entity.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction.h"

namespace tarnwick::testing {

// `size` bytes of every value, reproducible from `seed`.
inline std::string RandomContent(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string content(size, '\0');
  for (char& byte : content) {
    byte = static_cast<char>(generator());
  }
  return content;
}

// A transaction on `connection` inserting one file entity ("data", stored
// as "/stored/data.bin") whose local file is `local`.
inline std::unique_ptr<transaction::Transaction> PrepareFileInsertion(
    connection::Connection& connection, const std::filesystem::path& local) {
  entity::Entity file;
  file.SetRole(entity::Role::FILE);
  file.SetName("data");
  file.SetFilePath("/stored/data.bin");
  EXPECT_EQ(file.SetLocalPath(local), StatusCode::SUCCESS);
  auto transaction = connection.CreateTransaction();
  EXPECT_EQ(transaction->InsertEntity(&file), StatusCode::GO_ON);
  return transaction;
}

}  // namespace tarnwick::testing

#endif  // TARNWICK_TESTS_SUPPORT_FILE_ENTITIES_H_
