/*
 * Builds a small certificate chain in memory with OpenSSL and writes it as PEM files whose paths
 * the tests receive. The first call of test_certificates() runs make_certificates(), which makes
 * the self-signed authority and then has make_server_identity() sign two server certificates with
 * the authority's key. For each certificate the order is fixed: fields first, then extensions,
 * then the signature that covers them, then the file. Each OpenSSL result that can fail goes
 * through check(), so a failure leaves as an exception while the unique_ptr owners free what was
 * already made.
 */
#include "support/test_certificates.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "support/test_support.hpp"

namespace velmaro::test {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

// OpenSSL reports failure through return values, with null, 0 or a negative number depending on
// the call. Callers turn that into a bool, and `what` names the failed step in the exception text.
void check(bool succeeded, const std::string& what) {
  if (!succeeded) {
    throw std::runtime_error("making the test certificates failed: " + what);
  }
}

Key make_key() {
  Key key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  check(key != nullptr, "P-256 key");
  return key;
}

// Adds one extension written as the openssl configuration writes it ("critical,CA:TRUE").
void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context{};
  X509V3_set_ctx_nodb(&context);
  // The context lets a value refer to other data: "hash" is computed from the public key of
  // `certificate`, and "keyid" is copied from the subject key identifier of `issuer`. Both must
  // therefore be in place before the extension that uses them.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  check(extension != nullptr, value);
  // X509_add_ext stores a copy (-1 appends it), so the local extension is freed whatever the
  // result, and before check() can throw.
  const int added = X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
  check(added == 1, value);
}

// An unsigned certificate for `common_name`, valid from an hour ago for two days, issued by `issuer`
// (a null issuer: by itself).
Certificate make_certificate(EVP_PKEY* key, const std::string& common_name, long serial, X509* issuer) {
  Certificate certificate(X509_new(), &X509_free);
  check(certificate != nullptr, "certificate");
  X509* made = certificate.get();
  // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  check(X509_set_version(made, 2) == 1, "version");
  check(ASN1_INTEGER_set(X509_get_serialNumber(made), serial) == 1, "serial");
  check(X509_gmtime_adj(X509_getm_notBefore(made), -3600) != nullptr, "start");
  // Both times are offsets in seconds from now: -3600 for the start and 2 * 24 * 3600 = 172800 for
  // the end.
  check(X509_gmtime_adj(X509_getm_notAfter(made), 2L * 24 * 3600) != nullptr, "end");
  check(X509_set_pubkey(made, key) == 1, "public key");
  X509_NAME* name = X509_get_subject_name(made);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): OpenSSL takes the text as bytes
  const auto* common_name_bytes = reinterpret_cast<const unsigned char*>(common_name.c_str());
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, common_name_bytes, -1, -1, 0) == 1, "subject");
  // Without an issuer the certificate names itself, which works only because its subject has been
  // filled in above.
  X509* signer = issuer != nullptr ? issuer : made;
  check(X509_set_issuer_name(made, X509_get_subject_name(signer)) == 1, "issuer");
  // The subject identifier goes first: for a self-signed certificate `signer` is `made`, and the
  // authority identifier is read from it. With "always" a missing identifier is an error instead
  // of being left out.
  add_extension(made, signer, NID_subject_key_identifier, "hash");
  add_extension(made, signer, NID_authority_key_identifier, "keyid:always");
  return certificate;
}

// Call this last, since a field or extension changed afterwards would no longer match the
// signature. X509_sign returns the signature's length, hence the test for more than 0.
void sign(X509* certificate, EVP_PKEY* key) {
  check(X509_sign(certificate, key, EVP_sha256()) > 0, "signature");
}

// Opens `path` for writing; OpenSSL reads file names as UTF-8 on every system.
std::unique_ptr<BIO, decltype(&BIO_free)> open_for_writing(const std::filesystem::path& path) {
  // Held in a variable because the pointer passed to BIO_new_file must stay valid during the call.
  const std::u8string name = path.u8string();
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): char8_t and char hold the same bytes
  std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(reinterpret_cast<const char*>(name.c_str()), "w"),
                                                 &BIO_free);
  check(file != nullptr, "cannot write " + path.string());
  return file;
}

void write_certificate(X509* certificate, const std::filesystem::path& path) {
  const auto file = open_for_writing(path);
  check(PEM_write_bio_X509(file.get(), certificate) == 1, path.string());
}

void write_key(EVP_PKEY* key, const std::filesystem::path& path) {
  const auto file = open_for_writing(path);
  // The null cipher and password write the key unencrypted, so a server can load it without a
  // passphrase.
  check(PEM_write_bio_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, path.string());
}

// A P-256 key and a certificate for `names` (subjectAltName entries) signed by the authority.
TlsIdentity make_server_identity(const std::filesystem::path& folder, const std::string& stem,
                                 const std::string& common_name, const std::string& names, long serial, X509* authority,
                                 EVP_PKEY* authority_key) {
  // The identity gets a key of its own; `authority_key` only signs. `authority` must already carry
  // its subject key identifier, which make_certificate() copies into the new certificate.
  const Key key = make_key();
  const Certificate certificate = make_certificate(key.get(), common_name, serial, authority);
  add_extension(certificate.get(), authority, NID_basic_constraints, "CA:FALSE");
  add_extension(certificate.get(), authority, NID_key_usage, "critical,digitalSignature,keyEncipherment");
  add_extension(certificate.get(), authority, NID_ext_key_usage, "serverAuth");
  add_extension(certificate.get(), authority, NID_subject_alt_name, names.c_str());
  sign(certificate.get(), authority_key);
  TlsIdentity identity{folder / (stem + ".pem"), folder / (stem + ".key")};
  write_certificate(certificate.get(), identity.certificate_file);
  write_key(key.get(), identity.key_file);
  return identity;
}

TestCertificates make_certificates(const std::filesystem::path& folder) {
  // The authority's private key stays in memory and is freed on return, so no further certificate
  // can be signed by this authority later. Serials 1, 2 and 3 keep the certificates of this one
  // issuer distinct.
  const Key authority_key = make_key();
  const Certificate authority = make_certificate(authority_key.get(), "Velmaro Test Authority", 1, nullptr);
  add_extension(authority.get(), authority.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(authority.get(), authority.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  sign(authority.get(), authority_key.get());
  TestCertificates certificates;
  certificates.authority_file = folder / "authority.pem";
  write_certificate(authority.get(), certificates.authority_file);
  // 127.0.0.1 also as a DNS name: Windows' TLS through curl matches the address the client asked
  // for against DNS names only.
  certificates.localhost =
      make_server_identity(folder, "localhost", "localhost", "DNS:localhost,DNS:127.0.0.1,IP:127.0.0.1", 2,
                           authority.get(), authority_key.get());
  certificates.other_host = make_server_identity(folder, "other-host", "other.example", "DNS:other.example", 3,
                                                 authority.get(), authority_key.get());
  return certificates;
}

}  // namespace

const TestCertificates& test_certificates() {
  // Lives until the process ends; its folder goes with it.
  static const auto folder = std::make_unique<TemporaryDirectory>();
  // Initialised after `folder`, whose path it needs. If making the certificates throws, this
  // static stays uninitialised and the next call tries again in the same folder.
  static const TestCertificates certificates = make_certificates(folder->path());
  return certificates;
}

}  // namespace velmaro::test
