#ifndef TARNWICK_VERSION_INFO_H_
#define TARNWICK_VERSION_INFO_H_

#include <memory>
#include <string>

#include "voskel/info/v1/main.pb.h"

#include "tarnwick/export.h"

namespace tarnwick::info {

// The version a server reported. Owns the wire message it was given and is
// never changed afterwards; safe to read from several threads.
class TARNWICK_EXPORT VersionInfo {
 public:
  // Takes ownership of `info` (allocated with new, not on an arena). A null
  // pointer stands for a reply without version: zeros and empty texts.
  explicit VersionInfo(voskel::info::v1::VersionInfo* info);
  VersionInfo(const VersionInfo&) = delete;
  VersionInfo& operator=(const VersionInfo&) = delete;
  ~VersionInfo();

  int GetMajor() const { return info->major(); }
  int GetMinor() const { return info->minor(); }
  int GetPatch() const { return info->patch(); }
  std::string GetPreRelease() const { return info->pre_release(); }
  std::string GetBuild() const { return info->build(); }
  // The semantic-version text: "MAJOR.MINOR.PATCH", then "-" and the
  // pre-release and "+" and the build, each only when not empty.
  std::string ToString() const;

 private:
  std::unique_ptr<voskel::info::v1::VersionInfo> info;
};

}  // namespace tarnwick::info

#endif  // TARNWICK_VERSION_INFO_H_
