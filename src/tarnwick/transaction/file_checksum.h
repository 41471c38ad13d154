#ifndef TARNWICK_TRANSACTION_FILE_CHECKSUM_H_
#define TARNWICK_TRANSACTION_FILE_CHECKSUM_H_

#include <memory>
#include <string>

namespace tarnwick::transaction {

// An incremental checksum of a byte stream, computed with OpenSSL's
// libcrypto (EVP_Digest*). Not copyable; one thread at a time.
class FileChecksum {
 public:
  // The checksum for an algorithm name as servers write it: "SHA-256",
  // "sha256", "SHA256", ... (case-insensitive, with or without the dash);
  // known are SHA-1, SHA-224, SHA-256, SHA-384, SHA-512 and MD5. Null for
  // any other name.
  static std::unique_ptr<FileChecksum> ForAlgorithm(const std::string& name);

  ~FileChecksum();
  FileChecksum(const FileChecksum&) = delete;
  FileChecksum& operator=(const FileChecksum&) = delete;

  void Update(const char* data, std::size_t size);
  void Update(const std::string& data) { Update(data.data(), data.size()); }

  // The digest as lower-case hexadecimal digits. Ends the computation: call
  // once, after the last Update.
  std::string HexDigest();

  // The algorithm's name as given to ForAlgorithm.
  const std::string& Name() const { return name; }

 private:
  struct Context;
  FileChecksum(std::string name, std::unique_ptr<Context> context);

  std::string name;
  std::unique_ptr<Context> context;
};

// Whether two hexadecimal digests are equal, ignoring the case of the
// digits.
bool SameHexDigest(const std::string& a, const std::string& b);

}  // namespace tarnwick::transaction

#endif  // TARNWICK_TRANSACTION_FILE_CHECKSUM_H_
