#ifndef TARNWICK_TRANSACTION_REQUEST_BUILDING_H_
#define TARNWICK_TRANSACTION_REQUEST_BUILDING_H_

#include <string>
#include <vector>

#include "tarnwick/arena.h"
#include "tarnwick/entity.h"
#include "tarnwick/file_descriptor.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::transaction {

// Copies the entity's wire message into `entity_request`. For an entity with
// a local path it also creates the request's upload identifier (a new file
// id, no registration id yet), points the entity's file descriptor at it and
// appends a copy of that descriptor to `upload_files`.
void add_entity_to_request(entity::Entity* entity,
                           voskel::entity::v1::EntityRequest* entity_request,
                           std::vector<entity::FileDescriptor>* upload_files);

// Puts the entity's wire message into `entity_request` (which lives on an
// arena) without copying it when the entity is the only holder of its
// storage (an entity a program built): the request then views the message
// and `kept_storage` receives a share of the storage, which must live as
// long as the request. Otherwise (a request off any arena, an entity that
// shares its storage, such as one of a result set) as
// add_entity_to_request. A local file is prepared for upload either way.
void move_entity_to_request(entity::Entity* entity,
                            voskel::entity::v1::EntityRequest* entity_request,
                            std::vector<entity::FileDescriptor>* upload_files,
                            std::vector<utility::SharedArena>* kept_storage);

// A new file identifier: ten lowercase hexadecimal digits from a freshly
// seeded Mersenne twister. Uniqueness is left to chance.
std::string get_next_file_id();

}  // namespace tarnwick::transaction

#endif  // TARNWICK_TRANSACTION_REQUEST_BUILDING_H_
