#ifndef TARNWICK_TESTSERVER_CHECKSUM_H_
#define TARNWICK_TESTSERVER_CHECKSUM_H_

#include <openssl/evp.h>

#include <cstddef>
#include <stdexcept>
#include <string>

namespace tarnwick::testserver {

// Incremental SHA-256 of a byte stream through OpenSSL's libcrypto, for the
// checksums the test server reports for stored files. Not copyable, not
// synchronised.
class Sha256 {
 public:
  Sha256() : context(EVP_MD_CTX_new()) {
    if (context == nullptr || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
      EVP_MD_CTX_free(context);
      throw std::runtime_error("tarnwick-testserver: SHA-256 is not available");
    }
  }
  ~Sha256() { EVP_MD_CTX_free(context); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const char* data, std::size_t length) {
    if (length > 0 && EVP_DigestUpdate(context, data, length) != 1) {
      throw std::runtime_error("tarnwick-testserver: SHA-256 failed");
    }
  }
  void Update(const std::string& data) { Update(data.data(), data.size()); }

  // The digest as 64 lowercase hexadecimal digits. Ends the computation:
  // call once, after the last Update.
  std::string HexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, digest, &length) != 1) {
      throw std::runtime_error("tarnwick-testserver: SHA-256 failed");
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
      text += kDigits[digest[i] >> 4];
      text += kDigits[digest[i] & 0x0f];
    }
    return text;
  }

 private:
  EVP_MD_CTX* context;
};

}  // namespace tarnwick::testserver

#endif  // TARNWICK_TESTSERVER_CHECKSUM_H_
