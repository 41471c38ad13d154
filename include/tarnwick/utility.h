#ifndef TARNWICK_UTILITY_H_
#define TARNWICK_UTILITY_H_

#include <filesystem>
#include <string>

#include "tarnwick/export.h"

namespace tarnwick::utility {

// Returns the value of the environment variable `name` when it is set (an
// empty value counts as set), else `fallback` itself (the same pointer,
// possibly null). Copies nothing: the result points into the environment or
// is the caller's pointer. Reads the environment on every call, without a
// lock of its own.
TARNWICK_EXPORT const char* get_env_fallback(const char* name, const char* fallback);

// Base64 form of the bytes of `text`: standard alphabet with "=" padding
// (RFC 4648, section 4), no line breaks; 4 * ceil(n / 3) characters for n
// input bytes.
TARNWICK_EXPORT std::string base64_encode(const std::string& text);

// The complete content of the file at `path` as a byte string (binary, no
// line-end translation).
// Throws std::runtime_error "File not found: <path>" when the path does not
// exist, std::filesystem::filesystem_error when its status or size cannot be
// determined (a directory, for example), std::ios_base::failure when the file
// cannot be opened or is read short, and std::length_error when it is too
// large to read in one go.
TARNWICK_EXPORT std::string load_string_file(const std::filesystem::path& path);

}  // namespace tarnwick::utility

#endif  // TARNWICK_UTILITY_H_
