#pragma once

#include <string>
#include <vector>

namespace Korvel::Testing {

/// A certificate authority made on the spot, and leaf certificates it signs, as PEM text.
class TestAuthority {
 public:
  TestAuthority();
  ~TestAuthority();
  TestAuthority(const TestAuthority&) = delete;
  TestAuthority& operator=(const TestAuthority&) = delete;

  struct Leaf {
    std::string certificateChainPem;
    std::string privateKeyPem;
  };
  /// A server certificate for the given subjectAltName entries ("IP:127.0.0.1", "DNS:localhost").
  Leaf Issue(const std::vector<std::string>& altNames);

  [[nodiscard]] const std::string& CertificatePem() const { return caPem_; }
  /// Writes the CA certificate to a file named `name` in a folder of this authority's own under
  /// the temporary folder, and returns its path. The folder goes with the authority.
  std::string WriteCertificateFile(const std::string& name);

 private:
  void* caKey_ = nullptr;
  void* caCert_ = nullptr;
  std::string caPem_;
  std::string folder_;  // made by the first WriteCertificateFile
};

}  // namespace Korvel::Testing
