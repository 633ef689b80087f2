#pragma once
// A throw-away certificate authority and server certificates for the HTTPS test server, made with
// the OpenSSL library in a temporary folder the first time a test asks for them (no command line
// or shell, so the same code serves the Windows build). No private key is ever committed.

#include <filesystem>

#include "support/http_test_server.hpp"

namespace velmaro::test {

struct TestCertificates {
  std::filesystem::path authority_file;  // the authority's certificate (PEM): what clients trust
  TlsIdentity localhost;                 // valid for "localhost" and 127.0.0.1
  TlsIdentity other_host;                // valid only for "other.example"
};

// Made once per test process; throws std::runtime_error when OpenSSL fails.
[[nodiscard]] const TestCertificates& test_certificates();

}  // namespace velmaro::test
