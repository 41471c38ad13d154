#ifndef TARNWICK_ARENA_H_
#define TARNWICK_ARENA_H_

// The storage of the library's wire messages.
//
// Every message the library creates lives on an arena shared, by an atomic
// reference count, by the objects that view it: a transaction's request,
// response and everything received for it share the transaction's arena
// with its result set, its entities, its result table and the values read
// from it; an object a program builds (an entity, a property, a value, ...)
// has an arena of its own. The arena is freed with the last object that
// holds it, on whichever thread that object is destroyed.
//
// The process-wide arena of get_arena() is no longer used by the library;
// it holds only what a program creates on it itself.

#include <google/protobuf/arena.h>

#include <cstddef>
#include <memory>

#include "tarnwick/export.h"

namespace tarnwick::utility {

// Shared ownership of one arena. Copies may be made and dropped from any
// thread at any time; allocation on the arena is thread-safe. An object
// holding a copy keeps every message on the arena valid.
using SharedArena = std::shared_ptr<google::protobuf::Arena>;

// A new arena whose first block of at least `first_block_size` bytes comes
// in one allocation with the arena and its reference count (sizes above
// 16 KiB get a 16 KiB first block). Later blocks double in size as the
// arena needs them, up to 256 KiB for a first block of 4 KiB or more (a
// transaction's), up to Protocol Buffers' default of 8 KiB otherwise.
TARNWICK_EXPORT SharedArena make_shared_arena(std::size_t first_block_size);

// The first block of a transaction's arena: the request and response of a
// small transaction (a few retrievals) fit into it.
inline constexpr std::size_t kTransactionFirstBlockSize = 4096;
// The first block of the arena of an object a program builds.
inline constexpr std::size_t kObjectFirstBlockSize = 512;

// The process-wide arena; never null. Allocation on it is thread-safe. The
// library puts nothing on it.
TARNWICK_EXPORT google::protobuf::Arena* get_arena();

// Frees at once every message a program has created on the process-wide
// arena. Safe to call at any time from any thread as far as the library is
// concerned: no object of the library uses that arena. The program must not
// use its own messages on it afterwards, nor allocate on it while the reset
// runs.
TARNWICK_EXPORT void reset_arena();

}  // namespace tarnwick::utility

#endif  // TARNWICK_ARENA_H_
