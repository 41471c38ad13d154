/*
 * Wraps a version message and renders it as text.
 */
#include "tarnwick/version_info.h"

namespace tarnwick::info {

VersionInfo::VersionInfo(voskel::info::v1::VersionInfo* info)
    : info(info != nullptr ? info : new voskel::info::v1::VersionInfo()) {}

VersionInfo::~VersionInfo() = default;

std::string VersionInfo::ToString() const {
  // Numbers 2, 1 and 0 with pre-release rc1 and build 7 give 2.1.0-rc1+7; an empty part drops its
  // sign too.
  return std::to_string(GetMajor()) + "." + std::to_string(GetMinor()) + "." +
         std::to_string(GetPatch()) + (GetPreRelease().empty() ? "" : "-" + GetPreRelease()) +
         (GetBuild().empty() ? "" : "+" + GetBuild());
}

}  // namespace tarnwick::info
