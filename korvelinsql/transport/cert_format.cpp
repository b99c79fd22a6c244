// Certificate texts for the DEBUG log; see cert_format.h.
//
// The block of formatCert is framed and every line of it, nested values
// included, starts with "  |  " so that a dump stays readable when several
// attempts log at once.
#include "korvelinsql/transport/cert_format.h"

#include <arpa/inet.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <map>

#include <fmt/format.h>

#include "korvelinsql/outcome/driver_log.h"
#include "korvelinsql/outcome/driver_utils.h"
#include "korvelinsql/transport/cert_checks.h"

namespace korvelinsql {

namespace {

// formatCert puts this before the first line of a value only. Helpers whose text spans several
// lines must therefore write it themselves at the start of every further line.
constexpr std::string_view kLine = "  |  ";

// Built on the first call and kept until the program ends. Keys and names are views of string
// literals, so nothing is copied and nothing can dangle. The lookup needs the exact dotted form.
const std::map<std::string_view, std::string_view>& oidNames() {
  static const std::map<std::string_view, std::string_view> table = {
      {"1.3.6.1.4.1.11129.2.4.2", "CertificateExtension-SignedCertificateTimestampList"},
      {"1.3.6.1.4.1.11129.2.4.5", "OCSPExtension-SignedCertificateTimestampList"},
      {"1.3.6.1.5.5.7.1.1", "PKIX-AuthInfoAccess"},
      {"1.3.6.1.5.5.7.1.11", "PKIX-SubjectInfoAccess"},
      {"1.3.6.1.5.5.7.3.1", "KeyPurpose-ServerAuth"},
      {"1.3.6.1.5.5.7.3.2", "KeyPurpose-ClientAuth"},
      {"1.3.6.1.5.5.7.3.3", "KeyPurpose-CodeSigning"},
      {"1.3.6.1.5.5.7.3.4", "KeyPurpose-EmailProtection"},
      {"1.3.6.1.5.5.7.3.5", "KeyPurpose-IPsecEndSystem"},
      {"1.3.6.1.5.5.7.3.6", "KeyPurpose-IPsecTunnel"},
      {"1.3.6.1.5.5.7.3.7", "KeyPurpose-IPsecUser"},
      {"1.3.6.1.5.5.7.3.8", "KeyPurpose-TimeStamping"},
      {"1.3.6.1.5.5.7.3.9", "KeyPurpose-OCSPSigning"},
      {"1.3.6.1.5.5.7.48.1", "AccessDescriptor-OCSP"},
      {"1.3.6.1.5.5.7.48.1.1", "AccessDescriptor-OCSPBasicResponse"},
      {"1.3.6.1.5.5.7.48.1.2", "AccessDescriptor-OCSPNonceExt"},
      {"1.3.6.1.5.5.7.48.1.5", "AccessDescriptor-OCSPNoCheck"},
      {"1.3.6.1.5.5.7.48.2", "AccessDescriptor-CAIssuers"},
      {"1.3.6.1.5.5.7.48.3", "AccessDescriptor-TimeStamping"},
      {"1.3.6.1.5.5.7.48.5", "AccessDescriptor-CARepository"},
      {"2.5.4.3", "X500-CommonName"},
      {"2.5.4.4", "X500-Surname"},
      {"2.5.4.5", "X500-SerialNumber"},
      {"2.5.4.6", "X500-CountryName"},
      {"2.5.4.7", "X500-LocalityName"},
      {"2.5.4.8", "X500-StateName"},
      {"2.5.4.9", "X500-StreetAddress"},
      {"2.5.4.10", "X500-OrganizationName"},
      {"2.5.4.11", "X500-OrganizationalUnitName"},
      {"2.5.4.12", "X500-Title"},
      {"2.5.4.42", "X500-GivenName"},
      {"2.5.4.43", "X500-Initials"},
      {"2.5.4.44", "X500-GenerationQualifier"},
      {"2.5.4.46", "X500-DNQualifier"},
      {"2.5.29.9", "CertificateExtension-SubjectDirectoryAttributes"},
      {"2.5.29.14", "CertificateExtension-SubjectKeyID"},
      {"2.5.29.15", "CertificateExtension-KeyUsage"},
      {"2.5.29.16", "CertificateExtension-PrivateKeyUsage"},
      {"2.5.29.17", "CertificateExtension-SubjectAlternativeName"},
      {"2.5.29.18", "CertificateExtension-IssuerAlternativeName"},
      {"2.5.29.19", "CertificateExtension-BasicConstraints"},
      {"2.5.29.20", "CertificateExtension-CRLNumber"},
      {"2.5.29.21", "CertificateExtension-ReasonCode"},
      {"2.5.29.23", "CertificateExtension-HoldInstructionCode"},
      {"2.5.29.24", "CertificateExtension-InvalidityDate"},
      {"2.5.29.27", "CertificateExtension-DeltaCRLIndicator"},
      {"2.5.29.28", "CertificateExtension-IssuingDistributionPoint"},
      {"2.5.29.29", "CertificateExtension-CertificateIssuer"},
      {"2.5.29.30", "CertificateExtension-NameConstraints"},
      {"2.5.29.31", "CertificateExtension-CRLDistributionPoints"},
      {"2.5.29.32", "CertificateExtension-CertificatePolicies"},
      {"2.5.29.32.0", "CertificateExtension-AnyCertificatePolicy"},
      {"2.5.29.33", "CertificateExtension-PolicyMappings"},
      {"2.5.29.35", "CertificateExtension-AuthorityKeyID"},
      {"2.5.29.36", "CertificateExtension-PolicyConstraints"},
      {"2.5.29.37", "CertificateExtension-ExtendedKeyUsage"},
      {"2.5.29.37.0", "CertificateExtension-AnyExtendedKeyUsage"},
      {"2.5.29.46", "CertificateExtension-FreshestCRL"},
      {"2.5.29.54", "CertificateExtension-InhibitAnyPolicy"},
  };
  return table;
}

// Borrows the bytes instead of copying them: the view is good only while the certificate that owns
// the string lives. A null string gives nullopt and an empty one an empty view, a difference the
// formatters show as "not present" against no text.
std::optional<ByteView> octets(const ASN1_STRING* s) {
  if (!s) return std::nullopt;
  return ByteView(ASN1_STRING_get0_data(s), size_t(ASN1_STRING_length(s)));
}

// Copies by the stored length rather than up to a terminator, so zero bytes inside a name are
// kept. The copy outlives the decoded extension. The argument must not be null.
std::string asnText(const ASN1_STRING* s) {
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), size_t(ASN1_STRING_length(s)));
}

std::string ipBytesText(const unsigned char* d, int n) {
  char buf[64] = {};
  if (n == 4 && inet_ntop(AF_INET, d, buf, sizeof buf)) return buf;
  if (n == 16 && inet_ntop(AF_INET6, d, buf, sizeof buf)) return buf;
  return formatByteSliceAsHexDigits(ByteView(d, size_t(n)), "");
}

// An address and mask of a name constraint as "address/prefix".
std::string ipRangeText(const ASN1_OCTET_STRING* s) {
  const unsigned char* d = ASN1_STRING_get0_data(s);
  int n = ASN1_STRING_length(s);
  // Address and mask have equal length: 4 + 4 bytes for IPv4, 16 + 16 for IPv6. Anything else is
  // shown as raw digits.
  if (n != 8 && n != 32) return formatByteSliceAsHexDigits(ByteView(d, size_t(n)), "");
  int half = n / 2, prefix = 0;
  for (int i = half; i < n; ++i) prefix += __builtin_popcount(d[i]);
  return fmt::format("{}/{}", ipBytesText(d, half), prefix);
}

std::string unixDate(const ASN1_TIME* t) {
  std::tm tm{};
  // The null check has to come first: ASN1_TIME_to_tm takes a null time as a request for the
  // current time and would print today's date. The fields it fills are in UTC, which is why the
  // format can name the zone as fixed text.
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return "not available";
  char buf[64];
  std::strftime(buf, sizeof buf, "%a %b %e %H:%M:%S UTC %Y", &tm);
  return buf;
}

// The opening bracket has no prefix because it follows a label on the same line, and the closing
// one has no newline because the caller adds it. The item db.example under a label gives "[", then
// "  |    db.example", then "  |  ]".
std::string nested(const std::vector<std::string>& lines) {
  std::string out = "[\n";
  for (const auto& l : lines) out += fmt::format("{}  {}\n", kLine, l);
  out += fmt::format("{}]", kLine);
  return out;
}

// RSA keys are shown as size, modulus and exponent; other kinds as type name and raw key bits. The
// key belongs to the certificate and is not freed here.
std::string publicKeyText(X509* cert) {
  EVP_PKEY* key = X509_get0_pubkey(cert);
  if (!key) return "not available";
  if (EVP_PKEY_is_a(key, "RSA")) {
    // Must start as null: EVP_PKEY_get_bn_param allocates a number only then, and this function
    // owns what it gets.
    BIGNUM *n = nullptr, *e = nullptr;
    std::string out = "not available";
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) == 1 &&
        EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e) == 1) {
      char* nd = BN_bn2dec(n);
      char* ed = BN_bn2dec(e);
      // The size is rounded up to whole bytes: a modulus of 2041 to 2048 significant bits is
      // reported as 2048, for example (2041 + 7) / 8 * 8.
      out = nested({fmt::format("size: {} bits", (BN_num_bits(n) + 7) / 8 * 8), fmt::format("modulus: {}", nd),
                    fmt::format("public exponent: {}", ed)});
      OPENSSL_free(nd);
      OPENSSL_free(ed);
    }
    // Reached on failure too. If only the modulus could be read it is still released, and BN_free
    // accepts the null exponent.
    BN_free(n);
    BN_free(e);
    return out;
  }
  // Taken from the certificate and not from the decoded key, so it works for a key type whose
  // parameters are unknown here.
  const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(cert);
  return fmt::format("{} {}", EVP_PKEY_get0_type_name(key) ? EVP_PKEY_get0_type_name(key) : "unknown",
                     formatByteSliceAsHexDigits(octets(bits), "not present"));
}

std::string basicConstraintsText(X509* cert) {
  int crit = 0;
  // Returns a decoded object of its own, freed below. It is also null when the extension cannot be
  // decoded, which then reads as "not present" as well.
  auto* bc = static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(cert, NID_basic_constraints, &crit, nullptr));
  if (!bc) return "not present";
  // -1 stands for no path length given. A given length of 0 is a real limit, no further CA below
  // this one, so it is also shown by a flag of its own.
  long maxPathLen = -1;
  bool zero = false;
  if (bc->pathlen) {
    maxPathLen = ASN1_INTEGER_get(bc->pathlen);
    zero = maxPathLen == 0;
  }
  std::string out = nested({fmt::format("IsCA: {}", bc->ca ? "true" : "false"),
                            fmt::format("MaxPathLen: {}", maxPathLen),
                            fmt::format("MaxPathLenZero: {}", zero ? "true" : "false")});
  BASIC_CONSTRAINTS_free(bc);
  return out;
}

// Names split by kind; within each kind they keep the certificate's order.
struct SubjectAltNames {
  std::vector<std::string> dns, email, ip, uri;
};

// Decodes the extension once for all four lists. Without the extension the pointer is null, the
// loop does not run and the lists stay empty.
SubjectAltNames altNames(X509* cert) {
  SubjectAltNames out;
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
    // The type tells which member of the union is set, so each case must read its own. Kinds
    // without a list, such as directory names, are left out.
    switch (g->type) {
      case GEN_DNS: out.dns.push_back(asnText(g->d.dNSName)); break;
      case GEN_EMAIL: out.email.push_back(asnText(g->d.rfc822Name)); break;
      case GEN_URI: out.uri.push_back(asnText(g->d.uniformResourceIdentifier)); break;
      case GEN_IPADD:
        out.ip.push_back(ipBytesText(ASN1_STRING_get0_data(g->d.iPAddress), ASN1_STRING_length(g->d.iPAddress)));
        break;
      default: break;
    }
  }
  GENERAL_NAMES_free(names);
  return out;
}

// Flattens the web addresses of all distribution points into one list, so it no longer shows which
// of them belonged to the same point.
std::vector<std::string> crlDistributionPoints(X509* cert) {
  std::vector<std::string> out;
  auto* dps = static_cast<STACK_OF(DIST_POINT)*>(X509_get_ext_d2i(cert, NID_crl_distribution_points, nullptr, nullptr));
  for (int i = 0; dps && i < sk_DIST_POINT_num(dps); ++i) {
    DIST_POINT* dp = sk_DIST_POINT_value(dps, i);
    // A point may lack a name, and type 0 marks the full form. With the other form the union holds
    // a relative name, and reading it as a list of general names would misread memory.
    if (!dp->distpoint || dp->distpoint->type != 0) continue;
    GENERAL_NAMES* full = dp->distpoint->name.fullname;
    for (int k = 0; k < sk_GENERAL_NAME_num(full); ++k) {
      const GENERAL_NAME* g = sk_GENERAL_NAME_value(full, k);
      if (g->type == GEN_URI) out.push_back(asnText(g->d.uniformResourceIdentifier));
    }
  }
  // Frees the elements along with the stack and accepts null, so an absent extension needs no
  // branch.
  sk_DIST_POINT_pop_free(dps, DIST_POINT_free);
  return out;
}

// Keeps the bare dotted identifiers; qualifiers attached to a policy are not shown.
std::vector<std::string> policyIdentifiers(X509* cert) {
  std::vector<std::string> out;
  auto* pols = static_cast<STACK_OF(POLICYINFO)*>(X509_get_ext_d2i(cert, NID_certificate_policies, nullptr, nullptr));
  for (int i = 0; pols && i < sk_POLICYINFO_num(pols); ++i) out.push_back(dottedOID(sk_POLICYINFO_value(pols, i)->policyid));
  sk_POLICYINFO_pop_free(pols, POLICYINFO_free);
  return out;
}

// The defaults also describe a certificate without the extension: not critical, all eight lists
// empty.
struct Constraints {
  bool critical = false;
  std::vector<std::string> permittedDNS, excludedDNS, permittedIP, excludedIP, permittedEmail, excludedEmail,
      permittedURI, excludedURI;
};

Constraints nameConstraints(X509* cert) {
  Constraints out;
  int crit = 0;
  auto* nc = static_cast<NAME_CONSTRAINTS*>(X509_get_ext_d2i(cert, NID_name_constraints, &crit, nullptr));
  if (!nc) return out;
  out.critical = crit == 1;
  // Sorts one set of subtrees by kind and serves both sets. The four targets have the same type,
  // so swapped arguments would still compile and put entries under the wrong label: the order is
  // DNS, IP, email, URI.
  auto walk = [](STACK_OF(GENERAL_SUBTREE)* trees, std::vector<std::string>& dns, std::vector<std::string>& ip,
                 std::vector<std::string>& email, std::vector<std::string>& uri) {
    for (int i = 0; trees && i < sk_GENERAL_SUBTREE_num(trees); ++i) {
      const GENERAL_NAME* g = sk_GENERAL_SUBTREE_value(trees, i)->base;
      switch (g->type) {
        case GEN_DNS: dns.push_back(asnText(g->d.dNSName)); break;
        // Unlike a SAN, an address here carries a mask, so it goes to ipRangeText.
        case GEN_IPADD: ip.push_back(ipRangeText(g->d.iPAddress)); break;
        case GEN_EMAIL: email.push_back(asnText(g->d.rfc822Name)); break;
        case GEN_URI: uri.push_back(asnText(g->d.uniformResourceIdentifier)); break;
        default: break;
      }
    }
  };
  walk(nc->permittedSubtrees, out.permittedDNS, out.permittedIP, out.permittedEmail, out.permittedURI);
  walk(nc->excludedSubtrees, out.excludedDNS, out.excludedIP, out.excludedEmail, out.excludedURI);
  NAME_CONSTRAINTS_free(nc);
  return out;
}

}  // namespace

std::string dottedOID(const ASN1_OBJECT* oid) {
  char buf[128] = {};
  // The last argument asks for digits even where the library knows a name; the name table depends
  // on that form.
  int n = OBJ_obj2txt(buf, sizeof buf, oid, 1);
  // The result is the length the full text needs, which may exceed the buffer. Capping it at 127
  // keeps the copy inside the written part; zero or less means failure and gives an empty string.
  return n > 0 ? std::string(buf, std::min<size_t>(size_t(n), sizeof buf - 1)) : std::string();
}

// Puts the known name before the digits, as in "KeyPurpose-ServerAuth 1.3.6.1.5.5.7.3.1", and
// returns unknown identifiers unchanged.
std::string formatOID(std::string_view dotted) {
  auto it = oidNames().find(dotted);
  if (it == oidNames().end()) return std::string(dotted);
  return fmt::format("{} {}", it->second, dotted);
}

std::string formatOID(const ASN1_OBJECT* oid) { return formatOID(dottedOID(oid)); }

// Fits a dump into an indented block. The first row gets no indent because the caller has already
// written the start of that line.
std::string formatByteSliceAsHexDump(const std::optional<ByteView>& b, std::string_view indent, std::string_view none) {
  if (!b) return std::string(none);
  std::string dump = hexDump(*b);
  size_t first = dump.find_first_not_of(" \t\r\n");
  // Nothing but white space, so there is no row to show; going on would make substr throw on the
  // position npos.
  if (first == std::string::npos) return {};
  size_t last = dump.find_last_not_of(" \t\r\n");
  // Cutting the end matters most: the loop below adds the indent after every newline, and a
  // trailing one would leave a line holding only the indent.
  dump = dump.substr(first, last - first + 1);
  std::string out;
  for (char c : dump) {
    out += c;
    if (c == '\n') out += indent;
  }
  return out;
}

// Joins date and time with a dot and pads each field, as in "2024-01-02.03:04:05.006". The flag
// chooses UTC or the machine's local time; the text itself does not say which.
std::string formatTimestamp(std::chrono::system_clock::time_point t, bool utc) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  if (ms < 0) ms += 1000;
  std::tm tm{};
  if (utc)
    gmtime_r(&secs, &tm);
  else
    localtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}.{:02}:{:02}:{:02}.{:03}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

std::string formatDateRange(X509* cert) {
  if (!cert) return "not available";
  // Converts through timegm and formats as UTC, so the printed range does not depend on the
  // machine's zone. The milliseconds are 000, as certificate times hold whole seconds.
  auto at = [](const ASN1_TIME* t) {
    std::tm tm{};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return std::string("not available");
    return formatTimestamp(std::chrono::system_clock::from_time_t(::timegm(&tm)), true);
  };
  return at(X509_get0_notBefore(cert)) + " to " + at(X509_get0_notAfter(cert));
}

// Gives the end of a sentence that the log starts with "Certificate". The time is passed in, so
// the text can refer to the same moment as the check it accompanies.
std::string formatValidity(X509* cert, std::chrono::system_clock::time_point now) {
  if (!cert) return "validity is not available";
  if (auto err = checkValidity(cert, now); !err.ok()) return "is invalid due to " + err.Text();
  return "is valid";
}

std::string formatKeyUsages(X509* cert) {
  if (!cert) return "not present";
  uint32_t ku = X509_get_key_usage(cert);
  // An absent extension is reported as all bits set. Without this test such a certificate would be
  // listed with every usage.
  if (ku == UINT32_MAX) return "not present";
  // Listed in the order of the bit numbers in parentheses, which is also the output order: bits 0
  // and 2 give "DigitalSignature(0), KeyEncipherment(2)".
  static constexpr std::pair<uint32_t, std::string_view> kBits[] = {
      {KU_DIGITAL_SIGNATURE, "DigitalSignature(0)"}, {KU_NON_REPUDIATION, "ContentCommitment(1)"},
      {KU_KEY_ENCIPHERMENT, "KeyEncipherment(2)"},   {KU_DATA_ENCIPHERMENT, "DataEncipherment(3)"},
      {KU_KEY_AGREEMENT, "KeyAgreement(4)"},         {KU_KEY_CERT_SIGN, "CertSign(5)"},
      {KU_CRL_SIGN, "CRLSign(6)"},                   {KU_ENCIPHER_ONLY, "EncipherOnly(7)"},
      {KU_DECIPHER_ONLY, "DecipherOnly(8)"},
  };
  std::vector<std::string_view> names;
  for (const auto& [bit, name] : kBits)
    if (ku & bit) names.push_back(name);
  // The extension exists but sets none of the listed bits.
  if (names.empty()) return "not present";
  return fmt::format("{}", fmt::join(names, ", "));
}

std::string formatIndentedList(const std::vector<std::string>& items) {
  if (items.empty()) return "not present";
  return nested(items);
}

// Shows each extension as its identifier, its flags and a hex dump of the undecoded value, so
// extensions this code knows nothing about are visible too.
std::string formatExtensions(X509* cert) {
  int count = cert ? X509_get_ext_count(cert) : 0;
  if (count <= 0) return "not present";
  std::string out = "[\n";
  // Two columns deeper than the identifier line. It serves as prefix of the first row and as
  // indent of the later ones, which keeps the dump aligned.
  const std::string valueIndent = fmt::format("{}    ", kLine);
  for (int i = 0; i < count; ++i) {
    X509_EXTENSION* ext = X509_get_ext(cert, i);
    bool critical = X509_EXTENSION_get_critical(ext) == 1;
    // Marks a critical extension that OpenSSL does not support. A verifier has to reject a
    // certificate with one, so the mark can explain a failed chain check.
    bool unhandled = critical && X509_supported_extension(ext) != 1;
    out += fmt::format("{}  {}{}{} [\n", kLine, formatOID(X509_EXTENSION_get_object(ext)), critical ? " Critical" : "",
                       unhandled ? " Unhandled" : "");
    out += fmt::format("{}{}\n", valueIndent,
                       formatByteSliceAsHexDump(octets(X509_EXTENSION_get_data(ext)), valueIndent, "not present"));
    out += fmt::format("{}  ]\n", kLine);
  }
  out += fmt::format("{}]", kLine);
  return out;
}

std::string formatName(const X509_NAME* name) {
  if (!name) return {};
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) return {};
  // RFC 2253 order puts the last entry first, as in "CN=db.example,O=Test". Clearing the MSB flag
  // leaves characters outside ASCII readable instead of escaping them.
  X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  // The data belongs to the BIO and has no terminator, so it is copied by length before the BIO is
  // freed.
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data ? data : "", size_t(n > 0 ? n : 0));
  BIO_free(bio);
  return out;
}

// Writes the framed block from top to bottom, one labelled entry per call of add. Labels and
// spacing are compared literally by the tests. The closing frame has no newline, so the caller
// decides what follows.
std::string formatCert(X509* cert) {
  if (!cert) return "not available";
  const std::string frame = "  " + std::string(46, '-');
  std::string out = frame + "\n";
  auto add = [&](std::string_view text) { out += fmt::format("{}{}\n", kLine, text); };

  EVP_PKEY* key = X509_get0_pubkey(cert);
  const char* keyType = key ? EVP_PKEY_get0_type_name(key) : nullptr;
  // The stored version counts from zero: a V3 certificate holds 2.
  add(fmt::format("Version: V{}", X509_get_version(cert) + 1));
  add("Subject: " + formatName(X509_get_subject_name(cert)));
  add(fmt::format("PublicKeyAlgorithm: {}", keyType ? keyType : "unknown"));
  add("PublicKey: " + publicKeyText(cert));
  add("Validity: [");
  add("  From: " + unixDate(X509_get0_notBefore(cert)));
  add("  To:   " + unixDate(X509_get0_notAfter(cert)));
  add("]");
  add("Issuer: " + formatName(X509_get_issuer_name(cert)));

  std::optional<ByteView> serial;
  // Declared outside the branch because serial is only a view of it, and filled before the view is
  // taken; resizing it later would leave the view dangling.
  Bytes serialBytes;
  if (BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr)) {
    serialBytes.resize(size_t(BN_num_bytes(bn)));
    BN_bn2bin(bn, serialBytes.data());
    BN_free(bn);
    serial = ByteView(serialBytes);
  }
  add("SerialNumber: " + formatByteSliceAsHexDigits(serial, "not present"));
  auto skid = octets(X509_get0_subject_key_id(cert));
  // A missing and an empty identifier are both shown as "not present".
  add("SubjectKeyId:   " + (skid && !skid->empty() ? formatByteSliceAsHexDigits(skid, "") : "not present"));
  const ASN1_OCTET_STRING* akidRaw = X509_get0_authority_key_id(cert);
  auto akid = octets(akidRaw);
  add("AuthorityKeyId: " + (akid && !akid->empty() ? formatByteSliceAsHexDigits(akid, "") : "not present"));
  add("BasicConstraints: " + basicConstraintsText(cert));

  SubjectAltNames sans = altNames(cert);
  add("DNSNames: " + formatIndentedList(sans.dns));
  add("EmailAddresses: " + formatIndentedList(sans.email));
  add("IPAddresses: " + formatIndentedList(sans.ip));
  add("URIs: " + formatIndentedList(sans.uri));
  add("CRLDistributionPoints: " + formatIndentedList(crlDistributionPoints(cert)));
  add("PolicyIdentifiers: " + formatIndentedList(policyIdentifiers(cert)));
  Constraints nc = nameConstraints(cert);
  // The flag belongs to the whole extension, so it covers the IP, email and URI lists below as
  // well.
  add(fmt::format("PermittedDNSDomainsCritical: {}", nc.critical ? "true" : "false"));
  add("PermittedDNSDomains: " + formatIndentedList(nc.permittedDNS));
  add("ExcludedDNSDomains: " + formatIndentedList(nc.excludedDNS));
  add("PermittedIPRanges: " + formatIndentedList(nc.permittedIP));
  add("ExcludedIPRanges: " + formatIndentedList(nc.excludedIP));
  add("PermittedEmailAddresses: " + formatIndentedList(nc.permittedEmail));
  add("ExcludedEmailAddresses: " + formatIndentedList(nc.excludedEmail));
  add("PermittedURIDomains: " + formatIndentedList(nc.permittedURI));
  add("ExcludedURIDomains: " + formatIndentedList(nc.excludedURI));
  add("Extensions: " + formatExtensions(cert));
  add(fmt::format("SignatureAlgorithm: {}", OBJ_nid2ln(X509_get_signature_nid(cert))));
  const ASN1_BIT_STRING* sig = nullptr;
  const X509_ALGOR* alg = nullptr;
  // Sets sig to memory inside the certificate, so nothing is freed here.
  X509_get0_signature(&sig, &alg, cert);
  add("Signature: [");
  std::optional<ByteView> sigBytes;
  // An empty signature stays nullopt, so the text is "not present" rather than a blank row.
  if (sig && ASN1_STRING_length(sig) > 0) sigBytes = octets(sig);
  // The two leading blanks and the two in the indent must agree, or the first row would not line
  // up with the rest.
  add("  " + formatByteSliceAsHexDump(sigBytes, fmt::format("{}  ", kLine), "not present"));
  add("]");
  out += frame;
  return out;
}

}  // namespace korvelinsql
