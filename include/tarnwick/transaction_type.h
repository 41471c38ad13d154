#ifndef TARNWICK_TRANSACTION_TYPE_H_
#define TARNWICK_TRANSACTION_TYPE_H_

#include <cstdint>

namespace tarnwick::transaction {

// Which kinds of sub-requests a transaction holds. Building moves a
// transaction only from NONE to READ_ONLY or to MIXED_WRITE; the other
// values are honoured where a transaction has them.
enum class TransactionType : std::int32_t {
  NONE = 0,
  READ_ONLY = 1,
  INSERT = 2,
  UPDATE = 3,
  DELETE = 4,
  MIXED_WRITE = 5,
  // Rejected when executed.
  MIXED_READ_AND_WRITE = 6,
};

}  // namespace tarnwick::transaction

#endif  // TARNWICK_TRANSACTION_TYPE_H_
