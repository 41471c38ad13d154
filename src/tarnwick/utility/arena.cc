#include "tarnwick/arena.h"

#include <cstddef>
#include <memory>

namespace tarnwick::utility {

namespace {

// The largest block a transaction's arena allocates once its first block is
// full; the blocks double from the first block's size up to it. Protocol
// Buffers' default of 8 KiB scatters a large request or response over many
// small heap blocks, which made serialising 10,000 inserted entities take
// twice as long as serialising the same request built on the heap; with
// blocks of up to 256 KiB it takes about as long, and at most one partly
// filled block is wasted. The arenas of the small objects a program builds
// keep the default: storing a policy of their own in the first block costs
// about 25 ns per object, and they rarely outgrow 8 KiB blocks.
constexpr std::size_t kMaxBlockSize = 256 * 1024;

google::protobuf::ArenaOptions TransactionOptions(char* first_block, std::size_t size) {
  google::protobuf::ArenaOptions options;
  options.initial_block = first_block;
  options.initial_block_size = size;
  options.max_block_size = kMaxBlockSize;
  return options;
}

// An arena with its first block in the same object, so that make_shared
// places both and the reference count in one allocation. The block is
// declared first: the arena writes its bookkeeping into it on construction.
template <std::size_t kBlockSize, bool kLargeBlocks>
struct ArenaWithFirstBlock;

template <std::size_t kBlockSize>
struct ArenaWithFirstBlock<kBlockSize, false> {
  ArenaWithFirstBlock() : arena(first_block, kBlockSize) {}
  ArenaWithFirstBlock(const ArenaWithFirstBlock&) = delete;
  ArenaWithFirstBlock& operator=(const ArenaWithFirstBlock&) = delete;

  alignas(std::max_align_t) char first_block[kBlockSize];
  google::protobuf::Arena arena;
};

template <std::size_t kBlockSize>
struct ArenaWithFirstBlock<kBlockSize, true> {
  ArenaWithFirstBlock() : arena(TransactionOptions(first_block, kBlockSize)) {}
  ArenaWithFirstBlock(const ArenaWithFirstBlock&) = delete;
  ArenaWithFirstBlock& operator=(const ArenaWithFirstBlock&) = delete;

  alignas(std::max_align_t) char first_block[kBlockSize];
  google::protobuf::Arena arena;
};

template <std::size_t kBlockSize>
SharedArena make_arena() {
  auto holder = std::make_shared<
      ArenaWithFirstBlock<kBlockSize, (kBlockSize >= kTransactionFirstBlockSize)>>();
  // Aliasing: the pointer is the arena, the count is the holder's.
  return SharedArena(holder, &holder->arena);
}

}  // namespace

SharedArena make_shared_arena(std::size_t first_block_size) {
  if (first_block_size <= 512) {
    return make_arena<512>();
  }
  if (first_block_size <= 1024) {
    return make_arena<1024>();
  }
  if (first_block_size <= 4096) {
    return make_arena<4096>();
  }
  return make_arena<16384>();
}

}  // namespace tarnwick::utility
