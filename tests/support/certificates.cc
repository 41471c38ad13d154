/*
 * Builds certificate authorities and server certificates by writing OpenSSL configuration files
 * and running the openssl command line on them. Every path derives from the directory and the
 * given name, so names must differ within one directory or later files replace earlier ones. A
 * server certificate takes two commands: a request that also creates the key, then signing with
 * the authority's certificate and key, which must therefore exist first. Both kinds go through one
 * runner that turns a non-zero exit into an exception.
 */
#include "support/certificates.h"

#include <cstdio>
#include <stdexcept>
#include <utility>

namespace tarnwick::testing {

namespace {

// The quotes keep spaces and shell characters in a path literal; the path itself must not contain
// a single quote.
std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

constexpr char kNewEcKey[] = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

}  // namespace

CertificateFactory::CertificateFactory(std::filesystem::path directory)
    : directory_(std::move(directory)) {}

// The shell sends both output streams to one log, truncated on each run, so the text in the
// exception belongs to the command that failed.
void CertificateFactory::Run(const std::string& command, const std::string& what) {
  const std::filesystem::path log = directory_ / "openssl.log";
  if (RunCommand(command + " >" + Quoted(log) + " 2>&1") != 0) {
    std::string output;
    // An unreadable log must not hide the real failure, so the error is then thrown with empty
    // output.
    try {
      output = ReadFile(log);
    } catch (const std::exception&) {
    }
    throw std::runtime_error("openssl failed to make " + what + ": " + command + "\n" + output);
  }
}

CertificateFiles CertificateFactory::MakeCertificateAuthority(const std::string& name) {
  const std::filesystem::path config = directory_ / (name + ".cnf");
  WriteFile(config,
            "[req]\n"
            "distinguished_name = dn\n"
            "prompt = no\n"
            "x509_extensions = ext\n"
            "[dn]\n"
            "CN = " +
                name +
                "\n"
                "[ext]\n"
                "basicConstraints = critical, CA:TRUE\n"
                "keyUsage = critical, keyCertSign, cRLSign\n"
                "subjectKeyIdentifier = hash\n");
  CertificateFiles files{directory_ / (name + ".pem"), directory_ / (name + ".key")};
  Run("openssl req -x509 -config " + Quoted(config) + " " + kNewEcKey + " -days 3 -keyout " +
          Quoted(files.key) + " -out " + Quoted(files.certificate),
      "the certificate authority " + name);
  return files;
}

CertificateFiles CertificateFactory::MakeServerCertificate(
    const std::string& name, const CertificateFiles& authority,
    const ServerCertificateOptions& options) {
  std::string alt_names;
  for (const auto& dns : options.dns_names) {
    alt_names += (alt_names.empty() ? "DNS:" : ", DNS:") + dns;
  }
  for (const auto& ip : options.ip_addresses) {
    alt_names += (alt_names.empty() ? "IP:" : ", IP:") + ip;
  }
  const std::string common_name = !options.dns_names.empty()      ? options.dns_names.front()
                                  : !options.ip_addresses.empty() ? options.ip_addresses.front()
                                                                  : name;

  // Signing goes through "openssl ca", which alone can set arbitrary
  // validity dates (for the expired certificate); it needs a small database.
  const std::filesystem::path database = directory_ / (name + ".db");
  std::filesystem::create_directories(database);
  WriteFile(database / "index.txt", "");
  char serial[16];
  // The counter is incremented before use, so a factory's first server certificate gets "0002" and
  // its ninth "000A". The padding matters because openssl rejects a serial file with an odd number
  // of hex digits.
  std::snprintf(serial, sizeof serial, "%04X\n", ++serial_);
  WriteFile(database / "serial", serial);

  const std::filesystem::path config = directory_ / (name + ".cnf");
  // One file serves both commands: "req" reads [req] and [dn], while "ca" starts at [ca] and gets
  // [ext] through its -extensions option. Paths stand unquoted here because no shell reads them.
  std::string text =
      "[req]\n"
      "distinguished_name = dn\n"
      "prompt = no\n"
      "[dn]\n"
      "CN = " +
      common_name +
      "\n"
      "[ca]\n"
      "default_ca = signing\n"
      "[signing]\n"
      "database = " +
      (database / "index.txt").string() +
      "\n"
      "new_certs_dir = " +
      database.string() +
      "\n"
      "serial = " +
      (database / "serial").string() +
      "\n"
      "default_md = sha256\n"
      "policy = any\n"
      "unique_subject = no\n"
      "[any]\n"
      "commonName = supplied\n"
      "[ext]\n"
      "basicConstraints = critical, CA:FALSE\n"
      "keyUsage = critical, digitalSignature, keyEncipherment\n"
      "extendedKeyUsage = serverAuth\n"
      "authorityKeyIdentifier = keyid\n";
  // With neither names nor addresses the line is left out, since openssl does not accept an empty
  // subjectAltName.
  if (!alt_names.empty()) {
    text += "subjectAltName = " + alt_names + "\n";
  }
  WriteFile(config, text);

  CertificateFiles files{directory_ / (name + ".pem"), directory_ / (name + ".key")};
  const std::filesystem::path request = directory_ / (name + ".csr");
  Run("openssl req -new -config " + Quoted(config) + " " + kNewEcKey + " -keyout " +
          Quoted(files.key) + " -out " + Quoted(request),
      "the key of " + name);
  const std::string validity =
      options.expired ? "-startdate 20200101000000Z -enddate 20200102000000Z" : "-days 3";
  // -batch suppresses the confirmation prompts, which would otherwise wait for input, and -notext
  // leaves only the PEM block in the output.
  Run("openssl ca -batch -notext -config " + Quoted(config) + " -extensions ext -cert " +
          Quoted(authority.certificate) + " -keyfile " + Quoted(authority.key) + " -in " +
          Quoted(request) + " -out " + Quoted(files.certificate) + " " + validity,
      "the certificate " + name);
  return files;
}

// Members are initialized in the order the class declares them: the directory must exist before
// the factory writes to it, and the first authority before the server certificate it signs.
TestCertificates::TestCertificates()
    : factory_(directory_.path()),
      ca_(factory_.MakeCertificateAuthority("tarnwick-test-ca")),
      server_(factory_.MakeServerCertificate("localhost", ca_)),
      other_ca_(factory_.MakeCertificateAuthority("tarnwick-other-ca")) {}

}  // namespace tarnwick::testing
