#ifndef TARNWICK_ENTITY_ENTITY_ACCESS_H_
#define TARNWICK_ENTITY_ENTITY_ACCESS_H_

#include "tarnwick/arena.h"
#include "tarnwick/entity.h"
#include "tarnwick/file_descriptor.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::entity {

// What the library's transaction code reaches inside an entity and callers
// do not: the file descriptor that an upload registers its id in, and the
// message with its storage that a moving insertion takes over.
class EntityAccess {
 public:
  static FileDescriptor& GetFileDescriptor(Entity& entity) { return entity.file_descriptor; }
  static const utility::SharedArena& GetStorage(const Entity& entity) { return entity.storage; }
  static voskel::entity::v1::Entity* GetMessage(Entity& entity) { return entity.wrapped; }
};

}  // namespace tarnwick::entity

#endif  // TARNWICK_ENTITY_ENTITY_ACCESS_H_
