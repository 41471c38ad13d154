#ifndef TARNWICK_ARENA_H_
#define TARNWICK_ARENA_H_

// The process-wide Protocol Buffers arena on which the library creates all
// of its wire messages. It is created while the library is loaded and
// destroyed at process exit; messages on it are never freed individually.

#include <google/protobuf/arena.h>

namespace tarnwick::utility {

// The process-wide arena; never null. Allocation on it is thread-safe.
google::protobuf::Arena* get_arena();

// Frees at once every message ever allocated on the arena. The library never
// calls it. Only for a caller that knows that no entity-model object or
// other user of an arena message is alive any more, and that no other
// thread uses the arena meanwhile.
void reset_arena();

}  // namespace tarnwick::utility

#endif  // TARNWICK_ARENA_H_
