/*
 * Compares a retrieval's request with its response by position: first the number of lists, then
 * the id of each list, stopping at the first difference. A mismatch becomes one text that goes
 * both to the error log and into the returned status.
 */
#include "tarnwick/acl/acl_answer_check.h"

#include <string>

#include "tarnwick/logging.h"
#include "tarnwick/status_code.h"

namespace tarnwick::acl {

namespace {

transaction::TransactionStatus Mismatch(const std::string& problem) {
  const std::string text =
      "The server's answer does not match the access-control list request: " + problem + ".";
  logging::LoggerOutputStream(logging::TARNWICK_LOG_CHANNEL_TRANSACTION,
                              logging::TARNWICK_LOG_LEVEL_ERROR)
      << text;
  return transaction::TransactionStatus(
      StatusCode::INTERNAL,
      get_status_description(StatusCode::INTERNAL) + " Original error: " + text);
}

std::string Lists(int count) { return std::to_string(count) + (count == 1 ? " list" : " lists"); }

}  // namespace

std::optional<transaction::TransactionStatus> CheckAclAnswer(
    const voskel::entity::v1::MultiRetrieveEntityACLRequest& request,
    const voskel::entity::v1::MultiRetrieveEntityACLResponse& response) {
  const int asked = request.id_size();
  const int answered = response.acls_size();
  if (answered != asked) {
    return Mismatch(Lists(answered) + " for " + std::to_string(asked) +
                    (asked == 1 ? " id" : " ids"));
  }
  // The counts are equal here, so `i` is valid in both messages. The order counts too: ids a, b
  // answered with b, a fail at i = 0 and are reported as list 1.
  for (int i = 0; i < asked; ++i) {
    if (response.acls(i).id() != request.id(i)) {
      return Mismatch("list " + std::to_string(i + 1) + " is for entity \"" +
                      response.acls(i).id() + "\", but entity \"" + request.id(i) +
                      "\" was asked for");
    }
  }
  return std::nullopt;
}

}  // namespace tarnwick::acl
