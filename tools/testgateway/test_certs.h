// Certificates made at test time: a root, intermediates and leaves with the
// names, validity and usages a test needs. Keys are P-256.
#pragma once

#include <string>
#include <vector>

#include "util/error.h"

namespace testgateway {

struct CertSpec {
  std::string commonName;
  std::vector<std::string> dnsNames{};
  std::vector<std::string> ipAddresses{};
  bool isCA = false;
  int notBeforeDays = -1;  // relative to now
  int notAfterDays = 30;
  bool serverAuth = true;   // extended key usage serverAuth (else clientAuth)
  bool withExtKeyUsage = true;
};

struct TestCert {
  std::string certPem;
  std::string keyPem;
};

// Signed by `issuer`, or self-signed when it is null.
kv::Result<TestCert> makeCertificate(const CertSpec& spec, const TestCert* issuer);
kv::Error writeFile(const std::string& path, const std::string& text);

}  // namespace testgateway
