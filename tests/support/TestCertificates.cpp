/*
 * Builds a throwaway certificate authority and a server certificate signed by it, keeps the
 * results as PEM text, and writes the authority's certificate to a temporary file. The constructor
 * drives the work: for each certificate it makes a key, fills in the fields, adds extensions and
 * signs. Extensions must go in before X509_sign, because the signature covers them. A failed
 * OpenSSL step goes through Check to Fail, which throws, and the smart pointers free what was made
 * so far.
 */
#include "support/TestCertificates.h"

#include <fstream>
#include <memory>
#include <stdexcept>

#include <boost/filesystem.hpp>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

// The free function is a template argument, so one deleter serves every OpenSSL type and needs no
// stored function pointer.
template <auto Free>
struct OpenSslDeleter {
  template <typename T>
  void operator()(T* object) const {
    Free(object);
  }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY_free>>;
using CertificatePtr = std::unique_ptr<X509, OpenSslDeleter<X509_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, OpenSslDeleter<X509_EXTENSION_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSslDeleter<BIO_free_all>>;
using BignumPtr = std::unique_ptr<BIGNUM, OpenSslDeleter<BN_free>>;

// Starting an hour in the past keeps a new certificate valid for a verifier whose clock runs a
// little behind.
constexpr long kValidBeforeNowSeconds = 60L * 60;
constexpr long kValidAfterNowSeconds = 2L * 24 * 60 * 60;

[[noreturn]] void Fail(const std::string& what) {
  std::string message = "test certificates: " + what;
  // Takes the oldest queued error; 0 means the queue is empty, and the message then ends after
  // `what`.
  if (const unsigned long code = ERR_get_error(); code != 0) {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof(reason));
    message += ": ";
    message += reason;
  }
  // Drops any remaining errors, so a later failure on this thread doesn't report a stale one.
  ERR_clear_error();
  throw std::runtime_error(message);
}

void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

KeyPtr MakeKey() {
  // P-256 keys take microseconds to make, where RSA keys would slow every TLS test.
  KeyPtr key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "EC key generation");
  return key;
}

bool IsIpLiteral(const std::string& name) {
  ASN1_OCTET_STRING* address = a2i_IPADDRESS(name.c_str());
  if (address == nullptr) return false;
  ASN1_OCTET_STRING_free(address);
  return true;
}

void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  // Gives the extension code the certificates it computes from: "hash" needs the subject's key,
  // "keyid:always" the issuer's key identifier.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
  Check(extension != nullptr, "certificate extension");
  // Position -1 appends. The certificate stores its own copy, so the smart pointer still frees
  // this one.
  Check(X509_add_ext(certificate, extension.get(), -1) == 1, "adding a certificate extension");
}

// A certificate for subjectKey named commonName, with its serial, validity and
// names set; issuer is null for a self-signed one.
CertificatePtr MakeCertificate(EVP_PKEY* subjectKey, const std::string& commonName, X509* issuer) {
  CertificatePtr certificate(X509_new());
  Check(certificate != nullptr, "X509_new");
  // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  Check(X509_set_version(certificate.get(), 2) == 1, "certificate version");

  // Every authority made here has the same name, so the random serial helps tell their
  // certificates apart.
  BignumPtr serial(BN_new());
  Check(serial != nullptr && BN_rand(serial.get(), 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1,
        "certificate serial");
  Check(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) != nullptr,
        "certificate serial");

  Check(X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -kValidBeforeNowSeconds) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kValidAfterNowSeconds) != nullptr,
        "certificate validity");

  // This pointer belongs to the certificate and must not be freed; adding the entry changes the
  // certificate in place.
  X509_NAME* name = X509_get_subject_name(certificate.get());
  Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                                   0) == 1,
        "certificate subject");
  // A self-signed certificate uses its own subject as issuer, so the subject must already be
  // filled in when it is copied here.
  Check(X509_set_issuer_name(certificate.get(),
                             issuer != nullptr ? X509_get_subject_name(issuer) : name) == 1,
        "certificate issuer");
  Check(X509_set_pubkey(certificate.get(), subjectKey) == 1, "certificate public key");
  return certificate;
}

std::string CertificateToPem(X509* certificate) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  Check(bio != nullptr && PEM_write_bio_X509(bio.get(), certificate) == 1, "PEM encoding");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  // The BIO owns the bytes behind data, so they are copied before it is freed on return.
  return std::string(data, static_cast<size_t>(size));
}

std::string KeyToPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // No cipher is given, so the key is written unencrypted and loads without a passphrase.
  Check(bio != nullptr &&
            PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "PEM encoding of the key");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

}  // namespace

std::vector<std::string> TestCertificates::DefaultServerNames() {
  return {"localhost", "127.0.0.1", "127.0.0.2", "::1"};
}

TestCertificates::TestCertificates(const std::vector<std::string>& serverNames) {
  const KeyPtr caKey = MakeKey();
  const CertificatePtr ca = MakeCertificate(caKey.get(), "Test Authority", nullptr);
  AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // The server certificate's authority key identifier is read from this extension, so it must be
  // added before that one.
  AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  Check(X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0, "signing the authority");

  const KeyPtr serverKey = MakeKey();
  const CertificatePtr server =
      MakeCertificate(serverKey.get(), serverNames.empty() ? "localhost" : serverNames.front(), ca.get());
  AddExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  AddExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  AddExtension(server.get(), ca.get(), NID_subject_key_identifier, "hash");
  AddExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  if (!serverNames.empty()) {
    std::string alternatives;
    for (const std::string& name : serverNames) {
      if (!alternatives.empty()) alternatives += ',';
      alternatives += (IsIpLiteral(name) ? "IP:" : "DNS:") + name;
    }
    AddExtension(server.get(), ca.get(), NID_subject_alt_name, alternatives);
  }
  // Signed with the authority's key, not the server's own, so that it verifies against the CA
  // file.
  Check(X509_sign(server.get(), caKey.get(), EVP_sha256()) > 0, "signing the server certificate");

  caCertificatePem_ = CertificateToPem(ca.get());
  serverCertificatePem_ = CertificateToPem(server.get());
  serverKeyPem_ = KeyToPem(serverKey.get());

  namespace fs = boost::filesystem;
  const fs::path folder = fs::temp_directory_path() / fs::unique_path("tms-certs-%%%%-%%%%-%%%%");
  fs::create_directories(folder);
  folder_ = folder.string();
  caFile_ = (folder / "ca.pem").string();
  std::ofstream file(caFile_, std::ios::binary | std::ios::trunc);
  file << caCertificatePem_;
  // Closing flushes the buffer, so a failed late write shows up in the stream state tested next.
  file.close();
  if (!file) {
    boost::system::error_code ignored;
    // The destructor doesn't run when the constructor throws, so the folder is removed here.
    fs::remove_all(folder_, ignored);
    throw std::runtime_error("test certificates: cannot write " + caFile_);
  }
}

TestCertificates::~TestCertificates() {
  boost::system::error_code ignored;
  boost::filesystem::remove_all(folder_, ignored);
}
