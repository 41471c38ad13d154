#ifndef TARNWICK_CERTIFICATE_PROVIDER_H_
#define TARNWICK_CERTIFICATE_PROVIDER_H_

#include <filesystem>
#include <string>

#include "tarnwick/export.h"

namespace tarnwick::configuration {

// Supplies the PEM text of the certificate(s) that a TLS connection trusts
// as root of the server's certificate chain. Immutable; safe to read from
// any number of threads.
class TARNWICK_EXPORT CertificateProvider {
 public:
  virtual std::string GetCertificatePem() const = 0;
  virtual ~CertificateProvider() = default;
};

// Holds a PEM text given by the caller. The text is not checked; a malformed
// one makes the TLS handshake of the first call fail.
class TARNWICK_EXPORT PemCertificateProvider : public CertificateProvider {
 public:
  explicit PemCertificateProvider(std::string certificate_pem);
  std::string GetCertificatePem() const override;

 private:
  std::string certificate_pem;
};

// Reads a PEM file once, at construction; later changes of the file are not
// seen. Every exception of tarnwick::utility::load_string_file passes
// unchanged (a missing file: std::runtime_error "File not found: <path>").
class TARNWICK_EXPORT PemFileCertificateProvider : public CertificateProvider {
 public:
  explicit PemFileCertificateProvider(const std::filesystem::path& path);
  std::string GetCertificatePem() const override;

 private:
  std::string certificate_pem;
};

}  // namespace tarnwick::configuration

#endif  // TARNWICK_CERTIFICATE_PROVIDER_H_
