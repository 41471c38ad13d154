#ifndef TARNWICK_FILE_DESCRIPTOR_H_
#define TARNWICK_FILE_DESCRIPTOR_H_

#include <filesystem>

#include "voskel/entity/v1/main.pb.h"

#include "tarnwick/export.h"

namespace tarnwick::entity {

// The client-side file information of an entity. Copies of it are handed to
// the upload and download machinery. It owns only `local_path`; the two
// pointers are views of wire messages owned elsewhere.
struct TARNWICK_EXPORT FileDescriptor {
  // The wire id under which the file content is transmitted; null until a
  // transaction prepares an upload (or download) for the entity.
  voskel::entity::v1::FileTransmissionId* file_transmission_id = nullptr;
  // The entity's wire file descriptor as it stood when the entity object was
  // constructed; null if the wire entity had none then.
  voskel::entity::v1::FileDescriptor* wrapped = nullptr;
  // The file in the local file system; empty when none is set.
  std::filesystem::path local_path;
};

}  // namespace tarnwick::entity

#endif  // TARNWICK_FILE_DESCRIPTOR_H_
