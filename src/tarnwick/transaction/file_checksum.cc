/*
 * Computes a checksum piece by piece through OpenSSL's EVP interface and compares digests as text.
 * ForAlgorithm maps a name to a digest and starts a context; Update feeds it in stream order, and
 * HexDigest finishes it. Failures of OpenSSL surface as std::runtime_error, an unknown name as a
 * null pointer.
 */
#include "tarnwick/transaction/file_checksum.h"

#include <openssl/evp.h>

#include <cctype>
#include <stdexcept>
#include <utility>

namespace tarnwick::transaction {

struct FileChecksum::Context {
  explicit Context(const EVP_MD* digest) : context(EVP_MD_CTX_new()) {
    if (context == nullptr || EVP_DigestInit_ex(context, digest, nullptr) != 1) {
      // A constructor that throws gets no destructor call, so the context is freed here;
      // EVP_MD_CTX_free accepts null.
      EVP_MD_CTX_free(context);
      throw std::runtime_error("The checksum computation could not be started.");
    }
  }
  ~Context() { EVP_MD_CTX_free(context); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  EVP_MD_CTX* context;
};

namespace {

// "SHA-256" -> "sha256".
std::string Normalised(const std::string& name) {
  std::string result;
  for (char c : name) {
    if (c != '-' && c != '_') {
      result += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return result;
}

const EVP_MD* DigestNamed(const std::string& name) {
  // The match is on the whole normalised name: "SHA_512" becomes "sha512" and is found, while
  // "SHA-512/256" becomes "sha512/256" and gives null.
  const std::string normalised = Normalised(name);
  if (normalised == "sha256") return EVP_sha256();
  if (normalised == "sha512") return EVP_sha512();
  if (normalised == "sha384") return EVP_sha384();
  if (normalised == "sha224") return EVP_sha224();
  if (normalised == "sha1") return EVP_sha1();
  if (normalised == "md5") return EVP_md5();
  return nullptr;
}

}  // namespace

std::unique_ptr<FileChecksum> FileChecksum::ForAlgorithm(const std::string& name) {
  const EVP_MD* digest = DigestNamed(name);
  if (digest == nullptr) {
    return nullptr;
  }
  // Plain new, because std::make_unique cannot reach the private constructor.
  return std::unique_ptr<FileChecksum>(new FileChecksum(name, std::make_unique<Context>(digest)));
}

FileChecksum::FileChecksum(std::string name, std::unique_ptr<Context> context)
    : name(std::move(name)), context(std::move(context)) {}

// Defaulted here, where Context is complete, as unique_ptr needs for deleting it.
FileChecksum::~FileChecksum() = default;

void FileChecksum::Update(const char* data, std::size_t size) {
  if (size > 0 && EVP_DigestUpdate(context->context, data, size) != 1) {
    throw std::runtime_error("The checksum computation failed.");
  }
}

std::string FileChecksum::HexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context->context, digest, &length) != 1) {
    throw std::runtime_error("The checksum computation failed.");
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * length);
  // High half first: byte 0xa7 gives "a7", and the 32 bytes of SHA-256 give 64 digits.
  for (unsigned int i = 0; i < length; ++i) {
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 0x0f];
  }
  return text;
}

bool SameHexDigest(const std::string& a, const std::string& b) {
  // Equal lengths let the loop below index both strings with one bound.
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace tarnwick::transaction
