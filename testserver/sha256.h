#ifndef TARNWICK_TESTSERVER_SHA256_H_
#define TARNWICK_TESTSERVER_SHA256_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnwick::testserver {

// Incremental SHA-256 (FIPS 180-4) of a byte stream, for the checksums the
// test server reports for stored files. Not synchronised.
class Sha256 {
 public:
  Sha256();
  void Update(const char* data, std::size_t length);
  void Update(const std::string& data) { Update(data.data(), data.size()); }
  // The digest as 64 lowercase hexadecimal digits. Ends the computation:
  // call once, after the last Update.
  std::string HexDigest();

 private:
  void Compress(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state;
  std::array<std::uint8_t, 64> buffer{};
  std::size_t buffered = 0;
  std::uint64_t total_length = 0;
};

}  // namespace tarnwick::testserver

#endif  // TARNWICK_TESTSERVER_SHA256_H_
