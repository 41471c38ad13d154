/*
 * Small independent helpers for reading an environment variable, encoding Base64 and loading a
 * whole file into a string; they share no state.
 */
#include "tarnwick/utility.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "tarnwick/utility/path_exists.h"

namespace tarnwick::utility {

// A variable that is set but empty counts as set and gives "", not the fallback.
const char* get_env_fallback(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

std::string base64_encode(const std::string& text) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::size_t n = text.size();
  // Four characters per started group of three bytes: 4 bytes give 4 * (6 / 3) = 8, none give 0.
  std::string result(4 * ((n + 2) / 3), '=');
  // Where char is signed, a byte from 0x80 up would otherwise become a negative table index.
  auto byte = [&text](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };

  std::size_t in = 0;
  std::size_t out = 0;
  for (; in + 3 <= n; in += 3) {
    const std::uint8_t b0 = byte(in), b1 = byte(in + 1), b2 = byte(in + 2);
    result[out++] = kAlphabet[b0 >> 2];
    result[out++] = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    result[out++] = kAlphabet[((b1 & 15) << 2) | (b2 >> 6)];
    result[out++] = kAlphabet[b2 & 63];
  }
  // One byte is left: "M" (77) gives 77 >> 2 = 19 and (77 & 3) << 4 = 16, so "TQ==".
  if (n - in == 1) {
    const std::uint8_t b0 = byte(in);
    result[out++] = kAlphabet[b0 >> 2];
    result[out++] = kAlphabet[(b0 & 3) << 4];
  } else if (n - in == 2) {
    const std::uint8_t b0 = byte(in), b1 = byte(in + 1);
    result[out++] = kAlphabet[b0 >> 2];
    result[out++] = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    result[out++] = kAlphabet[(b1 & 15) << 2];
  }
  // The remaining positions keep their "=" padding.
  return result;
}

std::string load_string_file(const std::filesystem::path& path) {
  if (!PathExists(path)) {
    throw std::runtime_error("File not found: " + path.string());
  }

  std::ifstream in;
  // Set before opening, so that a failed open throws too.
  in.exceptions(std::ios_base::failbit | std::ios_base::badbit);
  in.open(path, std::ios_base::in | std::ios_base::binary);

  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) {
    throw std::filesystem::filesystem_error("file_size", path, error);
  }
  if (size > static_cast<std::uintmax_t>(std::numeric_limits<std::streamsize>::max())) {
    throw std::length_error("File size exceeds max read size");
  }

  std::string content(static_cast<std::size_t>(size), '\0');
  // If the file has shrunk since its size was taken, the short read sets failbit and throws.
  in.read(content.data(), static_cast<std::streamsize>(size));
  return content;
}

}  // namespace tarnwick::utility
