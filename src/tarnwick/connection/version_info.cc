/*
 * Wraps a version message, substituting an empty one for null so readers need no check.
 */
#include "tarnwick/version_info.h"

namespace tarnwick::info {

VersionInfo::VersionInfo(voskel::info::v1::VersionInfo* info)
    : info(info != nullptr ? info : new voskel::info::v1::VersionInfo()) {}

VersionInfo::~VersionInfo() = default;

}  // namespace tarnwick::info
