/*
 * Checks what a connection configuration shows of itself when printed, and what the certificate
 * providers hand out. A parameterised test builds each configuration through a factory, compares
 * its text, host, port and stream output with literals, and looks for traces of the password. The
 * TLS factories destroy provider and authenticator before the configuration is used, so a
 * configuration has to keep what it needs from them. The provider tests fix when a PEM file is
 * read and what happens if it is missing.
 */
#include "tarnwick/connection_configuration.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "support/temp_dir.h"
#include "tarnwick/authenticator.h"
#include "tarnwick/certificate_provider.h"

namespace tarnwick::configuration {
namespace {

using authentication::PlainPasswordAuthenticator;
using tarnwick::testing::TempDir;
using tarnwick::testing::WriteFile;

// Used both to build the authenticator and to search the printed text, so the two cannot drift
// apart.
constexpr char kPassword[] = "s3cr3t-pa55";

struct ToStringCase {
  std::string name;
  // A factory and not a finished object: the test parameters have to be copyable, which a
  // unique_ptr member would prevent.
  std::function<std::unique_ptr<ConnectionConfiguration>()> make;
  std::string host;
  int port;
  std::string expected;
};

class ToStringTest : public ::testing::TestWithParam<ToStringCase> {};

TEST_P(ToStringTest, PrintsHostAndPortOnly) {
  const auto& param = GetParam();
  const auto configuration = param.make();
  EXPECT_EQ(configuration->ToString(), param.expected);
  EXPECT_EQ(configuration->GetHost(), param.host);
  EXPECT_EQ(configuration->GetPort(), param.port);
  // By now the factory's provider and authenticator are gone, and the credentials still have to be
  // there.
  EXPECT_NE(configuration->GetChannelCredentials(), nullptr);

  std::ostringstream streamed;
  // Printing goes through the base class; the brackets would reveal any extra character around the
  // text.
  streamed << "[" << *configuration << "]";
  EXPECT_EQ(streamed.str(), "[" + param.expected + "]");
  // Nothing of the credentials shows, not even in encoded form.
  EXPECT_EQ(param.expected.find(kPassword), std::string::npos);
  // The scheme word would come before the encoded user and password, so its absence covers the
  // base64 form.
  EXPECT_EQ(param.expected.find("Basic"), std::string::npos);
}

// The provider and the authenticator die when the factory returns.
std::unique_ptr<ConnectionConfiguration> TlsWith(bool provider, bool authenticator) {
  // Only a header line, not a complete certificate: building the configuration must not depend on
  // the PEM text being valid.
  const PemCertificateProvider pem("-----BEGIN CERTIFICATE-----\n");
  const PlainPasswordAuthenticator plain("admin", kPassword);
  // Has to come first, because either of the single checks below would also match when both flags
  // are set.
  if (provider && authenticator) {
    return std::make_unique<TlsConnectionConfiguration>("localhost", 8443, pem, plain);
  }
  if (provider) {
    return std::make_unique<TlsConnectionConfiguration>("localhost", 8443, pem);
  }
  if (authenticator) {
    return std::make_unique<TlsConnectionConfiguration>("localhost", 8443, plain);
  }
  return std::make_unique<TlsConnectionConfiguration>("localhost", 8443);
}

// The last field of the TLS text stays empty with or without provider and authenticator. The
// lambda at the end turns each case's name into the test name, so names have to be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Texts, ToStringTest,
    ::testing::Values(
        ToStringCase{
            "Insecure",
            [] { return std::make_unique<InsecureConnectionConfiguration>("localhost", 8080); },
            "localhost", 8080, "InsecureConnectionConfiguration(localhost,8080)"},
        ToStringCase{
            "InsecureOtherHost",
            [] { return std::make_unique<InsecureConnectionConfiguration>("db.example.org", 443); },
            "db.example.org", 443, "InsecureConnectionConfiguration(db.example.org,443)"},
        ToStringCase{"TlsDefault", [] { return TlsWith(false, false); }, "localhost", 8443,
                     "TlsConnectionConfiguration(localhost,8443,)"},
        ToStringCase{"TlsAuthenticator", [] { return TlsWith(false, true); }, "localhost", 8443,
                     "TlsConnectionConfiguration(localhost,8443,)"},
        ToStringCase{"TlsProvider", [] { return TlsWith(true, false); }, "localhost", 8443,
                     "TlsConnectionConfiguration(localhost,8443,)"},
        ToStringCase{"TlsProviderAuthenticator", [] { return TlsWith(true, true); }, "localhost",
                     8443, "TlsConnectionConfiguration(localhost,8443,)"},
        // Host and port are not validated here.
        ToStringCase{"Unchecked",
                     [] { return std::make_unique<TlsConnectionConfiguration>("", -1); }, "", -1,
                     "TlsConnectionConfiguration(,-1,)"}),
    [](const auto& info) { return info.param.name; });

TEST(CertificateProviderTest, PemProviderHandsOutItsText) {
  const PemCertificateProvider provider("-----BEGIN CERTIFICATE-----\nabc\n");
  EXPECT_EQ(provider.GetCertificatePem(), "-----BEGIN CERTIFICATE-----\nabc\n");
}

// Overwriting and then removing the file proves that it is not opened again. A changed certificate
// therefore needs a new provider.
TEST(CertificateProviderTest, FileProviderReadsTheFileOnceAtConstruction) {
  TempDir dir;
  WriteFile(dir / "ca.pem", "first\n");
  const PemFileCertificateProvider provider(dir / "ca.pem");
  WriteFile(dir / "ca.pem", "second\n");
  EXPECT_EQ(provider.GetCertificatePem(), "first\n");
  std::filesystem::remove(dir / "ca.pem");
  EXPECT_EQ(provider.GetCertificatePem(), "first\n");
}

TEST(CertificateProviderTest, FileProviderOnMissingFileThrowsFileNotFound) {
  TempDir dir;
  // Written out instead of using EXPECT_THROW because the message is compared too; FAIL covers the
  // case where nothing is thrown.
  try {
    PemFileCertificateProvider provider(dir / "missing.pem");
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "File not found: " + (dir / "missing.pem").string());
  }
}

}  // namespace
}  // namespace tarnwick::configuration
