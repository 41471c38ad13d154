#ifndef TARNWICK_TRANSACTION_ANSWER_CHECK_H_
#define TARNWICK_TRANSACTION_ANSWER_CHECK_H_

// The check that a MultiTransaction answer answers what was asked, before
// anything of it is used: a server (or whatever stands in its place) must
// not be able to pass off fewer, more, reordered or other sub-responses as
// the outcome of the request.

#include <optional>

#include "tarnwick/transaction_status.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::transaction {

// Nothing when `response` has exactly one sub-response per sub-request of
// `request`, in the same order, each of the kind asked for:
//   insertion -> insert response; update -> update response naming the
//   updated entity; deletion -> delete response naming the deleted entity;
//   retrieval by id -> an entity response naming that entity; query -> a
//   find, select or count result.
// An id response or entity response without an id passes as long as it
// carries an error (a server that could not even name the entity); any
// other id must be the one asked for.
//
// Otherwise the status the transaction ends with: INTERNAL (13) with a text
// saying what did not match (the first difference found), also logged at
// error level.
std::optional<TransactionStatus> CheckAnswer(
    const voskel::entity::v1::MultiTransactionRequest& request,
    const voskel::entity::v1::MultiTransactionResponse& response);

}  // namespace tarnwick::transaction

#endif  // TARNWICK_TRANSACTION_ANSWER_CHECK_H_
