#include "support/test_certificates.hpp"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "support/test_support.hpp"

namespace velmaro::test {
namespace {

void run_openssl(const std::string& arguments) {
  const std::string command = "openssl " + arguments + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) {
    throw std::runtime_error("openssl failed: " + command);
  }
}

std::string quoted(const std::filesystem::path& path) {
  return "'" + path.string() + "'";
}

// A P-256 key and a certificate for `names` (subjectAltName entries) signed by the authority.
TlsIdentity make_server_identity(const std::filesystem::path& folder, const std::string& stem,
                                 const std::string& common_name, const std::string& names) {
  const auto key = folder / (stem + ".key");
  const auto request = folder / (stem + ".csr");
  const auto certificate = folder / (stem + ".pem");
  const auto extensions = folder / (stem + ".ext");
  std::ofstream(extensions) << "basicConstraints=CA:FALSE\n"
                               "keyUsage=critical,digitalSignature,keyEncipherment\n"
                               "extendedKeyUsage=serverAuth\n"
                               "subjectAltName="
                            << names << "\n";
  run_openssl("req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + quoted(key) + " -out " +
              quoted(request) + " -subj '/CN=" + common_name + "'");
  run_openssl("x509 -req -in " + quoted(request) + " -CA " + quoted(folder / "authority.pem") + " -CAkey " +
              quoted(folder / "authority.key") + " -set_serial 0x" + std::to_string(stem.size()) +
              "1 -days 2 -sha256 -extfile " + quoted(extensions) + " -out " + quoted(certificate));
  return TlsIdentity{certificate, key};
}

TestCertificates make_certificates(const std::filesystem::path& folder) {
  run_openssl("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
              quoted(folder / "authority.key") + " -out " + quoted(folder / "authority.pem") +
              " -days 2 -sha256 -subj '/CN=Velmaro Test Authority'"
              " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
  TestCertificates certificates;
  certificates.authority_file = folder / "authority.pem";
  certificates.localhost = make_server_identity(folder, "localhost", "localhost", "DNS:localhost,IP:127.0.0.1");
  certificates.other_host = make_server_identity(folder, "other-host", "other.example", "DNS:other.example");
  return certificates;
}

}  // namespace

const TestCertificates& test_certificates() {
  // Lives until the process ends; its folder goes with it.
  static const auto folder = std::make_unique<TemporaryDirectory>();
  static const TestCertificates certificates = make_certificates(folder->path());
  return certificates;
}

}  // namespace velmaro::test
