#ifndef TARNWICK_ENTITY_ENTITY_ACCESS_H_
#define TARNWICK_ENTITY_ENTITY_ACCESS_H_

#include "tarnwick/entity.h"
#include "tarnwick/file_descriptor.h"

namespace tarnwick::entity {

// What the library's transaction code reaches inside an entity and callers
// do not: the file descriptor that an upload registers its id in.
class EntityAccess {
 public:
  static FileDescriptor& GetFileDescriptor(Entity& entity) { return entity.file_descriptor; }
};

}  // namespace tarnwick::entity

#endif  // TARNWICK_ENTITY_ENTITY_ACCESS_H_
