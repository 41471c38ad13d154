#ifndef TARNWICK_TESTS_SUPPORT_CERTIFICATES_H_
#define TARNWICK_TESTS_SUPPORT_CERTIFICATES_H_

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tarnwick::testing {

// The one user of the test servers that require credentials.
inline constexpr char kTestUser[] = "admin";
inline constexpr char kTestPassword[] = "caosdb";

// A PEM certificate and its PEM private key (unencrypted).
struct CertificateFiles {
  std::filesystem::path certificate;
  std::filesystem::path key;
};

struct ServerCertificateOptions {
  // Subject alternative names; the first DNS name (or else the first
  // address) is also the common name.
  std::vector<std::string> dns_names{"localhost"};
  std::vector<std::string> ip_addresses{"127.0.0.1"};
  // Valid only for one day in 2020.
  bool expired = false;
};

// Makes EC (P-256) certificates with the openssl command line, as files in a
// directory that must exist as long as the files are used. Throws
// std::runtime_error with openssl's output when a command fails.
class CertificateFactory {
 public:
  explicit CertificateFactory(std::filesystem::path directory);

  // A self-signed certificate authority; `name` is its common name and the
  // stem of its files.
  CertificateFiles MakeCertificateAuthority(const std::string& name);

  // A TLS server certificate signed by `authority`; `name` is the stem of
  // its files.
  CertificateFiles MakeServerCertificate(const std::string& name, const CertificateFiles& authority,
                                         const ServerCertificateOptions& options = {});

 private:
  void Run(const std::string& command, const std::string& what);

  std::filesystem::path directory_;
  int serial_ = 1;
};

// The usual set in a directory of its own: a CA, a server certificate for
// localhost and 127.0.0.1 signed by it, and a second, unrelated CA.
class TestCertificates {
 public:
  TestCertificates();

  const CertificateFiles& ca() const { return ca_; }
  const CertificateFiles& server() const { return server_; }
  const CertificateFiles& other_ca() const { return other_ca_; }
  // For further certificates in the same directory.
  CertificateFactory& factory() { return factory_; }

 private:
  TempDir directory_;
  CertificateFactory factory_;
  CertificateFiles ca_;
  CertificateFiles server_;
  CertificateFiles other_ca_;
};

}  // namespace tarnwick::testing

#endif  // TARNWICK_TESTS_SUPPORT_CERTIFICATES_H_
