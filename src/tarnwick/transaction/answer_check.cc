/*
 * Compares a multi-transaction answer with its request pair by pair and turns the first difference
 * into an error status. CheckAnswer settles the counts, then lets Matches judge each pair; only
 * for a pair that fails do the two Describe overloads supply the wording, which Mismatch logs and
 * wraps into the returned status. Nothing is kept between calls.
 */
#include "tarnwick/transaction/answer_check.h"

#include <string>

#include "tarnwick/logging.h"
#include "tarnwick/status_code.h"

namespace tarnwick::transaction {

namespace v1 = voskel::entity::v1;

namespace {

// "sub-request 2 (a deletion of entity 7)"
std::string Describe(const v1::TransactionRequest& sub_request) {
  switch (sub_request.wrapped_requests_case()) {
    case v1::TransactionRequest::kInsertRequest:
      return "an insertion";
    case v1::TransactionRequest::kUpdateRequest:
      return "an update of entity " + sub_request.update_request().entity_request().entity().id();
    case v1::TransactionRequest::kDeleteRequest:
      return "a deletion of entity " + sub_request.delete_request().id();
    case v1::TransactionRequest::kRetrieveRequest:
      // Only a query is told apart here. Any other case, an unset one included, is described by
      // its id, which protobuf returns as an empty string when it was not set.
      if (sub_request.retrieve_request().wrapped_request_case() == v1::RetrieveRequest::kQuery) {
        return "a query";
      }
      return "a retrieval of entity " + sub_request.retrieve_request().id();
    default:
      return "an empty sub-request";
  }
}

// Goes one level deeper for retrievals, because entities and find, select and count results all
// arrive inside a retrieve response. The id is left out: CheckAnswer appends the one Matches
// reported.
std::string Describe(const v1::TransactionResponse& sub_response) {
  switch (sub_response.transaction_response_case()) {
    case v1::TransactionResponse::kInsertResponse:
      return "an insertion's answer";
    case v1::TransactionResponse::kUpdateResponse:
      return "an update's answer";
    case v1::TransactionResponse::kDeleteResponse:
      return "a deletion's answer";
    case v1::TransactionResponse::kRetrieveResponse:
      switch (sub_response.retrieve_response().retrieve_response_case()) {
        case v1::RetrieveResponse::kEntityResponse:
          return "a retrieved entity";
        case v1::RetrieveResponse::kFindResult:
          return "a find result";
        case v1::RetrieveResponse::kSelectResult:
          return "a select result";
        case v1::RetrieveResponse::kCountResult:
          return "a count result";
        default:
          return "an empty retrieval answer";
      }
    default:
      return "an empty sub-response";
  }
}

// Whether an answer naming `answered` (with `errors` messages) names the
// entity `asked`.
bool Names(const std::string& answered, int errors, const std::string& asked) {
  // With "7" asked, "7" passes with or without errors, "" passes only with at least one error, and
  // "8" fails however many errors it carries.
  return answered == asked || (answered.empty() && errors > 0);
}

// Whether `sub_response` is of the kind `sub_request` asks for, naming its
// entity; the answered id for the text when not.
bool Matches(const v1::TransactionRequest& sub_request, const v1::TransactionResponse& sub_response,
             std::string* answered_id) {
  // The request's kind picks the test, so a response of another kind, or with none set, fails its
  // has_ check before any id is read.
  switch (sub_request.wrapped_requests_case()) {
    case v1::TransactionRequest::kInsertRequest:
      // No id is compared for an insertion, and answered_id stays empty.
      return sub_response.has_insert_response();
    case v1::TransactionRequest::kUpdateRequest: {
      if (!sub_response.has_update_response()) {
        return false;
      }
      // The id is handed out before it is compared, so that a mismatch can still be quoted by the
      // caller.
      const v1::IdResponse& id = sub_response.update_response().id_response();
      *answered_id = id.id();
      return Names(id.id(), id.errors_size(),
                   sub_request.update_request().entity_request().entity().id());
    }
    case v1::TransactionRequest::kDeleteRequest: {
      if (!sub_response.has_delete_response()) {
        return false;
      }
      const v1::IdResponse& id = sub_response.delete_response().id_response();
      *answered_id = id.id();
      return Names(id.id(), id.errors_size(), sub_request.delete_request().id());
    }
    case v1::TransactionRequest::kRetrieveRequest: {
      if (!sub_response.has_retrieve_response()) {
        return false;
      }
      const v1::RetrieveResponse& answer = sub_response.retrieve_response();
      if (sub_request.retrieve_request().wrapped_request_case() == v1::RetrieveRequest::kQuery) {
        // The count is recognised by which case is set, not by its value, so a count of 0 is a
        // valid answer too.
        return answer.has_find_result() || answer.has_select_result() ||
               answer.retrieve_response_case() == v1::RetrieveResponse::kCountResult;
      }
      if (!answer.has_entity_response()) {
        return false;
      }
      // A response without an entity yields protobuf's default instance and thus an empty id,
      // which passes only if the response carries errors.
      const v1::EntityResponse& entity = answer.entity_response();
      *answered_id = entity.entity().id();
      return Names(entity.entity().id(), entity.errors_size(), sub_request.retrieve_request().id());
    }
    default:
      // A sub-request with no kind set matches nothing, not even an equally empty sub-response.
      return false;
  }
}

// The log line gets the bare sentence; the status text puts the description of INTERNAL in front
// of it.
TransactionStatus Mismatch(const std::string& problem) {
  const std::string text = "The server's answer does not match the request: " + problem + ".";
  logging::LoggerOutputStream(logging::TARNWICK_LOG_CHANNEL_TRANSACTION,
                              logging::TARNWICK_LOG_LEVEL_ERROR)
      << text;
  return TransactionStatus(StatusCode::INTERNAL, get_status_description(StatusCode::INTERNAL) +
                                                     " Original error: " + text);
}

}  // namespace

std::optional<TransactionStatus> CheckAnswer(const v1::MultiTransactionRequest& request,
                                             const v1::MultiTransactionResponse& response) {
  const int asked = request.requests_size();
  const int answered = response.responses_size();
  // Must come before the loop, which indexes both lists with the same i. Two empty lists pass here
  // and skip the loop.
  if (answered != asked) {
    return Mismatch(std::to_string(answered) + " sub-response" + (answered == 1 ? "" : "s") +
                    " for " + std::to_string(asked) + " sub-request" + (asked == 1 ? "" : "s"));
  }
  for (int i = 0; i < asked; ++i) {
    // Fresh for each pair, so an id from an earlier pair cannot slip into the text.
    std::string answered_id;
    if (!Matches(request.requests(i), response.responses(i), &answered_id)) {
      std::string answer = Describe(response.responses(i));
      // Empty when the kind was already wrong or the answer had no id.
      if (!answered_id.empty()) {
        answer += " naming entity " + answered_id;
      }
      // Positions in the text count from 1. For i = 1 with entity 7 to delete and 8 answered:
      // "sub-response 2 is a deletion's answer naming entity 8, but sub-request 2 is a deletion of
      // entity 7".
      return Mismatch("sub-response " + std::to_string(i + 1) + " is " + answer +
                      ", but sub-request " + std::to_string(i + 1) + " is " +
                      Describe(request.requests(i)));
    }
  }
  return std::nullopt;
}

}  // namespace tarnwick::transaction
