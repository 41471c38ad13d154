// InsertEntity(Entity&&) hands the entity's message to the request without
// a copy when the entity alone holds its storage, and copies otherwise.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/entity_server.h"
#include "support/stored_record.h"
#include "tarnwick/arena.h"
#include "tarnwick/entity.h"
#include "tarnwick/property.h"
#include "tarnwick/transaction.h"
#include "tarnwick/transaction/request_building.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::transaction {
namespace {

namespace v1 = voskel::entity::v1;

std::unique_ptr<entity::Entity> BuiltRecord(const std::string& name) {
  auto record = std::make_unique<entity::Entity>();
  record->SetRole(entity::Role::RECORD);
  record->SetName(name);
  entity::Property property;
  property.SetName("moved_property_with_a_long_name");
  property.SetValue(std::string(100, 'm'));
  record->AppendProperty(property);
  return record;
}

TEST(InsertMoveTest, RequestViewsTheMessageOfAnEntityThatAloneHoldsItsStorage) {
  const utility::SharedArena storage = utility::make_shared_arena(4096);
  auto* request = google::protobuf::Arena::CreateMessage<v1::EntityRequest>(storage.get());
  std::vector<FileDescriptor> upload_files;
  std::vector<utility::SharedArena> kept;
  std::unique_ptr<entity::Entity> record = BuiltRecord("MovedRecord");

  move_entity_to_request(record.get(), request, &upload_files, &kept);
  EXPECT_EQ(kept.size(), 1u);
  // No copy: the request shows what is done through the entity afterwards.
  record->SetDescription("seen through the request");
  EXPECT_EQ(request->entity().description(), "seen through the request");
  // The request keeps the message once the entity is gone.
  record.reset();
  EXPECT_EQ(request->entity().name(), "MovedRecord");
  ASSERT_EQ(request->entity().properties_size(), 1);
  EXPECT_EQ(request->entity().properties(0).value().scalar_value().string_value(),
            std::string(100, 'm'));
  EXPECT_TRUE(upload_files.empty());
}

TEST(InsertMoveTest, SharedStorageOrARequestOffAnyArenaIsCopied) {
  std::vector<FileDescriptor> upload_files;
  std::vector<utility::SharedArena> kept;
  std::unique_ptr<entity::Entity> record = BuiltRecord("CopiedRecord");

  // A request on the heap would delete a message it views.
  v1::EntityRequest heap_request;
  move_entity_to_request(record.get(), &heap_request, &upload_files, &kept);
  EXPECT_TRUE(kept.empty());
  record->SetDescription("after the copy");
  EXPECT_EQ(heap_request.entity().name(), "CopiedRecord");
  EXPECT_EQ(heap_request.entity().description(), "");

  // An entity of a result set shares the transaction's storage.
  testing::EntityServer server;
  const std::string id = testing::InsertStoredRecord(server);
  auto retrieval = server.NewTransaction();
  retrieval->RetrieveById(id);
  retrieval->Execute();
  entity::Entity* retrieved = retrieval->GetResultSet().mutable_at(0);
  const utility::SharedArena storage = utility::make_shared_arena(4096);
  auto* request = google::protobuf::Arena::CreateMessage<v1::EntityRequest>(storage.get());
  move_entity_to_request(retrieved, request, &upload_files, &kept);
  EXPECT_TRUE(kept.empty());
  retrieved->SetDescription("after the copy");
  EXPECT_EQ(request->entity().description(), testing::kStoredDescription);
}

TEST(InsertMoveTest, MovedEntitiesAreInserted) {
  testing::EntityServer server;
  auto insertion = server.NewTransaction();
  for (int i = 0; i < 3; ++i) {
    std::unique_ptr<entity::Entity> record = BuiltRecord("MovedAndInserted" + std::to_string(i));
    ASSERT_EQ(insertion->InsertEntity(std::move(*record)), StatusCode::GO_ON);
    // Destroying a moved-from entity before the execution is allowed.
  }
  insertion->Execute();
  ASSERT_EQ(insertion->GetResultSet().size(), 3u);
  auto retrieval = server.NewTransaction();
  retrieval->RetrieveById(insertion->GetResultSet().at(2).GetId());
  retrieval->Execute();
  const entity::Entity& inserted = retrieval->GetResultSet().at(0);
  EXPECT_EQ(inserted.GetName(), "MovedAndInserted2");
  ASSERT_EQ(inserted.GetProperties().size(), 1);
  EXPECT_EQ(inserted.GetProperties().mutable_at(0)->GetValue().GetAsString(),
            std::string(100, 'm'));
}

}  // namespace
}  // namespace tarnwick::transaction
