#ifndef TARNWICK_VERSION_H_
#define TARNWICK_VERSION_H_

namespace tarnwick {

// The server version this client was made for (0.9.0, no pre-release tag).
// Nothing in the library compares a server's version with it.
constexpr int COMPATIBLE_SERVER_VERSION_MAJOR = 0;
constexpr int COMPATIBLE_SERVER_VERSION_MINOR = 9;
constexpr int COMPATIBLE_SERVER_VERSION_PATCH = 0;
constexpr const char* COMPATIBLE_SERVER_VERSION_PRE_RELEASE = "";

// The version of this library (0.3.0).
constexpr int LIBTARNWICK_VERSION_MAJOR = 0;
constexpr int LIBTARNWICK_VERSION_MINOR = 3;
constexpr int LIBTARNWICK_VERSION_PATCH = 0;

}  // namespace tarnwick

#endif  // TARNWICK_VERSION_H_
