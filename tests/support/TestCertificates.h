// Test fixture helper: a throw-away certificate authority and one server
// certificate signed by it, both made in memory with fresh keys when the object
// is built, so no private key is ever committed. The CA certificate is also
// written to a PEM file in a private temporary folder, so an HTTPS client can be
// pointed at it; the destructor removes that folder.
//
// Thread-safety: immutable after construction; any thread may read it.
#pragma once

#include <string>
#include <vector>

class TestCertificates {
 public:
  // "localhost", "127.0.0.1", "127.0.0.2" and "::1".
  static std::vector<std::string> DefaultServerNames();

  // Makes the authority and a server certificate valid for serverNames: IP
  // literals become IP subject-alternative names, any other text a DNS name
  // (wildcards such as "*.example.test" included). Both are valid from an hour
  // ago for two days. Throws std::runtime_error when OpenSSL or the file write
  // fails.
  explicit TestCertificates(const std::vector<std::string>& serverNames = DefaultServerNames());
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  const std::string& caCertificatePem() const { return caCertificatePem_; }
  const std::string& serverCertificatePem() const { return serverCertificatePem_; }
  // The server's private key, unencrypted PKCS#8 PEM.
  const std::string& serverKeyPem() const { return serverKeyPem_; }
  // Path of a PEM file holding caCertificatePem(); exists while this object does.
  const std::string& caFile() const { return caFile_; }

 private:
  std::string caCertificatePem_;
  std::string serverCertificatePem_;
  std::string serverKeyPem_;
  std::string folder_;
  std::string caFile_;
};
