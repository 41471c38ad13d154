/*
 * Reads and builds the wire message that describes a data type: atomic, a reference to a named
 * type, or a list of either. DataType holds the message and makes its reference and list views on
 * first use; these point at the same message and are cached. A getter asked for the wrong kind
 * answers with a shared empty instance or UNSPECIFIED, so callers need no null checks. The cached
 * views are dropped on a move, because the message then changes hands.
 */
#include "tarnwick/data_type.h"

#include <utility>

#include "tarnwick/entity/in_place_writes.h"

namespace tarnwick::entity {

using ProtoDataType = voskel::entity::v1::DataType;
using ProtoListDataType = voskel::entity::v1::ListDataType;

namespace {

// The message viewed by the shared empty instances, which live until process
// exit: a static message, on no arena.
ProtoDataType* empty_instance_message() {
  static ProtoDataType message;
  return &message;
}

const std::string& empty_name() {
  static const std::string empty_name;
  return empty_name;
}

}  // namespace

// ReferenceDataType

ReferenceDataType::ReferenceDataType(ProtoDataType* wrapped) : ScalarProtoMessageWrapper(wrapped) {}

const std::string& ReferenceDataType::GetName() const {
  if (wrapped == nullptr) {
    return empty_name();
  }
  // The wrapper holds the whole data type message, so the name can sit on two paths. A list of
  // references to "A" gives "A" through this branch, a direct reference to "A" through the next
  // one.
  if (wrapped->has_list_data_type() && wrapped->list_data_type().has_reference_data_type()) {
    return wrapped->list_data_type().reference_data_type().name();
  }
  if (wrapped->has_reference_data_type()) {
    return wrapped->reference_data_type().name();
  }
  return empty_name();
}

const ReferenceDataType& ReferenceDataType::GetEmptyInstance() {
  static const ReferenceDataType instance(empty_instance_message());
  return instance;
}

// ListDataType

ListDataType::ListDataType(ProtoDataType* wrapped) : ScalarProtoMessageWrapper(wrapped) {}

ListDataType::~ListDataType() = default;

// For a message that is no list, list_data_type() gives protobuf's default instance, whose case is
// unset, so the answer is false.
bool ListDataType::IsListOfAtomic() const {
  return wrapped != nullptr &&
         wrapped->list_data_type().list_data_type_case() == ProtoListDataType::kAtomicDataType;
}

bool ListDataType::IsListOfReference() const {
  return wrapped != nullptr &&
         wrapped->list_data_type().list_data_type_case() == ProtoListDataType::kReferenceDataType;
}

AtomicDataType ListDataType::GetAtomicDataType() const {
  if (!IsListOfAtomic()) {
    return AtomicDataType::UNSPECIFIED;
  }
  // Converted by number, the reverse of the cast in write_data_type, so both enums must keep
  // matching values.
  return static_cast<AtomicDataType>(wrapped->list_data_type().atomic_data_type());
}

const ReferenceDataType& ListDataType::GetReferenceDataType() const {
  if (!IsListOfReference()) {
    return ReferenceDataType::GetEmptyInstance();
  }
  if (!reference_data_type) {
    reference_data_type.reset(new ReferenceDataType(wrapped));
  }
  return *reference_data_type;
}

const ListDataType& ListDataType::GetEmptyInstance() {
  static const ListDataType empty_instance(empty_instance_message());
  return empty_instance;
}

// DataType

DataType::DataType(const std::string& name, bool list_type) : ScalarProtoMessageWrapper() {
  write_data_type(wrapped, name, list_type);
}

DataType::DataType(AtomicDataType type, bool list_type) : ScalarProtoMessageWrapper() {
  write_data_type(wrapped, type, list_type);
}

DataType::DataType(ProtoDataType* wrapped) : ScalarProtoMessageWrapper(wrapped) {}

// The base takes the message and storage before the body clears the source. A moved-from DataType
// is undefined, and its getters return the empty instances.
DataType::DataType(DataType&& other) noexcept
    : ScalarProtoMessageWrapper(other.wrapped, std::move(other.storage)) {
  other.wrapped = nullptr;
  other.reference_data_type.reset();
  other.list_data_type.reset();
}

DataType& DataType::operator=(DataType&& other) noexcept {
  // Without this test, self-assignment would set the only message pointer to null.
  if (this != &other) {
    reference_data_type.reset();
    list_data_type.reset();
    other.reference_data_type.reset();
    other.list_data_type.reset();
    wrapped = other.wrapped;
    other.wrapped = nullptr;
    storage = std::move(other.storage);
  }
  return *this;
}

DataType::~DataType() = default;

// A message with no kind set is not undefined, although the three kind tests below are false for
// it too.
bool DataType::IsUndefined() const { return wrapped == nullptr; }

bool DataType::IsAtomic() const {
  return wrapped != nullptr && wrapped->data_type_case() == ProtoDataType::kAtomicDataType;
}

bool DataType::IsReference() const {
  return wrapped != nullptr && wrapped->data_type_case() == ProtoDataType::kReferenceDataType;
}

bool DataType::IsList() const {
  return wrapped != nullptr && wrapped->data_type_case() == ProtoDataType::kListDataType;
}

AtomicDataType DataType::GetAsAtomic() const {
  if (!IsAtomic()) {
    return AtomicDataType::UNSPECIFIED;
  }
  return static_cast<AtomicDataType>(wrapped->atomic_data_type());
}

// Answers for a direct reference only; a list of references is read through
// GetAsList().GetReferenceDataType().
const ReferenceDataType& DataType::GetAsReference() const {
  if (!IsReference()) {
    return ReferenceDataType::GetEmptyInstance();
  }
  if (!reference_data_type) {
    reference_data_type.reset(new ReferenceDataType(wrapped));
  }
  return *reference_data_type;
}

const ListDataType& DataType::GetAsList() const {
  if (!IsList()) {
    return ListDataType::GetEmptyInstance();
  }
  if (!list_data_type) {
    list_data_type.reset(new ListDataType(wrapped));
  }
  return *list_data_type;
}

}  // namespace tarnwick::entity
