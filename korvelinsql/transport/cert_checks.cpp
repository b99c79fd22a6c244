// checkCert and its tests of dates, root pools and names; see cert_checks.h.
//
// Every presented certificate is verified on its own, with no intermediates
// supplied: a pool therefore has to hold the direct issuer of each one (or the
// certificate itself, which the partial-chain flag lets stand as an anchor).
#include "korvelinsql/transport/cert_checks.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <re2/re2.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/outcome/conparams.h"
#include "korvelinsql/outcome/driver_errors.h"
#include "korvelinsql/outcome/driver_log.h"
#include "korvelinsql/transport/cert_format.h"

namespace korvelinsql {

namespace {

// Lets StorePtr release a store built for a single check. The shared system store is not held this
// way.
struct StoreDeleter {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
using StorePtr = std::unique_ptr<X509_STORE, StoreDeleter>;
struct StoreCtxDeleter {
  void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};

// The system's trusted roots, read once (a shared store is safe to verify
// against from several threads).
X509_STORE* systemStore() {
  // Initialised once, even with concurrent first callers, and not freed. If the allocation fails
  // the null stays, and getServerCertProblems then reports every certificate as unverified.
  static X509_STORE* store = [] {
    X509_STORE* s = X509_STORE_new();
    if (s) X509_STORE_set_default_paths(s);
    return s;
  }();
  return store;
}

std::string list(const std::vector<std::string>& items) { return fmt::format("[{}]", fmt::join(items, " ")); }

// Joined with "; " rather than a space, because the error texts contain spaces themselves.
std::string list(const std::vector<kv::Error>& errors) {
  std::vector<std::string> texts;
  for (const auto& e : errors) texts.push_back(e.Text());
  return fmt::format("[{}]", fmt::join(texts, "; "));
}

std::string foundText(const std::vector<kv::Error>& problems) {
  if (problems.empty()) return "accepted certificate";
  return fmt::format("found {} certificate problem(s): {}", problems.size(), list(problems));
}

// A missing pool has an empty problem list too, so the pool must be tested first or it would read
// as an acceptance.
std::string poolText(const std::optional<CertPool>& pool, const std::vector<kv::Error>& problems) {
  return pool ? foundText(problems) : "is not available";
}

// Letter for the status text: U for no pool, A for a pool that verified the chain without
// problems, R for one that did not.
char rootLetter(const std::optional<CertPool>& pool, const std::vector<kv::Error>& problems) {
  if (!pool) return 'U';
  return problems.empty() ? 'A' : 'R';
}

// Reads the time as UTC. A missing or unparseable time becomes the epoch, so checkValidity sees
// such an end date as long past.
TimePoint asTimePoint(const ASN1_TIME* t) {
  std::tm tm{};
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return TimePoint{};
  return std::chrono::system_clock::from_time_t(::timegm(&tm));
}

// Adds every CERTIFICATE block of `text` that parses; anything else is skipped.
void addPEMCertificates(std::string_view text, std::vector<X509Ptr>& out) {
  constexpr std::string_view kBegin = "-----BEGIN ", kEnd = "-----END ";
  size_t pos = 0;
  while ((pos = text.find(kBegin, pos)) != std::string_view::npos) {
    size_t typeEnd = text.find("-----", pos + kBegin.size());
    // A header without its closing dashes ends the scan, but certificates found before it are
    // kept.
    if (typeEnd == std::string_view::npos) return;
    std::string_view type = text.substr(pos + kBegin.size(), typeEnd - pos - kBegin.size());
    // The end line must name the same type as the begin line, so a block runs from "BEGIN
    // CERTIFICATE" to "END CERTIFICATE" and a key in the same file is stepped over whole.
    std::string endLine = fmt::format("{}{}-----", kEnd, type);
    size_t end = text.find(endLine, typeEnd);
    if (end == std::string_view::npos) return;
    end += endLine.size();
    if (type == "CERTIFICATE") {
      std::string_view block = text.substr(pos, end - pos);
      // The BIO reads straight from `text` without copying, so it must be freed while `text` is
      // still alive.
      BIO* bio = BIO_new_mem_buf(block.data(), int(block.size()));
      if (bio) {
        if (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) out.emplace_back(x);
        BIO_free(bio);
      }
    }
    pos = end;
  }
  // Blocks that failed to parse leave entries on this thread's error queue, which a later TLS
  // failure would otherwise report as its own.
  ERR_clear_error();
}

bool isASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Four bytes give dotted IPv4 and sixteen give IPv6 text. Other lengths become "?" and hex, for
// example "?0a0001" for 0a 00 01, so a malformed entry stays visible in messages.
std::string ipText(const ASN1_OCTET_STRING* ip) {
  char buf[64] = {};
  const unsigned char* d = ASN1_STRING_get0_data(ip);
  int n = ASN1_STRING_length(ip);
  if (n == 4 && inet_ntop(AF_INET, d, buf, sizeof buf)) return buf;
  if (n == 16 && inet_ntop(AF_INET6, d, buf, sizeof buf)) return buf;
  std::string hex;
  for (int i = 0; i < n; ++i) hex += fmt::format("{:02x}", d[i]);
  return "?" + hex;
}

// Logs the leave line from its destructor, so each return of checkCert is covered. It holds a
// reference and a view, so the connection and the attempt text must outlive it.
struct LeaveCheckCert {
  const KorvelinConnection& conn;
  std::string_view attempt;
  ~LeaveCheckCert() {
    if (conn.Logging(kLogTrace)) Tracef(kLogTrace, "< leave checkCert {} thread={}", conn.String(), attempt);
  }
};

}  // namespace

// Carries no certificates itself; the flag makes getServerCertProblems use the system store
// instead.
const CertPool& systemCertPool() {
  static const CertPool pool{{}, true};
  return pool;
}

// An empty result has two meanings: with `err` untouched no files were configured, with `err` set
// one could not be read. Callers must test `err` first. Files that hold no certificate still give
// a pool, an empty one that verifies nothing.
std::optional<CertPool> createCertPoolFromPEMFiles(const KorvelinConnection& conn,
                                                   const std::vector<std::string>& files, kv::Error& err) {
  if (files.empty()) return std::nullopt;
  CertPool pool;
  for (const auto& name : files) {
    // Read with the system's calls so that every failure has its cause: a
    // folder opens like a file and only its read fails.
    std::string text;
    std::string failed;
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) failed = fmt::format("open {}: {}", name, std::strerror(errno));
    // Skipped when the open failed. It ends at end of file (n == 0) or at the first real read
    // error, and an interrupted read is retried.
    while (fd >= 0 && failed.empty()) {
      char buf[8192];
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failed = fmt::format("read {}: {}", name, std::strerror(errno));
      if (n <= 0) break;
      text.append(buf, size_t(n));
    }
    if (fd >= 0) ::close(fd);
    // One unreadable file discards the whole pool, including certificates already taken from
    // earlier files.
    if (!failed.empty()) {
      err = makeDriverError(conn, kv::Error(failed), "Unable to read PEM file " + name);
      return std::nullopt;
    }
    addPEMCertificates(text, pool.certs);
  }
  return pool;
}

// Collects the .pem names directly inside `dir` and leaves the reading to
// createCertPoolFromPEMFiles. An empty `dir` means not configured and is no error, whereas a
// configured directory without .pem files is one.
std::optional<CertPool> createCertPoolFromPEMDirectory(const KorvelinConnection& conn, const std::string& dir,
                                                       kv::Error& err) {
  namespace fs = std::filesystem;
  if (dir.empty()) return std::nullopt;
  std::error_code ec;
  fs::file_status st = fs::status(dir, ec);
  if (ec) {
    err = makeDriverError(conn, kv::Error(fmt::format("stat {}: {}", dir, ec.message())),
                          "Unable to access directory " + dir);
    return std::nullopt;
  }
  if (!fs::is_directory(st)) {
    err = makeDriverError(conn, kv::Error(), dir + " is not a directory");
    return std::nullopt;
  }
  std::vector<std::string> names;
  // If opening fails, `ec` is set and the loop does not run; a failure while advancing also ends
  // it. Both reach the check below.
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string n = it->path().filename().string();
    // The suffix is case-sensitive, so "ca.PEM" is passed over. The length test keeps the
    // subtraction from wrapping on names shorter than four characters.
    if (n.size() >= 4 && n.compare(n.size() - 4, 4, ".pem") == 0) names.push_back(n);
  }
  if (ec) {
    err = makeDriverError(conn, kv::Error(fmt::format("open {}: {}", dir, ec.message())),
                          "Unable to read directory " + dir);
    return std::nullopt;
  }
  if (names.empty()) {
    err = makeDriverError(conn, kv::Error(), "No .pem files found in directory " + dir);
    return std::nullopt;
  }
  // Directory order is unspecified; sorting makes the load order, and so the file named in a first
  // error, repeatable.
  std::sort(names.begin(), names.end());
  std::vector<std::string> files;
  for (const auto& n : names) files.push_back((fs::path(dir) / n).string());
  return createCertPoolFromPEMFiles(conn, files, err);
}

// Both ends of the range are inclusive: a time equal to notBefore or notAfter passes.
kv::Error checkValidity(X509* cert, TimePoint now) {
  TimePoint from = asTimePoint(X509_get0_notBefore(cert));
  TimePoint to = asTimePoint(X509_get0_notAfter(cert));
  if (now < from)
    return kv::Error(fmt::format(
        "{}: Certificate is not valid yet because the current time {} is before the certificate date range {}",
        X509_verify_cert_error_string(X509_V_ERR_CERT_NOT_YET_VALID), formatTimestamp(now, false),
        formatDateRange(cert)));
  if (now > to)
    return kv::Error(fmt::format(
        "{}: Certificate is expired because the current time {} is after the certificate date range {}",
        X509_verify_cert_error_string(X509_V_ERR_CERT_HAS_EXPIRED), formatTimestamp(now, false),
        formatDateRange(cert)));
  return {};
}

// Checks the whole chain, not just the peer certificate, so one expired issuer sent by the server
// is enough for a problem.
std::vector<kv::Error> getValidityProblems(const CertChain& chain, TimePoint now) {
  std::vector<kv::Error> out;
  for (const auto& c : chain)
    if (auto e = checkValidity(c.get(), now); !e.ok()) out.push_back(e);
  return out;
}

// Verifies each certificate of the chain against the pool and returns one problem per failure. A
// null pool and an empty chain both give an empty list, so callers must not read an empty list
// alone as acceptance.
std::vector<kv::Error> getServerCertProblems(const CertPool* pool, const CertChain& chain) {
  std::vector<kv::Error> out;
  if (!pool) return out;
  StorePtr own;
  X509_STORE* store = nullptr;
  if (pool->system) {
    store = systemStore();
  } else {
    own.reset(X509_STORE_new());
    // The store takes its own reference to each certificate, so the pool keeps its ownership and
    // the store can be freed at the end.
    for (const auto& c : pool->certs) X509_STORE_add_cert(own.get(), c.get());
    store = own.get();
  }
  for (const auto& c : chain) {
    std::unique_ptr<X509_STORE_CTX, StoreCtxDeleter> ctx(X509_STORE_CTX_new());
    // These defaults count as a failure, so a missing store or context yields a problem instead of
    // a silent pass.
    int ok = 0, code = X509_V_ERR_UNSPECIFIED;
    if (store && ctx && X509_STORE_CTX_init(ctx.get(), store, c.get(), nullptr) == 1) {
      X509_STORE_CTX_set_flags(ctx.get(), X509_V_FLAG_PARTIAL_CHAIN);
      ok = X509_verify_cert(ctx.get());
      code = X509_STORE_CTX_get_error(ctx.get());
    }
    if (ok != 1)
      out.push_back(kv::Error(fmt::format("certificate verification failed for {}: {}",
                                          formatName(X509_get_subject_name(c.get())),
                                          X509_verify_cert_error_string(code))));
  }
  ERR_clear_error();
  return out;
}

// Turns a certificate name into an anchored regex. "*.db.example" is first escaped to
// "\*\.db\.example", then becomes "^[^.]*\.db\.example$", which matches "a.db.example" but not
// "a.b.db.example", because a star cannot cross a dot. Escaping must come first, or the brackets
// and star of the replacement would be escaped as well.
std::string convertHostNamePatternToRegexPattern(std::string_view pattern) {
  // "[\W]" -> backslash before it, then "\*" -> "[^.]*".
  static const RE2 nonWord("([\\W])");
  static const RE2 escapedStar("\\\\\\*");
  std::string s(pattern);
  RE2::GlobalReplace(&s, nonWord, "\\\\\\1");
  RE2::GlobalReplace(&s, escapedStar, "[^.]*");
  return "^" + s + "$";
}

bool matchesPattern(std::string_view name, const std::string& regex) {
  // Escaping splits a character outside ASCII, which cannot compile: such a
  // certificate name matches nothing.
  if (!isASCII(regex)) return false;
  RE2::Options opts;
  opts.set_log_errors(false);
  // Host names are compared without regard to letter case, as DNS does:
  // DB.example and db.example name one host.
  opts.set_case_sensitive(false);
  RE2 re(regex, opts);
  // The whole name has to match, and a regex that does not compile counts as no match.
  return re.ok() && RE2::FullMatch(re2::StringPiece(name.data(), name.size()), re);
}

// Returns the last CN of the subject as UTF-8, or an empty string when there is none or it cannot
// be converted. With CN=a followed by CN=b the result is "b".
std::string subjectCommonName(X509* cert) {
  if (!cert) return {};
  X509_NAME* subject = X509_get_subject_name(cert);
  int last = -1;
  // Each search starts after the index found before; a negative index ends the loop with `last` on
  // the final CN.
  for (int i = X509_NAME_get_index_by_NID(subject, NID_commonName, -1); i >= 0;
       i = X509_NAME_get_index_by_NID(subject, NID_commonName, i))
    last = i;
  if (last < 0) return {};
  const ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, last));
  unsigned char* utf8 = nullptr;
  // Converts whatever string type the certificate uses into a newly allocated buffer, which must
  // be released with OPENSSL_free.
  int n = ASN1_STRING_to_UTF8(&utf8, s);
  if (n < 0) return {};
  std::string out(reinterpret_cast<char*>(utf8), size_t(n));
  OPENSSL_free(utf8);
  return out;
}

// Lists DNS names first and then IP addresses, whatever their order in the certificate; other
// kinds of name are ignored.
std::vector<std::string> extractSANsFromCert(X509* cert) {
  std::vector<std::string> dns, ips;
  if (!cert) return dns;
  // Null when the extension is absent or cannot be decoded. The loop condition and
  // GENERAL_NAMES_free both accept that, so the result is then empty.
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
    if (g->type == GEN_DNS) {
      const ASN1_STRING* s = g->d.dNSName;
      dns.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), size_t(ASN1_STRING_length(s)));
    } else if (g->type == GEN_IPADD) {
      ips.push_back(ipText(g->d.iPAddress));
    }
  }
  GENERAL_NAMES_free(names);
  dns.insert(dns.end(), ips.begin(), ips.end());
  return dns;
}

std::string formatSANs(X509* cert) {
  if (!cert) return "not available";
  auto sans = extractSANsFromCert(cert);
  if (sans.empty()) return "not present";
  return fmt::format("{}", fmt::join(sans, ", "));
}

// Looks for `name` in the Subject CN and in the SANs; one match in either is enough for an empty
// result. `label` only words the messages. A missing certificate and an empty name are each
// reported, and then nothing is compared.
std::vector<kv::Error> getCertHostNameProblems(const KorvelinConnection& conn, X509* cert, std::string_view label,
                                               std::string_view name) {
  std::vector<kv::Error> out;
  if (!cert) out.push_back(kv::Error("Peer certificate is not available to match Subject CN or SANs"));
  if (name.empty()) out.push_back(kv::Error(fmt::format("{} is not available to match Subject CN or SANs", label)));
  if (!cert || name.empty()) return out;

  const uint64_t bits = conn.LogBits();
  std::string cn = subjectCommonName(cert);
  // An empty CN must be ruled out first, since it would otherwise become the pattern "^$".
  bool cnMatches = !cn.empty() && matchesPattern(name, convertHostNamePatternToRegexPattern(cn));
  Debugf(bits, "{} {} {} Subject CN{}{}", label, name, cnMatches ? "matches" : "does not match", cn.empty() ? "" : " ",
         cn);
  auto sans = extractSANsFromCert(cert);
  std::vector<std::string> matching;
  for (const auto& san : sans) {
    std::string re = convertHostNamePatternToRegexPattern(san);
    // Keeps the regex rather than the SAN, so the debug line shows the pattern that matched.
    if (matchesPattern(name, re)) matching.push_back(re);
  }
  if (!matching.empty())
    Debugf(bits, "{} {} matches SANs {}", label, name, (bits & kLogDebug) ? list(matching) : std::string());
  else
    Debugf(bits, "{} {} does not match any SANs", label, name);
  // A complete mismatch adds two problems, one for the CN and one for the SANs, so the final error
  // shows both places that were searched.
  if (!cnMatches && matching.empty()) {
    if (cn.empty())
      out.push_back(kv::Error(fmt::format("{} {} cannnot match missing Subject CN", label, name)));
    else
      out.push_back(kv::Error(fmt::format("{} {} does not match Subject CN {}", label, name, cn)));
    out.push_back(kv::Error(fmt::format("{} {} does not match any SANs from certificate: {}", label, name, list(sans))));
  }
  return out;
}

// Runs all the checks whatever the sslmode, records their results in the status text, and only at
// the end lets the mode decide whether they refuse the connection.
CertCheckResult checkCert(const KorvelinConnection& conn, const TLSPeerInfo& peer, std::string_view attemptText) {
  const ConParams& p = conn.m_params;
  const uint64_t bits = conn.LogBits();
  if (bits & kLogTrace) Tracef(bits, "> enter checkCert {} thread={}", conn.String(), attemptText);
  LeaveCheckCert leave{conn, attemptText};
  // Taken once, so that the log text and the validity check judge the dates against the same
  // moment.
  const TimePoint now = std::chrono::system_clock::now();
  // The first certificate of the chain is the server's own. It is null for an empty chain, and the
  // checks below have to allow for that.
  X509* peerCert = peer.chain.empty() ? nullptr : peer.chain.front().get();

  if (conn.Logging(kLogDebug)) {
    Debugf(bits, "ConnectionState.Version=0x{:04x} {} CipherSuite=0x{:04x} {}", peer.version,
           protocolVersionName(peer.version), peer.cipherSuite, peer.cipherName);
    for (size_t i = 0; i < peer.chain.size(); ++i) {
      X509* c = peer.chain[i].get();
      std::string text = fmt::format("state.PeerCertificates {} of {}", i + 1, peer.chain.size());
      if (i == 0) text += " which is the peer certificate";
      text += "\n  Certificate date range is " + formatDateRange(c);
      text += "\n  Certificate " + formatValidity(c, now);
      text += "\n  Certificate purpose is " + formatKeyUsages(c);
      text += "\n  Subject Distinguished Name (DN) is " + formatName(X509_get_subject_name(c));
      text += "\n  Subject Common Name (CN) is " + subjectCommonName(c);
      text += "\n  Subject Alternative Names (SANs) are " + formatSANs(c);
      text += "\n" + formatCert(c);
      Debugf(bits, "{}", text);
    }
  }

  CertCheckResult result;
  std::vector<std::string> caFiles;
  if (!p.M_sSSLCAFile.empty()) caFiles.push_back(p.M_sSSLCAFile);
  auto poolP = createCertPoolFromPEMFiles(conn, caFiles, result.m_err);
  // A configured CA file or directory that cannot be loaded fails the check under any sslmode,
  // before a status text is built.
  if (!result.m_err.ok()) return result;
  auto poolD = createCertPoolFromPEMDirectory(conn, p.M_sSSLCAPath, result.m_err);
  if (!result.m_err.ok()) return result;

  auto validity = getValidityProblems(peer.chain, now);
  auto problemsP = getServerCertProblems(poolP ? &*poolP : nullptr, peer.chain);
  auto problemsD = getServerCertProblems(poolD ? &*poolD : nullptr, peer.chain);
  auto problemsS = getServerCertProblems(&systemCertPool(), peer.chain);
  if (bits & kLogDebug) {
    Debugf(bits, "getValidityProblems {}", foundText(validity));
    Debugf(bits, "createCertPoolFromPEMFiles({}) {}", list(caFiles), poolText(poolP, problemsP));
    Debugf(bits, "createCertPoolFromPEMDirectory({}) {}", p.M_sSSLCAPath, poolText(poolD, problemsD));
    Debugf(bits, "System verifier {}", foundText(problemsS));
  }

  // One accepting source is enough. The two configured pools need the extra test because their
  // problem lists are also empty when there is no pool; the system pool always exists.
  const bool rootAccepted = (poolP && problemsP.empty()) || (poolD && problemsD.empty()) || problemsS.empty();
  // A standard verifier also wants a peer certificate fit for a TLS server.
  const bool serverAuth = peerCert && X509_check_purpose(peerCert, X509_PURPOSE_SSL_SERVER, 0) == 1;
  // For an empty chain the date and root lists are empty and look like success; serverAuth, which
  // needs a peer certificate, is what makes the result false.
  const bool verifyCA = validity.empty() && rootAccepted && serverAuth;
  Debugf(bits, "sslmode=VERIFY-CA would {} this connection", verifyCA ? "accept" : "reject");

  const bool resolved = !peer.resolvedHostName.empty();
  const std::string& host = p.M_sHostName;
  // Without a resolved name the host is passed as empty, which yields a "not available" problem.
  // Host name matching then cannot satisfy VERIFY_FULL, and only the IP address can.
  auto problemsH = getCertHostNameProblems(conn, peerCert, "Hostname", resolved ? std::string_view(host) : "");
  auto problemsR = getCertHostNameProblems(conn, peerCert, "Resolved", peer.resolvedHostName);
  auto problemsI = getCertHostNameProblems(conn, peerCert, "IP Address", peer.remoteHost);
  // The name rules above take a CN beside SANs and a wildcard anywhere; the
  // standard checks below do not, and a verifying mode needs both to agree.
  const bool hostStandard =
      problemsH.empty() &&
      X509_check_host(peerCert, host.data(), host.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
  // An empty problemsI also proves that peerCert is not null, so the order of the two operands
  // matters; hostStandard relies on problemsH in the same way.
  const bool ipStandard = problemsI.empty() && X509_check_ip_asc(peerCert, peer.remoteHost.c_str(), 0) == 1;
  const bool verifyFull = verifyCA && (hostStandard || ipStandard);
  Debugf(bits, "sslmode=VERIFY_FULL would {} this connection", verifyFull ? "accept" : "reject");
  ERR_clear_error();

  auto yn = [](bool b) { return b ? 'Y' : 'N'; };
  // For example "V,PU,DU,SA,CY,HY,RN,IN,FY": dates valid, no CA file or directory pool, system
  // roots accept, VERIFY-CA passes, the host name matches, the resolved name and IP address do
  // not, and VERIFY_FULL passes through the host name. H and R show U when there is no resolved
  // name.
  result.m_sCertStatus = fmt::format("{},P{},D{},S{},C{},H{},R{},I{},F{}", validity.empty() ? 'V' : 'I',
                                     rootLetter(poolP, problemsP), rootLetter(poolD, problemsD),
                                     problemsS.empty() ? 'A' : 'R', yn(verifyCA),
                                     resolved ? yn(problemsH.empty()) : 'U', resolved ? yn(problemsR.empty()) : 'U',
                                     yn(problemsI.empty()), yn(verifyFull));
  Debugf(bits, "thread.m_sCertStatus={}", result.m_sCertStatus);

  const int level = p.m_nSSLModeLevel;
  // Only the two verifying levels can refuse; at other levels the findings stay in the status text
  // and the log.
  const bool refuse = (level == kSSLVerifyCA && !verifyCA) || (level == kSSLVerifyFull && !verifyFull);
  if (!refuse) return result;

  std::vector<kv::Error> problems;
  // Root problems are listed only when no source accepted the chain, since a rejection by one pool
  // is no cause while another accepts.
  if (!rootAccepted) {
    for (const auto* source : {&problemsP, &problemsD, &problemsS})
      problems.insert(problems.end(), source->begin(), source->end());
  }
  if (!peerCert)
    problems.push_back(kv::Error("Peer certificate is not available"));
  else if (!serverAuth)
    problems.push_back(kv::Error("Peer certificate is not valid for server authentication"));
  // Either the host name or the IP address would have sufficed, so the problems of both are given.
  // The resolved name has no say in VERIFY_FULL and is left out.
  if (level == kSSLVerifyFull) {
    problems.insert(problems.end(), problemsH.begin(), problemsH.end());
    problems.insert(problems.end(), problemsI.begin(), problemsI.end());
    if (problemsH.empty() && !hostStandard)
      problems.push_back(kv::Error(fmt::format(
          "Hostname {} matches the certificate only through a Subject CN beside SANs or a wildcard that is not "
          "the whole left-most label",
          host)));
    // Covers an address that matched by text, for instance through the CN, while the standard
    // check found no such IP address SAN.
    if (problemsI.empty() && !ipStandard)
      problems.push_back(kv::Error(fmt::format(
          "IP Address {} matches the certificate but is not among its IP address SANs", peer.remoteHost)));
  }
  result.m_err =
      makeDriverError(conn, enumerateErrors(problems), "TLS certificate verification failed for sslmode=" + p.M_sSSLMode);
  return result;
}

}  // namespace korvelinsql
