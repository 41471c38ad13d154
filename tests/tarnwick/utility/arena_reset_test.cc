// reset_arena frees every message on the process-wide arena; none of the
// library's objects, not even its shared ones that live until process exit,
// may be among them.

#include <gtest/gtest.h>

#include "tarnwick/arena.h"
#include "tarnwick/connection.h"
#include "tarnwick/connection_configuration.h"
#include "tarnwick/data_type.h"
#include "tarnwick/transaction.h"

namespace {

using tarnwick::entity::AtomicDataType;
using tarnwick::entity::DataType;

// Reads the shared empty objects: the reference and list views of a data
// type that is neither, and the result table of a transaction that received
// none. Everything else it touches is gone when it returns.
void ReadSharedEmptyObjects(const tarnwick::connection::Connection& connection) {
  const DataType text(AtomicDataType::TEXT, false);
  EXPECT_EQ(text.GetAsReference().GetName(), "");
  EXPECT_FALSE(text.GetAsList().IsListOfAtomic());
  EXPECT_EQ(text.GetAsList().GetAtomicDataType(), AtomicDataType::UNSPECIFIED);
  const auto transaction = connection.CreateTransaction();
  EXPECT_EQ(transaction->GetResultTable().size(), 0);
  EXPECT_EQ(transaction->GetResultTable().GetHeader().size(), 0);
}

TEST(ArenaResetTest, SharedEmptyObjectsSurviveAReset) {
  // Nothing is sent: a transaction that never executes needs no server.
  const tarnwick::connection::Connection connection(
      tarnwick::configuration::InsecureConnectionConfiguration("127.0.0.1", 1));
  // Made before the reset and read after it: AddressSanitizer reports a read
  // of freed arena memory if they lived on the arena.
  ReadSharedEmptyObjects(connection);
  tarnwick::utility::reset_arena();
  ReadSharedEmptyObjects(connection);
}

}  // namespace
