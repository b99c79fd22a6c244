/*
 * Exercises the certificate checks with real certificates, PEM files and folders that are made
 * once for the suite. Some tests describe a connect attempt and a presented chain, pass both
 * through a common helper into the complete check, and compare the status string and the error
 * text. Others call the pool, date, name and formatting functions directly. The certificates and
 * files are static and shared by the fixture's tests, so a test that altered one would change the
 * results of those after it. Long texts are compared by fragments, since paths, times and keys
 * differ from run to run.
 */
#include "korvelinsql/transport/cert_checks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/outcome/conparams.h"
#include "korvelinsql/outcome/driver_log.h"
#include "korvelinsql/outcome/testing/test_capture.h"
#include "korvelinsql/transport/cert_format.h"
#include "korvelinsql/transport/testing/test_certs.h"

namespace korvelinsql {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::CertSpec;
using testing::makeCert;
using testing::TestCert;
using testing::writeFile;

// One set of certificates and files for every test of the suite.
class CertChecks : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. Issuers have to be made before what they sign:
  // root first, then inter, then leaf, which gives a chain of three, while direct hangs straight
  // below root.
  static void SetUpTestSuite() {
    // The process id keeps test processes that run at the same time from sharing a folder and
    // deleting each other's files.
    dir = fs::temp_directory_path() / ("kv-certs-" + std::to_string(::getpid()));
    fs::create_directories(dir / "cadir");
    fs::create_directories(dir / "emptydir");
    root = new TestCert(makeCert({.cn = "Test Root", .ca = true}));
    inter = new TestCert(makeCert({.cn = "Test Intermediate", .ca = true}, root));
    leaf = new TestCert(makeCert({.cn = "db.example", .dns = {"db.example"}, .ips = {"127.0.0.1"}}, inter));
    // Same names as leaf, but issued by root itself, so a pool holding only root accepts it. The
    // RSA key is needed by the dump test, which looks for a modulus and an exponent.
    direct = new TestCert(
        makeCert({.cn = "db.example", .dns = {"db.example"}, .ips = {"127.0.0.1"}, .rsa = true}, root));
    // Made without an issuer, so it is self-signed and no pool holding only root or inter accepts
    // it.
    self = new TestCert(makeCert({.cn = "other.example", .dns = {"other.example"}}));
    // The offsets are in seconds around now: the range began two hours ago and ended one hour ago.
    expired = new TestCert(makeCert(
        {.cn = "db.example", .dns = {"db.example"}, .notBeforeSecs = -7200, .notAfterSecs = -3600}, root));
    // The CN fits the default host but the only SAN does not. The driver's own name rule accepts
    // that, the standard host check refuses it, so the two rules can be told apart.
    cnBesideSans = new TestCert(makeCert({.cn = "db.example", .dns = {"other.example"}}, root));
    // A wildcard in the middle of a name fits the driver's patterns but not the standard check,
    // which wants it as the whole left-most label.
    deepWildcard = new TestCert(makeCert({.cn = "x", .dns = {"db.*.example"}}, root));
    // Names and issuer are good; only the extended key usage is wrong, so a refusal can have no
    // other cause.
    clientOnly = new TestCert(makeCert({.cn = "db.example", .dns = {"db.example"}, .eku = "clientAuth"}, root));
    writeFile((dir / "root.pem").string(), root->pem());
    writeFile((dir / "bundle.pem").string(), root->pem() + inter->pem());
    writeFile((dir / "cadir" / "a.pem").string(), root->pem());
    writeFile((dir / "cadir" / "b.pem").string(), inter->pem());
    // The content is a good certificate, but the file does not end in .pem, so the folder must
    // still count as having none.
    writeFile((dir / "emptydir" / "notes.txt").string(), root->pem());
    // Junk, a key block and a damaged certificate are skipped; one certificate is read.
    std::string damaged = inter->pem();
    // The PEM header line takes 28 characters with its newline, so index 40 lies in the Base64
    // body, where "!" is no legal character. The header stays intact and only the decoding fails.
    damaged[40] = '!';
    writeFile((dir / "mixed.pem").string(), "junk\n" + root->keyPem() + damaged + self->pem());
  }
  // Runs after the last test. The raw pointers own their certificates and nothing else deletes
  // them.
  static void TearDownTestSuite() {
    for (TestCert* c : {root, inter, leaf, direct, self, expired, cnBesideSans, deepWildcard, clientOnly}) delete c;
    fs::remove_all(dir);
  }

  static std::string path(const char* name) { return (dir / name).string(); }

  // One connect attempt; a case overrides only the fields it is about. By default no root source
  // is configured (U for P and D), the host fits the CN and SAN db.example, the resolved name fits
  // none of the certificates, and the remote address fits the IP SAN of leaf and direct.
  struct Attempt {
    std::string mode = "PREFER";
    std::string sslca, sslcapath;
    std::string host = "db.example";
    std::string resolved = "dbcop1.example";
    std::string remote = "127.0.0.1";
  };
  // Builds connection and peer from an attempt and runs the complete check. The chain is given as
  // it would be presented, the server's certificate first.
  static CertCheckResult run(const Attempt& a, std::vector<const TestCert*> chain, uint64_t log = 0) {
    ConParams p;
    std::string json = "{\"sslmode\":\"" + a.mode + "\"}";
    // The mode goes through the real parameter parser instead of being set as a field, which is
    // how the case written "verify-full" shows that lower case is taken. The remaining values are
    // set directly afterwards, so file paths need no JSON escaping.
    EXPECT_TRUE(ParseConParams(json, p).ok());
    p.M_sHostName = a.host;
    p.M_sSSLCAFile = a.sslca;
    p.M_sSSLCAPath = a.sslcapath;
    p.M_uLog = log;
    KorvelinConnection conn(p);
    TLSPeerInfo peer;
    // A CertChain owns and frees its certificates, so each run gets copies; handing over the
    // fixture's own pointers would free them after the first run.
    for (const auto* c : chain) peer.chain.push_back(c->copy());
    peer.resolvedHostName = a.resolved;
    peer.remoteHost = a.remote;
    return checkCert(conn, peer);
  }

  // Filled by SetUpTestSuite and valid until TearDownTestSuite; tests only read them.
  static inline fs::path dir;
  static inline TestCert *root, *inter, *leaf, *direct, *self, *expired, *cnBesideSans, *deepWildcard, *clientOnly;
};

// Each row gives an attempt, a chain and the full nine-field status. The S field is R in every row
// with a certificate, because the test roots are not among the system's, and A for the empty
// chain, which has nothing to reject. A host that is an address, or an empty resolved name, gives
// U instead of N.
TEST_F(CertChecks, StatusStringsAndRefusals) {
  struct Case {
    const char* what;
    Attempt a;
    std::vector<const TestCert*> chain;
    std::string status;
    // Fragments that must all occur in the refusal. In the row with the missing intermediate the
    // three errors are leaf against sslca, then leaf and intermediate against the system roots;
    // root in sslca accepts the intermediate, so that pair adds no error.
    std::vector<std::string> causes;  // empty: the connection is not refused
  } cases[] = {
      {"REQUIRE takes a self-signed certificate for another name",
       {.mode = "REQUIRE"}, {self}, "V,PU,DU,SR,CN,HN,RN,IN,FN", {}},
      {"VERIFY-CA with the direct issuer in sslca", {.mode = "VERIFY-CA", .sslca = path("root.pem")}, {direct},
       "V,PA,DU,SR,CY,HY,RN,IY,FY", {}},
      {"VERIFY-FULL by IP address SAN when host is an address",
       {.mode = "verify-full", .sslca = path("root.pem"), .host = "127.0.0.1", .resolved = ""}, {direct},
       "V,PA,DU,SR,CY,HU,RU,IY,FY", {}},
      {"host names match in any letter case",
       {.mode = "VERIFY-FULL", .sslca = path("root.pem"), .host = "DB.Example", .remote = "127.0.0.2"}, {direct},
       "V,PA,DU,SR,CY,HY,RN,IN,FY", {}},
      {"neither name matches",
       {.mode = "VERIFY-FULL", .sslca = path("root.pem"), .host = "DB2.example", .remote = "127.0.0.2"}, {direct},
       "V,PA,DU,SR,CY,HN,RN,IN,FN",
       {"Error 1 of 4: Hostname DB2.example does not match Subject CN db.example",
        "Error 2 of 4: Hostname DB2.example does not match any SANs from certificate: [db.example 127.0.0.1]",
        "Error 3 of 4: IP Address 127.0.0.2 does not match Subject CN db.example",
        "Error 4 of 4: IP Address 127.0.0.2 does not match any SANs from certificate: [db.example 127.0.0.1]"}},
      {"a root pool does not bridge a missing intermediate", {.mode = "VERIFY-CA", .sslca = path("root.pem")},
       {leaf, inter}, "V,PR,DU,SR,CN,HY,RN,IY,FN",
       {"Caused by Error 1 of 3: certificate verification failed for CN=db.example,O=Test: unable to get local issuer",
        "\nError 2 of 3: certificate verification failed for CN=db.example,O=Test: unable to get local issuer",
        "\nError 3 of 3: certificate verification failed for CN=Test Intermediate,O=Test: unable to get local"}},
      {"a bundle with the intermediate accepts", {.mode = "VERIFY-CA", .sslca = path("bundle.pem")}, {leaf, inter},
       "V,PA,DU,SR,CY,HY,RN,IY,FY", {}},
      {"the folder's .pem files form one pool", {.mode = "VERIFY-FULL", .sslcapath = path("cadir")}, {leaf, inter},
       "V,PU,DA,SR,CY,HY,RN,IY,FY", {}},
      {"an expired certificate fails the dates and every root source",
       {.mode = "VERIFY-CA", .sslca = path("root.pem")}, {expired}, "I,PR,DU,SR,CN,HY,RN,IN,FN",
       {"Error 1 of 2: certificate verification failed for CN=db.example,O=Test: certificate has expired"}},
      {"a pool without the issuer rejects", {.mode = "VERIFY-CA", .sslca = path("mixed.pem")}, {direct},
       "V,PR,DU,SR,CN,HY,RN,IY,FN", {"unable to get local issuer certificate"}},
      {"the standard check ignores a CN beside SANs",
       {.mode = "VERIFY-FULL", .sslca = path("root.pem"), .remote = "127.0.0.9"}, {cnBesideSans},
       "V,PA,DU,SR,CY,HY,RN,IN,FN",
       {"Hostname db.example matches the certificate only through a Subject CN beside SANs"}},
      {"the standard check takes a wildcard only as the whole left-most label",
       {.mode = "VERIFY-FULL", .sslca = path("root.pem"), .host = "db.x.example", .remote = "127.0.0.9"},
       {deepWildcard}, "V,PA,DU,SR,CY,HY,RN,IN,FN",
       {"Hostname db.x.example matches the certificate only through"}},
      {"a certificate not meant for servers is refused by VERIFY-CA",
       {.mode = "VERIFY-CA", .sslca = path("root.pem")}, {clientOnly}, "V,PA,DU,SR,CN,HY,RN,IN,FN",
       {"Error 1 of 1: Peer certificate is not valid for server authentication"}},
      {"... but only reported under PREFER", {.sslca = path("root.pem")}, {clientOnly}, "V,PA,DU,SR,CN,HY,RN,IN,FN",
       {}},
      {"no certificate at all is refused", {.mode = "VERIFY-CA"}, {}, "V,PU,DU,SA,CN,HN,RN,IN,FN",
       {"Error 1 of 1: Peer certificate is not available"}},
  };
  for (const auto& c : cases) {
    // Puts the row's description into the failure message, as all rows share the same assertions.
    SCOPED_TRACE(c.what);
    auto r = run(c.a, c.chain);
    EXPECT_EQ(r.m_sCertStatus, c.status);
    // Rows without causes must end without an error even when C or F is N: PREFER and REQUIRE
    // report a bad certificate but keep the connection.
    if (c.causes.empty()) {
      EXPECT_TRUE(r.m_err.ok()) << r.m_err.Text();
      continue;
    }
    // Fatal on purpose: with no error there is no text worth comparing below.
    ASSERT_FALSE(r.m_err.ok());
    std::string text = r.m_err.Text();
    EXPECT_THAT(text, HasSubstr("[Korvelin SQL Driver] TLS certificate verification failed for sslmode=" + c.a.mode +
                                "\n"));
    for (const auto& cause : c.causes) EXPECT_THAT(text, HasSubstr(cause));
    // The expired row does mention expiry, but in the chain verifier's words; the driver's own
    // date finding shows only in the first status field.
    EXPECT_THAT(text, Not(HasSubstr("Certificate is expired because")));  // dates never reach the cause
  }
}

// A root source that is named but unreadable stops the attempt before any status is formed, even
// under PREFER and DISABLE, which otherwise refuse nothing.
TEST_F(CertChecks, UnreadableRootSourcesFailInEveryMode) {
  // A regular file, used below where a folder is expected.
  fs::path file = dir / "root.pem";
  struct Case {
    Attempt a;
    std::string error;
  } cases[] = {
      {{.sslcapath = path("emptydir")}, "No .pem files found in directory " + path("emptydir")},
      {{.mode = "DISABLE", .sslca = path("missing.pem")}, "Unable to read PEM file " + path("missing.pem")},
      {{.sslcapath = file.string()}, file.string() + " is not a directory"},
      {{.sslcapath = path("nowhere")}, "Unable to access directory " + path("nowhere")},
      // A folder named as the CA file opens, and then cannot be read.
      {{.mode = "REQUIRE", .sslca = path("cadir")}, "Unable to read PEM file " + path("cadir")},
      {{.mode = "VERIFY-FULL", .sslca = path("cadir")}, "Unable to read PEM file " + path("cadir")},
  };
  for (const auto& c : cases) {
    auto r = run(c.a, {direct});
    EXPECT_EQ(r.m_sCertStatus, "");
    ASSERT_FALSE(r.m_err.ok());
    // The trailing newline shows that the message ends there and that a further line with the
    // cause follows.
    EXPECT_THAT(r.m_err.Text(), HasSubstr("[Korvelin SQL Driver] " + c.error + "\n"));
  }
  // The cause names the step that failed: an absent file fails on open, a folder opens and fails
  // on read.
  auto missing = run({.sslca = path("missing.pem")}, {direct});
  EXPECT_THAT(missing.m_err.Text(), HasSubstr("Caused by open " + path("missing.pem") + ": No such file"));
  auto folder = run({.sslca = path("cadir")}, {direct});
  EXPECT_THAT(folder.m_err.Text(), HasSubstr("Caused by read " + path("cadir") + ": Is a directory"));
}

TEST_F(CertChecks, PoolsSkipWhatIsNotACertificate) {
  KorvelinConnection conn;
  kv::Error err;
  auto pool = createCertPoolFromPEMFiles(conn, {path("mixed.pem")}, err);
  ASSERT_TRUE(err.ok());
  ASSERT_TRUE(pool);
  // Has to hold before certs[0] is read in the next assertion.
  ASSERT_EQ(pool->certs.size(), 1u);
  EXPECT_EQ(X509_cmp(pool->certs[0].get(), self->cert.get()), 0);
  // An empty list or folder name gives no pool and leaves err untouched. That differs from a named
  // source that cannot be read, which sets err.
  EXPECT_FALSE(createCertPoolFromPEMFiles(conn, {}, err));
  EXPECT_FALSE(createCertPoolFromPEMDirectory(conn, "", err));
  EXPECT_TRUE(err.ok());
  auto folder = createCertPoolFromPEMDirectory(conn, path("cadir"), err);
  ASSERT_TRUE(folder);
  // One certificate each from a.pem and b.pem.
  EXPECT_EQ(folder->certs.size(), 2u);
}

// Both ends of the range belong to it. Certificate times hold whole seconds, so one millisecond
// outside either end is the smallest step that matters here.
TEST_F(CertChecks, DatesAreInclusive) {
  X509* c = direct->cert.get();
  std::tm tm{};
  ASSERT_EQ(ASN1_TIME_to_tm(X509_get0_notBefore(c), &tm), 1);
  // Certificate times are UTC, hence timegm; mktime would shift the limit by the machine's time
  // zone.
  auto from = std::chrono::system_clock::from_time_t(::timegm(&tm));
  ASSERT_EQ(ASN1_TIME_to_tm(X509_get0_notAfter(c), &tm), 1);
  auto to = std::chrono::system_clock::from_time_t(::timegm(&tm));
  using std::chrono::milliseconds;
  EXPECT_TRUE(checkValidity(c, from).ok());
  EXPECT_TRUE(checkValidity(c, to).ok());
  EXPECT_THAT(checkValidity(c, from - milliseconds(1)).Text(),
              HasSubstr("Certificate is not valid yet because the current time "));
  EXPECT_THAT(checkValidity(c, to + milliseconds(1)).Text(),
              HasSubstr("Certificate is expired because the current time "));
  EXPECT_THAT(checkValidity(c, to + milliseconds(1)).Text(),
              HasSubstr("is after the certificate date range " + formatDateRange(c)));
}

TEST(CertNamePatterns, MatchAsTheDriverDefinesThem) {
  // "*" turns into a run without dots, "." and "-" are escaped, letters, digits and "_" stay, and
  // the anchors force the whole name to match.
  EXPECT_EQ(convertHostNamePatternToRegexPattern("*.ex-1_b"), "^[^.]*\\.ex\\-1_b$");
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.example", "db.example", true},  {"*.example", ".example", true},   {"*.example", "a.b.example", false},
      {"db.example", "DB.example", true}, {"db.example", "dbxexample", false}, {"d*b.*", "dxxb.example", true},
      {"*.*.example", "a.b.example", true}, {"db.example", "db.example.", false}, {"dé.example", "dé.example", false},
      {"127.0.0.1", "127.0.0.1", true},    {"(db)+", "dbdb", false},             {"*", "", true},
  };
  // Telling rows: "*.example" fits ".example" because a run may be empty, but not "a.b.example"
  // because a run stops at a dot; "(db)+" fits no "dbdb" because regex signs are escaped; the name
  // outside ASCII does not even match itself.
  for (const auto& c : cases)
    EXPECT_EQ(matchesPattern(c.name, convertHostNamePatternToRegexPattern(c.pattern)), c.match)
        << c.pattern << " ~ " << c.name;
}

TEST_F(CertChecks, NameProblemsWithoutCertificateOrName) {
  KorvelinConnection conn;
  // Certificate and name are both absent, and both are reported: the first problem does not end
  // the search.
  auto both = getCertHostNameProblems(conn, nullptr, "Hostname", "");
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].Text(), "Peer certificate is not available to match Subject CN or SANs");
  EXPECT_EQ(both[1].Text(), "Hostname is not available to match Subject CN or SANs");
  // With no CN but a SAN that differs from the asked name, two problems are due: the missing CN
  // and the SAN mismatch.
  TestCert noCN = makeCert({.dns = {"db.example"}}, root);
  auto missing = getCertHostNameProblems(conn, noCN.cert.get(), "Resolved", "x.example");
  ASSERT_EQ(missing.size(), 2u);
  EXPECT_EQ(missing[0].Text(), "Resolved x.example cannnot match missing Subject CN");
  EXPECT_EQ(formatSANs(nullptr), "not available");
  EXPECT_EQ(formatSANs(self->cert.get()), "other.example");
}

// Runs one accepted attempt at DEBUG level and looks for fragments of its log. Their order is not
// checked. Both decisions, VERIFY-CA and VERIFY-FULL, are expected in the log although only the
// first is the configured mode.
TEST_F(CertChecks, DebugLogDescribesEveryCertificate) {
  testing::StdoutCapture cap;
  auto r = run({.mode = "VERIFY-CA", .sslcapath = path("cadir")}, {leaf, inter}, kLogDebug);
  // Taken before the assertions, so that the log is in hand before a failed one can leave the
  // test.
  std::string out = cap.Take();
  ASSERT_TRUE(r.m_err.ok());
  for (const char* want : {
           "state.PeerCertificates 1 of 2 which is the peer certificate\n  Certificate date range is ",
           "state.PeerCertificates 2 of 2\n",
           "\n  Certificate is valid\n  Certificate purpose is DigitalSignature(0), KeyEncipherment(2)\n",
           "\n  Certificate purpose is CertSign(5), CRLSign(6)\n",
           "\n  Subject Distinguished Name (DN) is CN=db.example,O=Test\n  Subject Common Name (CN) is db.example\n",
           "Subject Alternative Names (SANs) are db.example, 127.0.0.1\n  ----------------------------------------------\n",
           "  |  Version: V3\n  |  Subject: CN=db.example,O=Test\n",
           "  |  BasicConstraints: [\n  |    IsCA: true\n",
           "  |  DNSNames: [\n  |    db.example\n  |  ]\n",
           "  |  EmailAddresses: not present\n",
           "  |    CertificateExtension-SubjectAlternativeName 2.5.29.17 [\n  |      00000000  30 ",
           "  |    CertificateExtension-BasicConstraints 2.5.29.19 Critical [\n",
           "getValidityProblems accepted certificate",
           "createCertPoolFromPEMFiles([]) is not available",
           "createCertPoolFromPEMDirectory(" ,
           ") accepted certificate",
           "System verifier found 2 certificate problem(s): ",
           "Hostname db.example matches Subject CN db.example",
           "Hostname db.example matches SANs [^db\\.example$]",
           "Resolved dbcop1.example does not match any SANs",
           "sslmode=VERIFY-CA would accept this connection",
           "sslmode=VERIFY_FULL would accept this connection",
           "thread.m_sCertStatus=V,PU,DA,SR,CY,HY,RN,IY,FY",
       })
    EXPECT_THAT(out, HasSubstr(want));

  // Formats direct by itself, since leaf and inter in the log above are not made with the RSA flag
  // and only RSA keys get the size, modulus and exponent block.
  std::string rsa = formatCert(direct->cert.get());
  EXPECT_THAT(rsa, HasSubstr("  |  PublicKey: [\n  |    size: 2048 bits\n  |    modulus: "));
  EXPECT_THAT(rsa, HasSubstr("  |    public exponent: 65537\n  |  ]\n"));
  EXPECT_THAT(rsa, HasSubstr("  |  Signature: [\n  |    00000000  "));
  EXPECT_EQ(formatCert(nullptr), "not available");
}

TEST(CertFormat, OIDNamesAndHexDumps) {
  EXPECT_EQ(formatOID("2.5.29.17"), "CertificateExtension-SubjectAlternativeName 2.5.29.17");
  EXPECT_EQ(formatOID("1.3.6.1.5.5.7.48.1.5"), "AccessDescriptor-OCSPNoCheck 1.3.6.1.5.5.7.48.1.5");
  // An identifier without an entry in the table comes back as it is.
  EXPECT_EQ(formatOID("1.2.3.4"), "1.2.3.4");
  Bytes b(20, 'A');
  // Twenty bytes fill one row of 16 and leave 4 for a second, whose offset is 10 in hex. The
  // indent ">>" stands only before the second row, as the caller has already placed the first.
  EXPECT_EQ(formatByteSliceAsHexDump(b, ">>", "none"),
            "00000000  41 41 41 41 41 41 41 41  41 41 41 41 41 41 41 41  |AAAAAAAAAAAAAAAA|\n"
            ">>00000010  41 41 41 41                                       |AAAA|");
  // No value at all gives the replacement text, not an empty dump.
  EXPECT_EQ(formatByteSliceAsHexDump(std::nullopt, ">>", "none"), "none");
}

}  // namespace
}  // namespace korvelinsql
