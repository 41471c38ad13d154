/*
 * Supplies PEM text from a string or a file. The file is loaded once, in the constructor, so later
 * changes to it do not show in GetCertificatePem, which returns the stored text.
 */
#include "tarnwick/certificate_provider.h"

#include <utility>

#include "tarnwick/utility.h"

namespace tarnwick::configuration {

PemCertificateProvider::PemCertificateProvider(std::string certificate_pem)
    : certificate_pem(std::move(certificate_pem)) {}

std::string PemCertificateProvider::GetCertificatePem() const { return certificate_pem; }

PemFileCertificateProvider::PemFileCertificateProvider(const std::filesystem::path& path)
    : certificate_pem(utility::load_string_file(path)) {}

std::string PemFileCertificateProvider::GetCertificatePem() const { return certificate_pem; }

}  // namespace tarnwick::configuration
