/*
 * Views or owns one wire parent message; moving hands the message over and leaves the source with
 * none.
 */
#include "tarnwick/parent.h"

#include <utility>

namespace tarnwick::entity {

Parent::Parent() = default;

Parent::Parent(voskel::entity::v1::Parent* wrapped) : ScalarProtoMessageWrapper(wrapped) {}

Parent::Parent(Parent&& other) noexcept
    : ScalarProtoMessageWrapper(other.wrapped, std::move(other.storage)) {
  other.wrapped = nullptr;
}

Parent::~Parent() = default;

}  // namespace tarnwick::entity
