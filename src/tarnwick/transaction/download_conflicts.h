#ifndef TARNWICK_TRANSACTION_DOWNLOAD_CONFLICTS_H_
#define TARNWICK_TRANSACTION_DOWNLOAD_CONFLICTS_H_

// The check that keeps the downloads of one transaction apart: every
// registered entity has one target, and no two entities share one. Either
// conflict would otherwise end in SUCCESS with a file that holds the wrong
// entity (or whichever download finished last) and local paths that lie.

#include <map>
#include <string>

#include "tarnwick/file_descriptor.h"
#include "tarnwick/status_code.h"

namespace tarnwick::transaction {

// Whether entity `id` may be downloaded to `local_path` next to the
// downloads already `registered` (entity id -> descriptor with its local
// path). Paths are compared made absolute and lexically normal ("a",
// "./a" and "dir/../a" are one target; symbolic links are not followed,
// because building does not touch the file system). The same entity
// registered again for the same target is no conflict.
//
// Returns GO_ON when it may; otherwise FILE_DOWNLOAD_ERROR, after logging
// the rejection (a line naming the entity and the path, in the format of
// every rejected building operation). Changes nothing.
StatusCode CheckDownloadConflict(const std::map<std::string, entity::FileDescriptor>& registered,
                                 const std::string& id, const std::string& local_path);

}  // namespace tarnwick::transaction

#endif  // TARNWICK_TRANSACTION_DOWNLOAD_CONFLICTS_H_
