#ifndef TARNWICK_TRANSACTION_ANSWER_BUDGET_H_
#define TARNWICK_TRANSACTION_ANSWER_BUDGET_H_

// The memory one answer may cost. gRPC reassembles an answer of up to the
// receive limit before the client sees it, so that limit bounds the bytes on
// the wire only; what those bytes become once parsed is not bounded by it:
// an empty sub-message is two bytes on the wire but a whole message object
// (and, for an entity, an Entity with its wrappers) in memory. A budgeted
// call therefore receives its answer as bytes, estimates from them what the
// objects built from it will take, without building any, and refuses an
// answer over its budget before anything is parsed.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/support/async_unary_call.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/config.h>
#include <grpcpp/support/status.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "tarnwick/transaction_status.h"

namespace tarnwick::transaction {

// How the objects of one kind of answer are costed: the protobuf message
// objects of every nested message, string and repeated element, plus
// `object_costs` for the messages of which the library builds an object of
// its own (an Entity per entity response, say). Immutable once made;
// shared by all calls.
class AnswerModel {
 public:
  // The models of the library's answers (made on first use, never freed).
  static const AnswerModel& MultiTransaction();
  static const AnswerModel& AclRetrieval();

  // `root`: the answer's message type; each entry of `object_costs` adds
  // its bytes to every message of that type.
  AnswerModel(const google::protobuf::Descriptor& root,
              const std::vector<std::pair<const google::protobuf::Descriptor*, std::uint64_t>>&
                  object_costs);
  ~AnswerModel();
  AnswerModel(const AnswerModel&) = delete;
  AnswerModel& operator=(const AnswerModel&) = delete;

  struct Estimate {
    // False for bytes that are no valid serialization of the root type
    // (parsing them would fail too); the counts are then partial.
    bool well_formed = false;
    // Messages in the answer, itself included.
    std::uint64_t messages = 0;
    // The estimated memory of everything built from the answer.
    std::uint64_t bytes = 0;
  };
  // Walks the wire format of `data` without building anything. Safe for
  // any bytes: never reads outside [data, data + size), nesting deeper than
  // protobuf's own recursion limit is not well formed.
  Estimate Measure(const std::uint8_t* data, std::size_t size) const;

  struct Type;

 private:
  const Type* root_type;
  std::vector<std::unique_ptr<Type>> types;
};

// The status of an answer refused for its memory: RESOURCE_EXHAUSTED (8)
// with a text naming "max_answer_memory".
TransactionStatus AnswerOverBudgetStatus(std::size_t wire_bytes,
                                         const AnswerModel::Estimate& estimate,
                                         std::uint64_t max_answer_memory);

// A message received as bytes, held to a budget before it is parsed. gRPC
// hands the bytes to Receive (through the serialization traits below) on the
// thread that takes the call's completion event; the message and the
// refusal are read there afterwards.
class BudgetedAnswer {
 public:
  // `message` is the answer's destination, not owned.
  BudgetedAnswer(google::protobuf::Message* message, const AnswerModel& model,
                 std::uint64_t max_answer_memory)
      : message(message), model(&model), max_answer_memory(max_answer_memory) {}

  // Estimates, then refuses (a non-OK status, Refusal() set and logged at
  // error level) or parses the bytes into the message. Bytes that do not
  // parse give a non-OK status without a refusal.
  grpc::Status Receive(grpc::ByteBuffer* bytes);

  // Set when the answer was refused for its memory.
  const std::optional<TransactionStatus>& Refusal() const { return refusal; }

 private:
  google::protobuf::Message* message;
  const AnswerModel* model;
  std::uint64_t max_answer_memory;
  std::optional<TransactionStatus> refusal;
};

// Where budgeted calls go: the channel of the stub and the budget. A call
// without one (a transaction made from stubs alone) goes through the stub
// unbudgeted.
struct AnswerBudget {
  std::shared_ptr<grpc::ChannelInterface> channel;
  std::uint64_t max_answer_memory = 0;
};

// Prepares, without starting it, the unary call of `method` (its full path,
// "/package.Service/Method", a string that lives for ever) with `request`,
// whose answer goes to `answer` when it is finished.
std::unique_ptr<grpc::ClientAsyncResponseReader<BudgetedAnswer>> PrepareBudgetedCall(
    grpc::ChannelInterface* channel, const char* method, grpc::ClientContext* context,
    const google::protobuf::MessageLite& request, grpc::CompletionQueue* queue);

// One budgeted unary call of a handler: starts it and tells the handler's
// outcome. Lives as long as the call (a member of the handler).
class BudgetedCall {
 public:
  enum class Method { MULTI_TRANSACTION, ACL_RETRIEVAL };

  // Prepares and starts the call of `method` with `request` on the budget's
  // channel and requests its final status into `status` with `tag`; the
  // answer is parsed into `response` (not owned) only when it is within the
  // budget. An answer over it ends the call with its event's ok false.
  void Start(const AnswerBudget& budget, Method method, grpc::ClientContext* context,
             const google::protobuf::MessageLite& request, google::protobuf::Message* response,
             grpc::CompletionQueue* queue, grpc::Status* status, void* tag);
  // The refusal of an answer over the budget, else `call_status`.
  TransactionStatus Outcome(const TransactionStatus& call_status) const;

 private:
  std::optional<BudgetedAnswer> answer;
  std::unique_ptr<grpc::ClientAsyncResponseReader<BudgetedAnswer>> rpc;
};

}  // namespace tarnwick::transaction

template <>
class grpc::SerializationTraits<tarnwick::transaction::BudgetedAnswer> {
 public:
  // Never sent.
  static grpc::Status Serialize(const tarnwick::transaction::BudgetedAnswer& /*answer*/,
                                grpc::ByteBuffer* /*buffer*/, bool* /*own_buffer*/) {
    return grpc::Status(grpc::StatusCode::INTERNAL, "not a message to send");
  }
  static grpc::Status Deserialize(grpc::ByteBuffer* buffer,
                                  tarnwick::transaction::BudgetedAnswer* answer) {
    return answer->Receive(buffer);
  }
};

#endif  // TARNWICK_TRANSACTION_ANSWER_BUDGET_H_
