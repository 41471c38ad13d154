#ifndef TARNWICK_PROTOBUF_WRAPPER_H_
#define TARNWICK_PROTOBUF_WRAPPER_H_

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <google/protobuf/arena.h>
#include <google/protobuf/message.h>
#include <google/protobuf/repeated_ptr_field.h>

#include "tarnwick/arena.h"
#include "tarnwick/export.h"

namespace tarnwick::utility {

// The JSON text of `message` as all wrappers print it: the canonical proto3
// JSON mapping with whitespace added (one blank of indentation per level,
// a newline after each field and after the closing brace), fields at their
// default values left out, enums by name and field names in their JSON
// (lowerCamelCase) form. A printer error is ignored and whatever text was
// produced is returned.
TARNWICK_EXPORT std::string message_to_json_text(const google::protobuf::Message& message);

// Fills `message` from `text` in the JSON form message_to_json_text prints
// (proto3 JSON mapping; field names in either form). An enumeration value
// may also be given by its short name, the wire name without the prefix
// its UNSPECIFIED value carries ("RECORD" for "ENTITY_ROLE_RECORD"). Throws
// std::invalid_argument with the parser's message when `text` is no such
// JSON form; `message` may be partly filled then.
TARNWICK_EXPORT void message_from_json_text(const std::string& text,
                                            google::protobuf::Message* message);

// Abstract base of all views over wire messages. `T` is a generated message
// class or a repeated field of messages.
//
// Ownership: a wrapper never frees the message it views. It may hold a
// share of the arena the message lives on (`storage`), which keeps the
// message valid as long as the wrapper, whatever else is destroyed first:
// wrappers that build their own message, and the entities, values and
// tables a transaction hands out, hold one. A wrapper without a share views
// a message owned elsewhere (a sub-object borrowed from its owner, such as a
// property from Entity::GetProperties().mutable_at(i), or a message a
// program passed in), which must outlive it. Not thread-safe: one wrapper
// is used by one thread at a time; wrappers sharing an arena may be used
// and destroyed on different threads.
template <typename T>
class ProtoMessageWrapper {
 public:
  virtual ~ProtoMessageWrapper() = 0;
  virtual const std::string ToString() const = 0;

 protected:
  explicit ProtoMessageWrapper(T* wrapped, SharedArena storage = nullptr)
      : storage(std::move(storage)), wrapped(wrapped) {}
  ProtoMessageWrapper(const ProtoMessageWrapper&) = default;
  ProtoMessageWrapper(ProtoMessageWrapper&&) noexcept = default;
  ProtoMessageWrapper& operator=(const ProtoMessageWrapper&) = default;
  ProtoMessageWrapper& operator=(ProtoMessageWrapper&&) noexcept = default;

  // The share of the arena holding the viewed message; null when the
  // message is owned elsewhere. Declared first: it is released after
  // everything else of the wrapper.
  SharedArena storage;
  // The viewed message; null for a wrapper that views nothing.
  T* wrapped;
};

template <typename T>
inline ProtoMessageWrapper<T>::~ProtoMessageWrapper() = default;

// A view of one wire message.
template <typename T>
class ScalarProtoMessageWrapper : public ProtoMessageWrapper<T> {
 public:
  // Views a new, empty message on an arena of its own.
  ScalarProtoMessageWrapper()
      : ProtoMessageWrapper<T>(nullptr, make_shared_arena(kObjectFirstBlockSize)) {
    this->wrapped = google::protobuf::Arena::CreateMessage<T>(this->storage.get());
  }
  // Views `wrapped` in place; null gives a wrapper that views nothing. The
  // message is owned elsewhere and must outlive the wrapper.
  explicit ScalarProtoMessageWrapper(T* wrapped) : ProtoMessageWrapper<T>(wrapped) {}
  // Views `wrapped`, which lives on `storage`, keeping it alive.
  ScalarProtoMessageWrapper(T* wrapped, SharedArena storage)
      : ProtoMessageWrapper<T>(wrapped, std::move(storage)) {}
  ~ScalarProtoMessageWrapper() override = default;

  // The JSON text of the viewed message (see message_to_json_text), or "{}\n"
  // when the wrapper views nothing.
  const std::string ToString() const override {
    if (this->wrapped == nullptr) {
      return "{}\n";
    }
    return message_to_json_text(*this->wrapped);
  }

 protected:
  ScalarProtoMessageWrapper(const ScalarProtoMessageWrapper&) = default;
  ScalarProtoMessageWrapper(ScalarProtoMessageWrapper&&) noexcept = default;
  ScalarProtoMessageWrapper& operator=(const ScalarProtoMessageWrapper&) = default;
  ScalarProtoMessageWrapper& operator=(ScalarProtoMessageWrapper&&) noexcept = default;
};

}  // namespace tarnwick::utility

namespace tarnwick::entity {

// An indexed list view of a repeated field of messages `P`, handing out
// wrappers `T` of its elements.
//
// The list is borrowed from the object that made it (an entity) and valid as
// long as that object; so are its element wrappers. Element wrappers are
// built on the first access of an index and cached (at most one per index);
// they belong to the list and are destroyed with it, or by Remove for the
// removed element. A pointer returned by mutable_at stays
// valid until that element is removed or the list is destroyed; removing an
// earlier element moves the cached wrapper to the lower index without
// rebuilding it. Not thread-safe, even for const operations (they fill the
// cache).
template <typename T, typename P>
class RepeatedPtrFieldWrapper
    : public utility::ProtoMessageWrapper<google::protobuf::RepeatedPtrField<P>> {
 public:
  using Field = google::protobuf::RepeatedPtrField<P>;

  ~RepeatedPtrFieldWrapper() override {
    if (owns_field) {
      delete this->wrapped;
    }
  }
  RepeatedPtrFieldWrapper(const RepeatedPtrFieldWrapper&) = delete;
  RepeatedPtrFieldWrapper& operator=(const RepeatedPtrFieldWrapper&) = delete;

  // The number of elements.
  int size() const { return this->wrapped->size(); }

  // The wrapper of element `index`; the same pointer on every call for the
  // same element. Throws std::out_of_range ("Container has size <size>") for
  // an index below 0 or not below size(); the list is unchanged then.
  T* mutable_at(int index) const {
    check_index(index);
    auto found = wrappers.find(index);
    if (found == wrappers.end()) {
      found = wrappers.emplace(index, T(this->wrapped->Mutable(index))).first;
    }
    return &found->second;
  }

  // "[]\n" for an empty list; otherwise "[\n", the JSON text of each element
  // separated by ",\n" (replacing the newline ending the element), and "]\n".
  const std::string ToString() const override {
    if (this->wrapped->empty()) {
      return "[]\n";
    }
    std::string text = "[\n";
    for (int i = 0; i < this->wrapped->size(); ++i) {
      text += utility::message_to_json_text(this->wrapped->Get(i));
      if (i + 1 < this->wrapped->size()) {
        text.back() = ',';
        text += '\n';
      }
    }
    text += "]\n";
    return text;
  }

 protected:
  // Views `field` in place; it belongs to the owner of the list.
  explicit RepeatedPtrFieldWrapper(Field* field) : utility::ProtoMessageWrapper<Field>(field) {}
  // Views a new, empty repeated field on `arena`, or on the heap, owned by
  // the list, when `arena` is null.
  explicit RepeatedPtrFieldWrapper(google::protobuf::Arena* arena)
      : utility::ProtoMessageWrapper<Field>(google::protobuf::Arena::Create<Field>(arena)),
        owns_field(arena == nullptr) {}

  // Removes element `index`; later elements move down one position. Destroys
  // only the cached wrapper of the removed element; cached wrappers of later
  // elements stay valid and answer to the index one lower. Throws
  // std::out_of_range like mutable_at for a bad index, changing nothing.
  void Remove(int index) {
    check_index(index);
    this->wrapped->DeleteSubrange(index, 1);
    wrappers.erase(index);
    const int new_size = this->wrapped->size();
    for (int key = index + 1; key <= new_size; ++key) {
      auto node = wrappers.extract(key);
      if (!node.empty()) {
        node.key() = key - 1;
        wrappers.insert(std::move(node));
      }
    }
  }

 private:
  void check_index(int index) const {
    if (index < 0 || index >= this->wrapped->size()) {
      throw std::out_of_range("Container has size " + std::to_string(this->wrapped->size()));
    }
  }

  // Element wrappers by index. Map nodes keep their addresses when re-keyed.
  mutable std::map<int, T> wrappers;
  // The field was created on the heap by this list.
  bool owns_field = false;
};

}  // namespace tarnwick::entity

#endif  // TARNWICK_PROTOBUF_WRAPPER_H_
