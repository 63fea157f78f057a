/*
 * Creates a throwaway certificate authority in memory with OpenSSL and signs short-lived server
 * certificates with its key. The constructor builds and signs the authority's own certificate, and
 * Issue then uses that certificate as issuer and its key as signer, both through the same helpers.
 * Results leave as PEM text. WriteCertificateFile puts the authority's certificate on disk, in a
 * folder the destructor removes.
 */
#include "TestCertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace Korvel::Testing {

namespace {

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("OpenSSL failed: ") + what);
}

EVP_PKEY* NewKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  Check(key != nullptr, "EVP_EC_gen");
  return key;
}

// The context names subject and issuer because "hash" is computed from the subject's public key
// and "keyid" is copied from the issuer. So the key must be set on the certificate first.
// X509_add_ext stores a copy, hence the free here.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  Check(extension != nullptr, "X509V3_EXT_conf_nid");
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

X509* NewCertificate(EVP_PKEY* key, const std::string& commonName, long serial) {
  X509* cert = X509_new();
  // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Starts an hour in the past, so a slightly slow clock still accepts the certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                             -1, 0);
  return cert;
}

std::string CertPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // The data pointer refers to the BIO's own memory, so copy before freeing it.
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

std::string KeyPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

}  // namespace

TestAuthority::TestAuthority() {
  EVP_PKEY* key = NewKey();
  X509* cert = NewCertificate(key, "Korvel test authority", 1);
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  AddExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(cert, cert, NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers the names and extensions set above.
  Check(X509_sign(cert, key, EVP_sha256()) > 0, "X509_sign");
  caKey_ = key;
  caCert_ = cert;
  caPem_ = CertPem(cert);
}

TestAuthority::~TestAuthority() {
  if (!folder_.empty()) {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  X509_free(static_cast<X509*>(caCert_));
  EVP_PKEY_free(static_cast<EVP_PKEY*>(caKey_));
}

TestAuthority::Leaf TestAuthority::Issue(const std::vector<std::string>& altNames) {
  // Shared by all authorities in the process; the first leaf gets 101.
  static long serial = 100;
  auto* caCert = static_cast<X509*>(caCert_);
  EVP_PKEY* key = NewKey();
  X509* cert = NewCertificate(key, "korvel test server", ++serial);
  X509_set_issuer_name(cert, X509_get_subject_name(caCert));
  AddExtension(cert, caCert, NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(cert, caCert, NID_ext_key_usage, "serverAuth");
  AddExtension(cert, caCert, NID_authority_key_identifier, "keyid");
  std::string names;
  for (const std::string& altName : altNames) names += (names.empty() ? "" : ",") + altName;
  AddExtension(cert, caCert, NID_subject_alt_name, names);
  Check(X509_sign(cert, static_cast<EVP_PKEY*>(caKey_), EVP_sha256()) > 0, "X509_sign");
  Leaf leaf{CertPem(cert), KeyPem(key)};
  X509_free(cert);
  EVP_PKEY_free(key);
  return leaf;
}

std::string TestAuthority::WriteCertificateFile(const std::string& name) {
  if (folder_.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvel-authority-XXXXXX").string();
    // mkdtemp replaces the Xs in place, so pattern then holds the real path.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder for the certificate");
    folder_ = pattern;
  }
  const std::filesystem::path path = std::filesystem::path(folder_) / name;
  std::ofstream(path, std::ios::binary) << caPem_;
  return path.string();
}

}  // namespace Korvel::Testing
