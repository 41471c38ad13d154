#include "tarnwick/transaction/answer_budget.h"

#include <grpc/slice.h>
#include <grpcpp/impl/rpc_method.h>
#include <grpcpp/support/slice.h>

#include <algorithm>
#include <limits>
#include <map>
#include <string>

#include "tarnwick/acl.h"
#include "tarnwick/entity.h"
#include "tarnwick/logging.h"
#include "voskel/entity/v1/main.grpc.pb.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::transaction {

namespace v1 = voskel::entity::v1;
using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

namespace {

// Protobuf's own default nesting limit: deeper bytes do not parse.
constexpr int kMaxDepth = 100;
// What an allocation costs beyond its bytes (header, rounding).
constexpr std::uint64_t kAllocationOverhead = 16;
// A slot of a repeated field (a pointer), with the field's spare capacity.
constexpr std::uint64_t kRepeatedSlot = 2 * sizeof(void*);
// A string object; its characters beyond the small-string buffer come on
// top.
constexpr std::uint64_t kStringObject = sizeof(std::string) + kAllocationOverhead;
constexpr std::size_t kSmallString = 15;
// A field the schema does not know, kept by the parser with its bytes.
constexpr std::uint64_t kUnknownField = 48;

}  // namespace

// One message type of a model: its own cost and how to read each field
// number.
struct AnswerModel::Type {
  enum class Kind : std::uint8_t { UNKNOWN, SCALAR, STRING, MESSAGE };
  struct Field {
    Kind kind = Kind::UNKNOWN;
    bool repeated = false;
    const Type* message = nullptr;
  };
  std::uint64_t cost = 0;
  // Indexed by field number; numbers beyond it are unknown.
  std::vector<Field> fields;
};

namespace {

using Type = AnswerModel::Type;

// The wire reader: every read checks the bounds first.
class Walker {
 public:
  explicit Walker(AnswerModel::Estimate* estimate) : estimate(estimate) {}

  // Walks the fields of one message of `type` from `p` to `end` (or, for a
  // group, to its end-group key of `group_field`, leaving `p` after it).
  bool Message(const Type* type, const std::uint8_t*& p, const std::uint8_t* end, int depth,
               std::uint32_t group_field) {
    if (depth > kMaxDepth) {
      return false;
    }
    while (p < end) {
      std::uint64_t key = 0;
      if (!Varint(p, end, &key) || key > std::numeric_limits<std::uint32_t>::max()) {
        return false;
      }
      const auto number = static_cast<std::uint32_t>(key >> 3);
      const auto wire_type = static_cast<int>(key & 7);
      if (wire_type == 4) {
        // An end-group key ends only the group it belongs to.
        return group_field != 0 && number == group_field;
      }
      if (number == 0) {
        return false;
      }
      const Type::Field* field = nullptr;
      if (type != nullptr && number < type->fields.size() &&
          type->fields[number].kind != Type::Kind::UNKNOWN) {
        field = &type->fields[number];
      }
      if (!Field(field, wire_type, number, p, end, depth)) {
        return false;
      }
    }
    // Bytes that end inside a group are cut off.
    return group_field == 0;
  }

 private:
  static bool Varint(const std::uint8_t*& p, const std::uint8_t* end, std::uint64_t* value) {
    std::uint64_t result = 0;
    for (int shift = 0; shift < 70; shift += 7) {
      if (p >= end) {
        return false;
      }
      // Bits beyond the 64th are dropped, as the parser drops them.
      const std::uint8_t byte = *p++;
      result |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) {
        *value = result;
        return true;
      }
    }
    return false;
  }

  void Add(std::uint64_t bytes) {
    estimate->bytes = estimate->bytes > std::numeric_limits<std::uint64_t>::max() - bytes
                          ? std::numeric_limits<std::uint64_t>::max()
                          : estimate->bytes + bytes;
  }

  static std::uint64_t StringCost(std::uint64_t length) {
    return kStringObject + (length > kSmallString ? length + 1 : 0);
  }

  bool Field(const Type::Field* field, int wire_type, std::uint32_t number, const std::uint8_t*& p,
             const std::uint8_t* end, int depth) {
    const bool known = field != nullptr;
    switch (wire_type) {
      case 0: {
        std::uint64_t ignored = 0;
        if (!Varint(p, end, &ignored)) {
          return false;
        }
        // A varint of a message or string field is kept as an unknown field.
        const bool scalar = known && field->kind == Type::Kind::SCALAR;
        Add(!scalar ? kUnknownField : field->repeated ? sizeof(std::uint64_t) : 0);
        return true;
      }
      case 1:
      case 5: {
        const std::size_t width = wire_type == 1 ? 8 : 4;
        if (static_cast<std::size_t>(end - p) < width) {
          return false;
        }
        p += width;
        const bool scalar = known && field->kind == Type::Kind::SCALAR;
        Add(!scalar ? kUnknownField : field->repeated ? sizeof(std::uint64_t) : 0);
        return true;
      }
      case 2: {
        std::uint64_t length = 0;
        if (!Varint(p, end, &length) || length > static_cast<std::uint64_t>(end - p)) {
          return false;
        }
        const std::uint8_t* body = p;
        const std::uint8_t* body_end = p + length;
        p = body_end;
        if (!known) {
          Add(kUnknownField + length);
          return true;
        }
        switch (field->kind) {
          case Type::Kind::MESSAGE:
            ++estimate->messages;
            Add(field->message->cost + (field->repeated ? kRepeatedSlot : 0));
            return Message(field->message, body, body_end, depth + 1, 0);
          case Type::Kind::STRING:
            Add(StringCost(length) + (field->repeated ? kRepeatedSlot : 0));
            return true;
          case Type::Kind::SCALAR:
            // Packed: each element takes at least one byte and at most
            // eight in memory.
            Add(field->repeated ? length * sizeof(std::uint64_t) : kUnknownField + length);
            return true;
          case Type::Kind::UNKNOWN:
            break;
        }
        return false;
      }
      case 3: {
        // A group is never part of this schema: kept as unknown fields,
        // with everything in it.
        Add(kUnknownField);
        return Message(nullptr, p, end, depth + 1, number);
      }
      default:
        return false;
    }
  }

  AnswerModel::Estimate* estimate;
};

}  // namespace

AnswerModel::AnswerModel(
    const Descriptor& root,
    const std::vector<std::pair<const Descriptor*, std::uint64_t>>& object_costs) {
  std::map<const Descriptor*, Type*> made;
  std::vector<const Descriptor*> pending;
  const auto type_of = [&](const Descriptor* descriptor) {
    auto& slot = made[descriptor];
    if (slot == nullptr) {
      types.push_back(std::make_unique<Type>());
      slot = types.back().get();
      pending.push_back(descriptor);
    }
    return slot;
  };
  root_type = type_of(&root);
  while (!pending.empty()) {
    const Descriptor* descriptor = pending.back();
    pending.pop_back();
    Type* type = made[descriptor];
    const google::protobuf::Message* prototype =
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(descriptor);
    type->cost = (prototype != nullptr ? prototype->SpaceUsedLong() : sizeof(void*) * 8) +
                 kAllocationOverhead;
    for (const auto& [object, bytes] : object_costs) {
      if (object == descriptor) {
        type->cost += bytes;
      }
    }
    int highest = 0;
    for (int i = 0; i < descriptor->field_count(); ++i) {
      highest = std::max(highest, descriptor->field(i)->number());
    }
    type->fields.resize(static_cast<std::size_t>(highest) + 1);
    for (int i = 0; i < descriptor->field_count(); ++i) {
      const FieldDescriptor* field = descriptor->field(i);
      Type::Field& entry = type->fields[static_cast<std::size_t>(field->number())];
      entry.repeated = field->is_repeated();
      switch (field->cpp_type()) {
        case FieldDescriptor::CPPTYPE_MESSAGE:
          entry.kind = Type::Kind::MESSAGE;
          entry.message = type_of(field->message_type());
          break;
        case FieldDescriptor::CPPTYPE_STRING:
          entry.kind = Type::Kind::STRING;
          break;
        default:
          entry.kind = Type::Kind::SCALAR;
          break;
      }
    }
  }
}

AnswerModel::~AnswerModel() = default;

const AnswerModel& AnswerModel::MultiTransaction() {
  // Each entity response and id response becomes an Entity of the result
  // set (with its slot there).
  static const AnswerModel* const model = new AnswerModel(
      *v1::MultiTransactionResponse::descriptor(),
      {{v1::EntityResponse::descriptor(), sizeof(entity::Entity) + kAllocationOverhead + 8},
       {v1::IdResponse::descriptor(), sizeof(entity::Entity) + kAllocationOverhead + 8}});
  return *model;
}

const AnswerModel& AnswerModel::AclRetrieval() {
  // Each list is moved into a message of its own, leaving the emptied one
  // behind, and becomes an Acl.
  static const AnswerModel* const model =
      new AnswerModel(*v1::MultiRetrieveEntityACLResponse::descriptor(),
                      {{v1::EntityACL::descriptor(),
                        sizeof(acl::Acl) + sizeof(v1::EntityACL) + 2 * kAllocationOverhead}});
  return *model;
}

AnswerModel::Estimate AnswerModel::Measure(const std::uint8_t* data, std::size_t size) const {
  Estimate estimate;
  estimate.messages = 1;
  estimate.bytes = root_type->cost;
  Walker walker(&estimate);
  const std::uint8_t* p = data;
  estimate.well_formed = walker.Message(root_type, p, data + size, 0, 0);
  return estimate;
}

TransactionStatus AnswerOverBudgetStatus(std::size_t wire_bytes,
                                         const AnswerModel::Estimate& estimate,
                                         std::uint64_t max_answer_memory) {
  return TransactionStatus(
      StatusCode::RESOURCE_EXHAUSTED,
      get_status_description(StatusCode::RESOURCE_EXHAUSTED) +
          " Original error: The server's answer of " + std::to_string(wire_bytes) +
          " bytes holds " + std::to_string(estimate.messages) + " messages that would take about " +
          std::to_string(estimate.bytes) +
          " bytes of memory, more than the connection's limit of " +
          std::to_string(max_answer_memory) +
          " bytes per answer; nothing of it was used. Raise \"max_answer_memory\" in the "
          "connection's entry of the client configuration file, or call "
          "ConnectionConfiguration::SetMaxAnswerMemory before the connection is made.");
}

grpc::Status BudgetedAnswer::Receive(grpc::ByteBuffer* bytes) {
  // gRPC hands the buffer over: it is released here on every path, as its
  // own deserializers do.
  struct Release {
    grpc::ByteBuffer* bytes;
    ~Release() { bytes->Clear(); }
  } release{bytes};
  std::vector<grpc::Slice> slices;
  if (!bytes->Dump(&slices).ok()) {
    return grpc::Status(grpc::StatusCode::INTERNAL, "the answer's bytes could not be read");
  }
  // One slice (the common case) is read in place; several are joined.
  std::string joined;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  if (slices.size() == 1) {
    data = slices[0].begin();
    size = slices[0].size();
  } else {
    joined.reserve(bytes->Length());
    for (const grpc::Slice& slice : slices) {
      joined.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
    }
    data = reinterpret_cast<const std::uint8_t*>(joined.data());
    size = joined.size();
  }
  const AnswerModel::Estimate estimate = model->Measure(data, size);
  if (!estimate.well_formed) {
    return grpc::Status(grpc::StatusCode::INTERNAL, "the answer is no valid message");
  }
  if (estimate.bytes > max_answer_memory) {
    refusal = AnswerOverBudgetStatus(size, estimate, max_answer_memory);
    logging::LoggerOutputStream(logging::TARNWICK_LOG_CHANNEL_TRANSACTION,
                                logging::TARNWICK_LOG_LEVEL_ERROR)
        << refusal->GetDescription();
    return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, "answer over its memory budget");
  }
  if (size > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      !message->ParseFromArray(data, static_cast<int>(size))) {
    return grpc::Status(grpc::StatusCode::INTERNAL, "the answer is no valid message");
  }
  return grpc::Status::OK;
}

std::unique_ptr<grpc::ClientAsyncResponseReader<BudgetedAnswer>> PrepareBudgetedCall(
    grpc::ChannelInterface* channel, const char* method, grpc::ClientContext* context,
    const google::protobuf::MessageLite& request, grpc::CompletionQueue* queue) {
  const grpc::internal::RpcMethod rpc_method(method, grpc::internal::RpcMethod::NORMAL_RPC);
  return std::unique_ptr<grpc::ClientAsyncResponseReader<BudgetedAnswer>>(
      grpc::internal::ClientAsyncResponseReaderHelper::Create<BudgetedAnswer,
                                                              google::protobuf::MessageLite>(
          channel, queue, rpc_method, context, request));
}

void BudgetedCall::Start(const AnswerBudget& budget, Method method, grpc::ClientContext* context,
                         const google::protobuf::MessageLite& request,
                         google::protobuf::Message* response, grpc::CompletionQueue* queue,
                         grpc::Status* status, void* tag) {
  static const std::string multi_transaction =
      std::string("/") + v1::EntityTransactionService::service_full_name() + "/MultiTransaction";
  static const std::string acl_retrieval = std::string("/") +
                                           v1::EntityTransactionService::service_full_name() +
                                           "/MultiRetrieveEntityACL";
  const bool entities = method == Method::MULTI_TRANSACTION;
  answer.emplace(response, entities ? AnswerModel::MultiTransaction() : AnswerModel::AclRetrieval(),
                 budget.max_answer_memory);
  rpc = PrepareBudgetedCall(budget.channel.get(),
                            entities ? multi_transaction.c_str() : acl_retrieval.c_str(), context,
                            request, queue);
  rpc->StartCall();
  rpc->Finish(&*answer, status, tag);
}

TransactionStatus BudgetedCall::Outcome(const TransactionStatus& call_status) const {
  return answer && answer->Refusal() ? *answer->Refusal() : call_status;
}

}  // namespace tarnwick::transaction
