/*
 * Checks connection configurations and certificate providers on their own, without opening a
 * connection. A parameterized test builds each configuration through a factory and compares its
 * text, host, port and streamed form, so that a password cannot slip into printed output. A second
 * test pairs the constructors with bad ports and expects the same exception from each pair. The
 * last tests fix when a provider takes in its certificate: the file provider reads at
 * construction, so later changes to the file do not reach it.
 */
#include "tarnwick/connection_configuration.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "support/temp_dir.h"
#include "tarnwick/authenticator.h"
#include "tarnwick/certificate_provider.h"
#include "tarnwick/exceptions.h"
#include "tarnwick/status_code.h"

namespace tarnwick::configuration {
namespace {

using authentication::PlainPasswordAuthenticator;
using tarnwick::testing::TempDir;
using tarnwick::testing::WriteFile;

constexpr char kPassword[] = "s3cr3t-pa55";

struct ToStringCase {
  std::string name;
  // A factory rather than a finished object, so that construction runs inside the test body and
  // not while the cases are being registered.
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
  EXPECT_NE(configuration->GetChannelCredentials(), nullptr);

  // The brackets sit directly around the streamed value, so a stray space or newline from the
  // stream operator would break the comparison.
  std::ostringstream streamed;
  streamed << "[" << *configuration << "]";
  EXPECT_EQ(streamed.str(), "[" + param.expected + "]");
  // Nothing of the credentials shows, not even in encoded form.
  EXPECT_EQ(param.expected.find(kPassword), std::string::npos);
  // Both searches look at the expected text. They speak for the real output only because
  // ToString() was compared with that text above.
  EXPECT_EQ(param.expected.find("Basic"), std::string::npos);
}

// The provider and the authenticator die when the factory returns.
std::unique_ptr<ConnectionConfiguration> TlsWith(bool provider, bool authenticator) {
  const PemCertificateProvider pem("-----BEGIN CERTIFICATE-----\n");
  const PlainPasswordAuthenticator plain("admin", kPassword);
  // The two flags select one of the four TLS constructors. The caller uses the result after both
  // locals are destroyed, so a configuration that kept references to them would fail in
  // GetChannelCredentials().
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

// The four TLS combinations of provider and authenticator share one expected text, with nothing
// after the last comma: neither argument may leave a trace in it. The final lambda turns the case
// name into the test name, so names must be unique and alphanumeric.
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
        // The host is not validated here; the ends of the port range are
        // ports.
        ToStringCase{"UncheckedHost",
                     [] { return std::make_unique<TlsConnectionConfiguration>("", 1); }, "", 1,
                     "TlsConnectionConfiguration(,1,)"},
        ToStringCase{"HighestPort",
                     [] { return std::make_unique<InsecureConnectionConfiguration>("h", 65535); },
                     "h", 65535, "InsecureConnectionConfiguration(h,65535)"}),
    [](const auto& info) { return info.param.name; });

// Every constructor refuses a port outside 1 to 65535 with 24, as the
// client configuration file refuses it, instead of wrapping it.
TEST(ConnectionConfigurationPortTest, PortsOutsideTheTcpRangeAreRefusedByEveryConstructor) {
  const PemCertificateProvider provider("pem");
  const PlainPasswordAuthenticator plain("user", kPassword);
  // Each entry builds a temporary and drops it, since only the throw matters. The last three
  // capture by reference the provider and authenticator declared above, which outlive the loop.
  const std::function<void(int)> constructors[] = {
      [](int port) { InsecureConnectionConfiguration("localhost", port); },
      [](int port) { TlsConnectionConfiguration("localhost", port); },
      [&](int port) { TlsConnectionConfiguration("localhost", port, plain); },
      [&](int port) { TlsConnectionConfiguration("localhost", port, provider); },
      [&](int port) { TlsConnectionConfiguration("localhost", port, provider, plain); },
  };
  // 0 and 65536 lie just outside the range. The others would turn into valid ports if cut to 16
  // bits: -1 into 65535, and 70000 into 70000 - 65536 = 4464.
  for (const int port : {0, 65536, -1, 70000}) {
    for (std::size_t i = 0; i < std::size(constructors); ++i) {
      SCOPED_TRACE("port " + std::to_string(port) + ", constructor " + std::to_string(i));
      try {
        constructors[i](port);
        // Reached only when the constructor returned normally. ADD_FAILURE does not leave the
        // test, so the remaining pairs still run.
        ADD_FAILURE() << "accepted";
      } catch (const exceptions::ConnectionConfigurationError& error) {
        EXPECT_EQ(error.GetCode(), StatusCode::CONNECTION_CONFIGURATION_ERROR);
        EXPECT_EQ(std::string(error.what()),
                  "The port must be an integer from 1 to 65535, got " + std::to_string(port) + ".");
      }
    }
  }
}

TEST(CertificateProviderTest, PemProviderHandsOutItsText) {
  // The text is no complete certificate, so this also shows that the provider does not parse what
  // it is given.
  const PemCertificateProvider provider("-----BEGIN CERTIFICATE-----\nabc\n");
  EXPECT_EQ(provider.GetCertificatePem(), "-----BEGIN CERTIFICATE-----\nabc\n");
}

TEST(CertificateProviderTest, FileProviderReadsTheFileOnceAtConstruction) {
  TempDir dir;
  WriteFile(dir / "ca.pem", "first\n");
  const PemFileCertificateProvider provider(dir / "ca.pem");
  // Overwriting the file after construction tells a stored copy from a fresh read, which would
  // give "second\n". Removing it afterwards shows that the file need not even exist any more.
  WriteFile(dir / "ca.pem", "second\n");
  EXPECT_EQ(provider.GetCertificatePem(), "first\n");
  std::filesystem::remove(dir / "ca.pem");
  EXPECT_EQ(provider.GetCertificatePem(), "first\n");
}

TEST(CertificateProviderTest, FileProviderOnMissingFileThrowsFileNotFound) {
  TempDir dir;
  try {
    PemFileCertificateProvider provider(dir / "missing.pem");
    // FAIL returns from the test, so a constructor that accepts the missing path is reported here
    // and never reaches the message check.
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "File not found: " + (dir / "missing.pem").string());
  }
}

}  // namespace
}  // namespace tarnwick::configuration
