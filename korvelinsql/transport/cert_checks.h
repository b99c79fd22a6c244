// Certificate checks of the driver's TLS connections.
//
// The TLS handshake runs with the library's own verification switched off;
// checkCert evaluates the presented chain afterwards in several independent
// ways (dates, three sources of trusted roots, three names) and records each
// outcome in a nine-field status string that the connection later reports to
// the database, for example "V,PU,DU,SA,CY,HY,RY,IN,FY":
//
//   1 dates of every certificate V/I     6 H: `host` against the peer   Y/N/U
//   2 P: chain against `sslca`   A/R/U   7 R: resolved host name        Y/N/U
//   3 D: chain against `sslcapath` A/R/U 8 I: server IP address          Y/N
//   4 S: chain against system roots A/R  9 F: VERIFY-FULL decision       Y/N
//   5 C: VERIFY-CA decision      Y/N
//
// Only VERIFY-CA and VERIFY-FULL refuse a connection. Both also insist on
// what a standard verifier insists on, beyond the name and chain rules
// below: a peer certificate that is valid for server authentication, and a
// host name accepted by the standard host check (SANs before the subject CN,
// a wildcard only as the whole left-most label) or an IP address among the
// IP SANs. C and F report these hardened decisions.
#pragma once

#include <openssl/x509.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace korvelinsql {

class KorvelinConnection;

struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using CertChain = std::vector<X509Ptr>;

// A set of trusted certificates. The system's roots are a pool of their own
// kind: verifying against it passes none of the driver's roots.
struct CertPool {
  std::vector<X509Ptr> certs;
  bool system = false;
};
const CertPool& systemCertPool();

// What the checks read of one TLS connect attempt.
struct TLSPeerInfo {
  uint16_t version = 0;
  uint16_t cipherSuite = 0;
  std::string cipherName;
  CertChain chain;               // as presented, the server's own first
  std::string resolvedHostName;  // the discovered name; empty for an address
  std::string remoteHost;        // address part of the remote address
};

struct CertCheckResult {
  std::string m_sCertStatus;  // empty when a root source could not be read
  kv::Error m_err;            // set when the connection must not be used
};
// `attemptText` names the connect attempt in the TRACE lines.
CertCheckResult checkCert(const KorvelinConnection& conn, const TLSPeerInfo& peer, std::string_view attemptText = "");

// Root pools. No pool (nullopt, no error) for an empty list or folder name.
std::optional<CertPool> createCertPoolFromPEMFiles(const KorvelinConnection& conn,
                                                   const std::vector<std::string>& files, kv::Error& err);
std::optional<CertPool> createCertPoolFromPEMDirectory(const KorvelinConnection& conn, const std::string& dir,
                                                       kv::Error& err);

using TimePoint = std::chrono::system_clock::time_point;
kv::Error checkValidity(X509* cert, TimePoint now);
std::vector<kv::Error> getValidityProblems(const CertChain& chain, TimePoint now);
// Each presented certificate is verified on its own against the pool: a pool
// accepts only the direct issuer of every certificate, or the certificate
// itself. An absent pool gives no problems.
std::vector<kv::Error> getServerCertProblems(const CertPool* pool, const CertChain& chain);
std::vector<kv::Error> getCertHostNameProblems(const KorvelinConnection& conn, X509* cert, std::string_view label,
                                               std::string_view name);

// Certificate names as patterns: "*" stands for any run without a dot,
// anywhere and any number of times; everything else stands for itself, in
// either letter case. A name outside ASCII gives a pattern that matches
// nothing.
std::string convertHostNamePatternToRegexPattern(std::string_view pattern);
bool matchesPattern(std::string_view name, const std::string& regex);

std::string subjectCommonName(X509* cert);        // the last CN, or ""
std::vector<std::string> extractSANsFromCert(X509* cert);  // DNS names, then IP addresses
std::string formatSANs(X509* cert);                // "not present" / "not available"

}  // namespace korvelinsql
