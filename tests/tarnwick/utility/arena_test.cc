/*
 * Checks that one Arena is shared across the process and its threads, and that resetting it frees
 * the messages on it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tarnwick/arena.h"
#include "voskel/entity/v1/main.pb.h"

namespace {

using tarnwick::utility::get_arena;
using voskel::entity::v1::Entity;

TEST(ArenaTest, OneArenaExistsFromLoadTime) {
  google::protobuf::Arena* arena = get_arena();
  ASSERT_NE(arena, nullptr);
  EXPECT_EQ(get_arena(), arena);
  std::atomic<google::protobuf::Arena*> from_thread{nullptr};
  // The join orders the thread's store before the load below and ends the use of the captured
  // locals.
  std::thread([&] { from_thread = get_arena(); }).join();
  EXPECT_EQ(from_thread.load(), arena);
}

TEST(ArenaTest, MessagesLiveOnTheArenaUntilReset) {
  auto* entity = google::protobuf::Arena::CreateMessage<Entity>(get_arena());
  entity->set_name("on the arena");
  EXPECT_EQ(entity->GetArena(), get_arena());
  EXPECT_GT(get_arena()->SpaceUsed(), 0u);
  // Frees entity too, so that pointer must not be used from here on.
  tarnwick::utility::reset_arena();
  EXPECT_EQ(get_arena()->SpaceUsed(), 0u);
  // The arena stays usable after a reset.
  auto* again = google::protobuf::Arena::CreateMessage<Entity>(get_arena());
  again->set_id("1");
  EXPECT_EQ(again->id(), "1");
}

}  // namespace
