#ifndef TARNWICK_ACL_ACL_ANSWER_CHECK_H_
#define TARNWICK_ACL_ACL_ANSWER_CHECK_H_

// The check that an answer to a retrieval of access-control lists holds the
// lists asked for, before any of them reaches the caller: a list of another
// entity must never be shown as the list of the entity asked for.

#include <optional>

#include "tarnwick/transaction_status.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::acl {

// Nothing when `response` holds exactly one list per id of `request`, in
// the order of the ids, each naming its id. Otherwise the status the
// retrieval ends with: INTERNAL (13) with a text saying what did not match
// (the first difference found), also logged at error level.
std::optional<transaction::TransactionStatus> CheckAclAnswer(
    const voskel::entity::v1::MultiRetrieveEntityACLRequest& request,
    const voskel::entity::v1::MultiRetrieveEntityACLResponse& response);

}  // namespace tarnwick::acl

#endif  // TARNWICK_ACL_ACL_ANSWER_CHECK_H_
