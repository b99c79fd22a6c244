// The logon against the test gateway, with the scripted security client on
// the driver's side and the gateway's own scripted mechanism on the other.
#include "korvelinsql/logon/logon.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "korvelinsql/korvelin_driver.h"
#include "korvelinsql/logon/connection_ops.h"
#include "korvelinsql/logon/statement_runners.h"
#include "korvelinsql/logon/testing/scripted_security.h"
#include "korvelinsql/outcome/driver_errors.h"
#include "korvelinsql/outcome/testing/test_capture.h"
#include "korvelinsql/transport/testing/test_certs.h"
#include "tools/testgateway/gateway.h"

namespace korvelinsql {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testgateway::Buf;
using testgateway::GatewayOptions;
using testgateway::LogonScript;
using testgateway::SessionRecord;
using testgateway::TestGateway;

// Turns received bytes into text so they can be compared with string literals and matchers.
std::string str(const Buf& b) { return {b.begin(), b.end()}; }

// The ping as sent: the statement layer, once installed (by Open), takes the
// escape function out of the text.
::testing::Matcher<std::string> pingText() {
  return ::testing::AnyOf("{fn korvelin_bypass_tx_commands}--ping", "--ping");
}

// Holds a scripted security client and two gateways, one plain and one with TLS. A test calls
// start() first, because logon() takes the ports from the running gateways. Tests that loop over
// cases reset sec, so that its call list and record counts begin at zero for each case.
class Logon : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Session commands run through the statement layer, as under Open.
    installStatementRunners();
    // The process id keeps test programs that run at the same time out of each other's directory.
    dir = fs::temp_directory_path() / ("kv-logon-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The certificate names the loopback address because the driver connects by address, not by
    // host name.
    auto leaf = testing::makeCert({.cn = "127.0.0.1", .ips = {"127.0.0.1"}});
    testing::writeFile((dir / "leaf.pem").string(), leaf.pem());
    testing::writeFile((dir / "leaf.key").string(), leaf.keyPem());
  }
  static void TearDownTestSuite() { fs::remove_all(dir); }

  // A plain and a TLS gateway with the same script.
  void start(const LogonScript& script, uint8_t clientAttributes = 1, std::vector<Buf> authMechs = {},
             std::vector<uint8_t> clearAnswers = {}) {
    // Both gateways are started from the same options; the certificate and key are added after the
    // first start, which is what makes the second one speak TLS. Calling start() again replaces
    // the gateways of the previous case.
    GatewayOptions o;
    o.scenario.clearAnswers = std::move(clearAnswers);
    o.scenario.authMechBodies = std::move(authMechs);
    o.scenario.logon = script;
    // The level in this body becomes the driver's client attributes support and so decides which
    // parcels the Connect carries.
    o.scenario.configRespBody = testgateway::configRespBody(clientAttributes);
    auto p = TestGateway::Start(o);
    ASSERT_TRUE(p.ok()) << p.error().Text();
    plain = std::move(*p);
    o.certFile = (dir / "leaf.pem").string();
    o.keyFile = (dir / "leaf.key").string();
    auto t = TestGateway::Start(o);
    ASSERT_TRUE(t.ok()) << t.error().Text();
    tls = std::move(*t);
  }

  // newKorvelinConnection expects validated parameters, so the numeric level has to be set to
  // match the mode: 1 for DISABLE, otherwise 4. The helper therefore suits DISABLE and REQUIRE,
  // the two modes used here.
  ConParams params(const std::string& sslmode = "DISABLE") {
    ConParams p;
    p.M_sHostName = "127.0.0.1";
    p.M_sSSLMode = sslmode;
    p.m_nSSLModeLevel = sslmode == "DISABLE" ? 1 : 4;
    p.M_sUserName = "alice";
    p.M_sPassword = "s3cret";
    p.M_uConnectTimeoutMs = 5000;
    return p;
  }

  // Takes the parameters by value so that the gateway ports can be filled in without changing the
  // caller's copy.
  kv::Result<std::unique_ptr<KorvelinConnection>> logon(ConParams p) {
    p.M_uDbsPort = plain->Port();
    p.M_uHTTPSPort = tls->Port();
    return newKorvelinConnection(p, {.security = &sec});
  }

  // The session that went past the handshake.
  static SessionRecord session(const TestGateway& g) {
    // Recorded nonces mark a session that sent messages after the handshake. The record is a copy,
    // so a test has to fetch it again to see what a later call such as Close added.
    for (const auto& s : g.Sessions())
      if (!s.nonces.empty()) return s;
    return {};
  }

  // A port distinct from the plain one; nothing is dialled there (DISABLE).
  static uint16_t unusedTlsPort() { return 1; }

  // Compares records made with records ended, so it holds for any number of logons with the same
  // scripted client. It says nothing about the real library, which does not count here.
  void expectNoRecordLeft() { EXPECT_EQ(sec.recordsMade, sec.recordsTerminated); }

  // Static because the certificate files are written once for the whole suite.
  static inline fs::path dir;
  testing::ScriptedSecurity sec;
  std::unique_ptr<TestGateway> plain, tls;
};

// Walks through a complete logon and checks both ends: what the gateway received and which calls
// the security client saw.
TEST_F(Logon, PlainTcpAtEachClientAttributesLevel) {
  struct Case {
    uint8_t level;
    std::vector<uint16_t> flavors;
  } cases[] = {{0, {36, 114, 88, 3}}, {1, {36, 114, 88, 3, 189}}, {2, {36, 114, 88, 189}}};
  // The flavors appear in the order in which the logon adds its parcels: logon 36, session options
  // 114, connect 88, then source text 3 and client attributes 189. Level 0 lacks 189, level 2
  // lacks 3, and level 1 has both.
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.level));
    sec = {};
    start({}, c.level);
    auto conn = logon(params());
    ASSERT_TRUE(conn.ok()) << conn.error().Text();
    KorvelinConnection& k = **conn;
    EXPECT_TRUE(k.m_bLoggedOn);
    EXPECT_EQ(k.m_uSessionNo, 4242u);
    EXPECT_EQ(k.m_uHostID, 0x0123);

    SessionRecord s = session(*plain);
    // The first token travels with the Assign message as step 0, the second in an SSO message as
    // step 2. The third client call completes without a token, so no step 4 follows.
    EXPECT_THAT(s.ssoSteps, ElementsAre(std::pair<uint8_t, std::string>{0, "C0"}, std::pair<uint8_t, std::string>{2, "C1"}));
    EXPECT_THAT(s.assignRequestNumbers, ElementsAre(0u));
    // The messages of the logon all carry request number 0; counting starts with the first request
    // after it.
    EXPECT_THAT(s.ssoRequestNumbers, ElementsAre(0u));
    EXPECT_THAT(s.ssoSessionNumbers, ElementsAre(4242u));
    // Config 0, Assign 1, SSO 2, Connect 3.
    EXPECT_THAT(s.nonces, ElementsAre(1u, 2u, 3u));
    // Over plain TCP the Connect, which carries the password, must arrive both protected and
    // confidential.
    EXPECT_TRUE(s.connectProtected);
    EXPECT_TRUE(s.connectConfidential);
    EXPECT_EQ(s.connectRequestNumber, 0u);
    EXPECT_EQ(s.connectSessionNumber, 4242u);
    EXPECT_EQ(s.connectFlavors, c.flavors);
    EXPECT_EQ(s.logon, "\"alice\",\"s3cret\"");
    EXPECT_EQ(s.sessionOptions, (Buf{'D', 'N', 'N', 'D', 'E', 0, 0, 0, 1, 0}));
    Buf connect(16, ' ');
    // The partition is 7 characters long, so nine blanks follow before the numeric fields, which
    // are zero with these parameters.
    std::memcpy(connect.data(), "DBC/SQL", 7);
    connect.resize(24, 0);
    EXPECT_EQ(s.connect, connect);
    if (c.level <= 1) {
      EXPECT_THAT(*s.logonSource, ::testing::MatchesRegex("127\\.0\\.0\\.1 [0-9]+ .* 01 LSS"));
    }
    if (c.level >= 1) {
      auto items = testgateway::decodeAttributes(*s.clientAttributes);
      ASSERT_FALSE(items.empty());
      EXPECT_EQ(str(items[7]), "\xBF" "127.0.0.1");
      EXPECT_EQ(str(items[29]), "\xBF" "17.20.7");
      // The port is sent as two bytes, high byte first; port 1025 would be 4, 1.
      EXPECT_EQ(items[34], (Buf{uint8_t(plain->Port() >> 8), uint8_t(plain->Port())}));
      EXPECT_EQ(str(items[58]), "U");
      EXPECT_THAT(str(items[30]), HasSubstr(";TM=A;ENC=N;DP="));
      EXPECT_THAT(str(items[30]), HasSubstr(";SSL=1;SSLM=DISABLE;CERT=U;BA=N;"));
      EXPECT_EQ(items.count(45), 0u);
    }

    // Pins the whole call order. The version query comes before the handshake, where the record is
    // made, and the credential question is asked twice: once after gss_init and once after the
    // exchange.
    EXPECT_THAT(sec.calls, ElementsAre("do_gss_inquire_version_v2", "gss_append_common_mechs_list",
                                       "gss_get_available_mechs", "gss_set_user_mech_info", "gss_set_mech_char_set",
                                       "gss_set_gtw_negomech_level", "gss_init", "gss_gen_cred_from_logon",
                                       "gss_call", "gss_call", "gss_call", "gss_get_actual_mech_name",
                                       "gss_gen_cred_from_logon"));
    EXPECT_EQ(sec.mechName, "KV2     ");
    // The same number as the \xBF that leads the attribute texts checked above.
    EXPECT_EQ(sec.charSet, 191u);
    EXPECT_EQ(sec.negoLevel, 1u);
    EXPECT_EQ(sec.host, "127.0.0.1");
    // The client gets the quoted forms, while the connection parameters hold the plain ones.
    EXPECT_EQ(sec.user, "\"alice\"");
    EXPECT_EQ(sec.password, "\"s3cret\"");

    // The second Close must succeed without doing anything: the gateway counts one Logoff and the
    // client one gss_term.
    EXPECT_TRUE(Close(k).ok());
    EXPECT_TRUE(Close(k).ok());
    EXPECT_EQ(session(*plain).logoffs, 1);
    EXPECT_EQ(sec.count("gss_term"), 1);
    EXPECT_FALSE(k.m_socket);
    expectNoRecordLeft();
  }
}

// Over TLS the Connect is sent without the mechanism's protection, so the client is not asked to
// wrap anything. The gateway still has to receive the same logon text.
TEST_F(Logon, TlsWebSocketLeavesConnectUnprotected) {
  start({});
  auto conn = logon(params("REQUIRE"));
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  EXPECT_TRUE((*conn)->m_socket->IsTLS());
  SessionRecord s = session(*tls);
  EXPECT_TRUE(s.connectSeen);
  EXPECT_FALSE(s.connectProtected);
  EXPECT_EQ(s.logon, "\"alice\",\"s3cret\"");
  auto items = testgateway::decodeAttributes(*s.clientAttributes);
  EXPECT_EQ(str(items[58]), "R");
  EXPECT_THAT(str(items[30]), HasSubstr(";SSL=4;SSLM=REQUIRE;CERT=V,"));
  // Counts over the whole logon, so a wrapped Assign or SSO message would fail here too.
  EXPECT_EQ(sec.wraps, 0);
  EXPECT_TRUE(Close(**conn).ok());
  EXPECT_EQ(session(*tls).logoffs, 1);
  expectNoRecordLeft();
}

// Covers the three ways out of the token exchange.
TEST_F(Logon, ExchangeShapes) {
  struct Case {
    const char* name;
    int rounds;
    bool finalToken, firstCompletes;
    // If the first call completes, the SSO loop is skipped and C0 is the one token sent. With a
    // last token, CF belongs to the completing call and must still go out, as step 4. With three
    // rounds the fourth call has nothing to send, which ends the loop.
    std::vector<std::pair<uint8_t, std::string>> steps;
  } cases[] = {
      {"first step completes", 1, false, true, {{0, "C0"}}},
      {"completion with a last token", 2, true, false, {{0, "C0"}, {2, "C1"}, {4, "CF"}}},
      {"three rounds", 3, false, false, {{0, "C0"}, {2, "C1"}, {4, "C2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sec = {};
    sec.rounds = c.rounds;
    sec.finalToken = c.finalToken;
    sec.firstCompletes = c.firstCompletes;
    start({});
    auto conn = logon(params());
    ASSERT_TRUE(conn.ok()) << conn.error().Text();
    EXPECT_EQ(session(*plain).ssoSteps, c.steps);
    EXPECT_TRUE(Close(**conn).ok());
    expectNoRecordLeft();
  }
}

// Each case breaks the logon at a different point after the handshake, where a socket and a
// security record already exist and both have to go.
TEST_F(Logon, FailuresGiveTheirTextsAndLeaveNothingOpen) {
  struct Case {
    const char* name;
    // Changes parameters, gateway script or security client before anything starts, so a row can
    // state its fault in one line.
    std::function<void(ConParams&, LogonScript&, testing::ScriptedSecurity&)> setup;
    std::string text;
  } cases[] = {
      {"KV2 without password", [](ConParams& p, LogonScript&, auto&) { p.M_sPassword.clear(); },
       "[Error 544] KV2 logon mechanism requires username and password"},
      {"LDAP without credentials",
       [](ConParams& p, LogonScript&, auto&) {
         // Lower case on purpose: mechanism names are compared without regard to case.
         p.M_sLogMech = "ldap";
         p.M_sUserName.clear();
       },
       "[Error 545] LDAP logon mechanism requires username and password, or logdata"},
      {"no SSO response", [](ConParams&, LogonScript& s, auto&) { s.omitAssignSsoResp = true; },
       "The Korvelin Database did not provide the expected SSO Response parcel"},
      {"failure in the Assign reply",
       [](ConParams&, LogonScript& s, auto&) { s.assignExtraParcels = testgateway::failureParcel(8017, "No"); },
       "[Korvelin Database] [Error 8017] No"},
      {"Connect refused",
       [](ConParams&, LogonScript& s, auto&) {
         // Replaces the parcels of the Connect reply, so the refusal comes after a finished token
         // exchange.
         s.connectParcels = testgateway::failureParcel(8017, "The UserId, Password or Account is invalid.");
       },
       "[Error 8017] The UserId, Password or Account is invalid."},
      {"Connect with an unexpected parcel",
       [](ConParams&, LogonScript& s, auto&) { s.connectParcels = testgateway::parcel(101, Buf(94, 0)); },
       "Connect Response message contains unexpected parcel"},
      {"gss_init fails", [](ConParams&, LogonScript&, auto& sec) { sec.fail["gss_init"] = 0xD0000; },
       "[Korvelin Security] Error from gss_init maj_stat=851968 (0xD0000)"},
      {"gss_call fails", [](ConParams&, LogonScript&, auto& sec) { sec.fail["gss_call"] = 0x90000; },
       "gss_call maj_stat=589824 (0x90000) min_stat=3808428048 (0xE3000010)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sec = {};
    ConParams p = params();
    LogonScript script;
    c.setup(p, script, sec);
    start(script);
    auto conn = logon(p);
    ASSERT_FALSE(conn.ok());
    EXPECT_THAT(conn.error().Text(), HasSubstr(c.text));
    // The password must not show up in any of the error texts, including those that wrap a gateway
    // or security error.
    EXPECT_THAT(conn.error().Text(), ::testing::Not(HasSubstr("s3cret")));
    // None of these sessions was logged on, so no Logoff may be sent, while the record is still
    // ended exactly once.
    EXPECT_EQ(session(*plain).logoffs, 0);
    EXPECT_EQ(sec.count("gss_term"), 1);
    expectNoRecordLeft();
  }
}

// The statement status of a Connect or Logoff reply is decoded and passes,
// whatever its code.
TEST_F(Logon, ConnectAndLogoffRepliesWithAFailedStatementStatusPass) {
  LogonScript script;
  // The status is the only parcel in each reply, so nothing else in it could make the call succeed
  // or fail.
  script.connectParcels = testgateway::statementStatusParcel(1);
  script.logoffParcels = testgateway::statementStatusParcel(1);
  start(script);
  auto conn = logon(params());
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  EXPECT_TRUE((*conn)->m_bLoggedOn);
  EXPECT_TRUE(Close(**conn).ok());
  EXPECT_EQ(session(*plain).logoffs, 1);
  expectNoRecordLeft();
}

// Fixes the place of the credential check: after the mechanism settings, which are made once, and
// before gss_init, which must not run at all.
TEST_F(Logon, KV2WithoutPasswordFailsAfterThePreparationCalls) {
  start({});
  ConParams p = params();
  p.M_sLogMech = "kv2";
  p.M_sPassword.clear();
  auto conn = logon(p);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(getErrorCode(conn.error()), 544);
  EXPECT_EQ(sec.count("gss_set_gtw_negomech_level"), 1);
  EXPECT_EQ(sec.count("gss_init"), 0);
}

// Logon data alone satisfies the LDAP check. It reaches the client unchanged, and with neither
// user, password nor account the logon text sent to the gateway is empty.
TEST_F(Logon, LdapWithLogdataOnlyPassesTheChecks) {
  start({});
  ConParams p = params();
  p.M_sLogMech = "LDAP";
  p.M_sUserName.clear();
  p.M_sPassword.clear();
  p.M_sLogData = "authcid=bob password=x";
  auto conn = logon(p);
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  EXPECT_EQ(sec.logonData, "authcid=bob password=x");
  EXPECT_EQ(sec.mechName, "LDAP    ");
  EXPECT_EQ(session(*plain).logon, "");
  EXPECT_TRUE(Close(**conn).ok());
}

// The handshake makes the record even though no mechanism is used, so Close has to end it. No
// Logoff is due, because the session was never marked as logged on.
TEST_F(Logon, NoneStopsAfterTheHandshakeAndStillEndsItsRecord) {
  start({});
  ConParams p = params();
  p.M_sLogMech = "none";
  auto conn = logon(p);
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  EXPECT_FALSE((*conn)->m_bLoggedOn);
  EXPECT_THAT(sec.calls, ElementsAre("do_gss_inquire_version_v2", "gss_append_common_mechs_list"));
  EXPECT_TRUE(Close(**conn).ok());
  EXPECT_EQ(session(*plain).logoffs, 0);
  EXPECT_EQ(sec.count("gss_term"), 1);
  expectNoRecordLeft();
}

// When the client reports generated credentials, the places of user and password stay empty but
// their commas remain, followed by the account in single quotes.
TEST_F(Logon, GeneratedCredentialsLeaveUserAndPasswordOut) {
  sec.generatedCredentials = 1;
  start({});
  ConParams p = params();
  p.M_sAccount = "acct";
  auto conn = logon(p);
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  EXPECT_EQ(session(*plain).logon, ",,'acct'");
  EXPECT_TRUE(Close(**conn).ok());
}

// The inner quote is doubled and two outer ones are added: a, two quotes, b and the outer pair
// make 6 bytes. The length must count the quoted text, not the 3 bytes of the name.
TEST_F(Logon, QuotedUserNameReachesInit) {
  start({});
  ConParams p = params();
  p.M_sUserName = "a\"b";
  auto conn = logon(p);
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  EXPECT_EQ(sec.user, "\"a\"\"b\"");
  EXPECT_EQ(sec.userLength, 6u);
  EXPECT_TRUE(Close(**conn).ok());
}

// Checks the command text and the session options byte together, as both follow from the
// transaction mode.
TEST_F(Logon, DefaultDatabaseCommand) {
  struct Case {
    std::string tmode;
    std::string text;
    char sessOpt;
  } cases[] = {{"DEFAULT", "DATABASE \"x\"\"y\" ; COMMIT", 'D'},  // the gateway's default semantics is "A"
               {"KORV", "DATABASE \"x\"\"y\"", 'T'},
               {"ANSI", "DATABASE \"x\"\"y\" ; COMMIT", 'A'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmode);
    start({});
    ConParams p = params();
    p.M_sDatabase = "x\"y";
    p.M_sTMode = c.tmode;
    auto conn = logon(p);
    ASSERT_TRUE(conn.ok()) << conn.error().Text();
    SessionRecord s = session(*plain);
    EXPECT_THAT(s.startTexts, ElementsAre(c.text));
    // The command is the first request after the logon and so carries number 1.
    EXPECT_THAT(s.startRequestNumbers, ElementsAre(1u));
    EXPECT_EQ(s.sessionOptions[0], c.sessOpt);
    EXPECT_TRUE(Close(**conn).ok());
  }
}

TEST_F(Logon, FailedDatabaseCommandClosesWithoutLogoff) {
  LogonScript script;
  // The script is keyed by the full command text. The suffix is part of it because the mode is
  // DEFAULT and the gateway reports ANSI semantics.
  script.startParcels["DATABASE \"nope\" ; COMMIT"] = testgateway::failureParcel(3802, "Database 'nope' does not exist.");
  start(script);
  ConParams p = params();
  p.M_sDatabase = "nope";
  auto conn = logon(p);
  ASSERT_FALSE(conn.ok());
  EXPECT_THAT(conn.error().Text(), HasSubstr("[Error 3802] Database 'nope' does not exist."));
  // The Connect had succeeded by then; the logon takes back its logged-on mark before cleaning up,
  // and that is why no Logoff is sent.
  EXPECT_EQ(session(*plain).logoffs, 0);
  expectNoRecordLeft();
}

// The first half lets the gateway supply the sequence number and a security policy, the second
// keeps the number the caller asked for.
TEST_F(Logon, SequenceNumberAndSecurityPolicyFromTheConnectReply) {
  Buf lsn;
  testgateway::be32(lsn, 77);
  // Two flag bytes, two bytes the driver skips, then the level 3 in four bytes: 8 in all, the
  // shortest body the driver accepts.
  Buf policy = {1, 0, 0, 0};
  testgateway::be32(policy, 3);
  LogonScript script;
  // The script replaces the whole Connect reply, so it needs its own success parcel in front of
  // the two under test.
  script.connectParcels = testgateway::successParcel();
  testgateway::append(*script.connectParcels, testgateway::parcel(89, lsn));
  testgateway::append(*script.connectParcels, testgateway::parcel(206, policy));
  start(script);
  auto conn = logon(params());
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  KorvelinConnection& k = **conn;
  EXPECT_EQ(k.m_uLogonSequenceNumber, 77u);
  EXPECT_EQ(k.m_uSecurityRequired, 1);
  EXPECT_EQ(k.m_uConfidentialityRequired, 0);
  EXPECT_EQ(k.m_uSecurityLevel, 3u);
  // The policy asks for protection: the ping goes out wrapped.
  int wrapsBefore = sec.wraps;
  EXPECT_TRUE(Ping(k, nullptr).ok());
  // Measured as a difference because the Connect itself was wrapped earlier on this plain
  // connection.
  EXPECT_EQ(sec.wraps, wrapsBefore + 1);
  EXPECT_THAT(session(*plain).startTexts, ElementsAre(pingText()));
  EXPECT_TRUE(Close(k).ok());

  start({});
  ConParams p = params();
  p.M_uLogonSequenceNumber = 5;
  auto other = logon(p);
  ASSERT_TRUE(other.ok());
  // The reply has no LSN parcel this time, so the requested number stays.
  EXPECT_EQ((*other)->m_uLogonSequenceNumber, 5u);
  Buf connect = session(*plain).connect;
  // Last byte of the four-byte number that starts at offset 16 of the connect parcel.
  EXPECT_EQ(connect[19], 5);
  EXPECT_TRUE(Close(**other).ok());
}

// Each statement gets the next request number. Commit leaves no entry in the list, so the second
// BeginTx is number 3.
TEST_F(Logon, SessionOperationsNumberTheirRequests) {
  start({});
  auto conn = logon(params());
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  KorvelinConnection& k = **conn;
  EXPECT_FALSE(k.m_bInTransaction);
  EXPECT_TRUE(Ping(k, nullptr).ok());
  auto tx = BeginTx(k, nullptr, kIsolationDefault, false);
  ASSERT_TRUE(tx.ok()) << tx.error().Text();
  EXPECT_TRUE((*tx)->Commit().ok());
  // Starts a second transaction after the first has been committed, with a different isolation
  // level, so the session command must be sent again.
  ASSERT_TRUE(BeginTx(k, nullptr, kIsolationReadUncommitted, false).ok());
  SessionRecord s = session(*plain);
  EXPECT_THAT(s.startTexts, ElementsAre(pingText(),
                                        "set session characteristics as transaction isolation level sr",
                                        "set session characteristics as transaction isolation level ru"));
  EXPECT_THAT(s.startRequestNumbers, ElementsAre(1u, 2u, 3u));
  EXPECT_TRUE(Close(k).ok());
  EXPECT_EQ(session(*plain).logoffs, 1);
  // After Close a request fails with a driver error instead of touching the missing socket.
  EXPECT_TRUE(Ping(k, nullptr).Text().find("Connection is closed") != std::string::npos);
}

// The gateway swallows the Logoff. Close has to give up by itself and report the failure, yet
// still close the socket and end the record.
TEST_F(Logon, UnansweredLogoffIsBounded) {
  LogonScript script;
  script.silentLogoff = true;
  start(script);
  ConParams p = params();
  // Shortened from the usual 5000 ms, since the test has to wait until the bound runs out.
  p.M_uConnectTimeoutMs = 1000;
  auto conn = logon(p);
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  kv::Error e = Close(**conn);
  EXPECT_THAT(e.Text(), HasSubstr("Failure receiving message header"));
  EXPECT_FALSE((*conn)->m_socket);
  EXPECT_EQ(sec.count("gss_term"), 1);
  expectNoRecordLeft();
}

// The gateway disappears under a logged-on session. The failing ping closes the socket; Close then
// succeeds without it and still has to end the record, once.
TEST_F(Logon, LostConnectionStillEndsTheRecord) {
  start({});
  auto conn = logon(params());
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  plain->Stop();
  EXPECT_FALSE(Ping(**conn, nullptr).ok());  // meets the end of the stream, closes the socket
  EXPECT_FALSE((*conn)->m_socket);
  EXPECT_TRUE(Close(**conn).ok());
  EXPECT_EQ(sec.count("gss_term"), 1);
  expectNoRecordLeft();
}

// Given to start() so that the handshake offers KV2 as the security library expects it.
Buf kv2AuthMech() { return testgateway::kv2AuthMechBody(); }

// The real entry points and KV2 on both sides: the driver through the
// security library, the gateway through the mechanism's acceptor role.
TEST_F(Logon, Kv2ThroughTheSecurityLibrary) {
  struct Case {
    std::string sslmode;
    bool encrypt;
  } cases[] = {{"DISABLE", false}, {"DISABLE", true}, {"REQUIRE", false}};
  // Covers protection by the mechanism for the Connect alone, for every message, and by TLS.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sslmode + (c.encrypt ? " encrypted" : ""));
    LogonScript script;
    script.mech = testgateway::LogonMech::KV2;
    start(script, 2, {kv2AuthMech()});
    ConParams p = params(c.sslmode);
    p.M_bEncryptData = c.encrypt;
    p.M_uDbsPort = plain->Port();
    p.M_uHTTPSPort = tls->Port();
    // Called without seams, so the process's default security client is used instead of the
    // scripted one.
    auto conn = newKorvelinConnection(p);
    ASSERT_TRUE(conn.ok()) << conn.error().Text();
    KorvelinConnection& k = **conn;
    EXPECT_TRUE(k.m_bLoggedOn);
    TestGateway& g = c.sslmode == "DISABLE" ? *plain : *tls;
    SessionRecord s = session(g);
    // A lower bound, because the number of rounds is up to the real mechanism; the numbering 0, 2
    // is the driver's own.
    ASSERT_GE(s.ssoSteps.size(), 2u);
    EXPECT_EQ(s.ssoSteps[0].first, 0);
    EXPECT_EQ(s.ssoSteps[1].first, 2);
    EXPECT_EQ(s.connectProtected, c.sslmode == "DISABLE");
    EXPECT_EQ(s.logon, "\"alice\",\"s3cret\"");
    EXPECT_TRUE(Ping(k, nullptr).ok());
    EXPECT_THAT(session(g).startTexts, ElementsAre(pingText()));
    // The SQL answer is protected as its request was.
    EXPECT_EQ(session(g).protectedAnswers, c.encrypt ? 1 : 0);
    // The Connect's answer is not part of these counts: without encryption over plain TCP the
    // Connect is protected, and one clear answer is still the total.
    EXPECT_EQ(session(g).clearAnswers, c.encrypt ? 0 : 1);
    EXPECT_TRUE(Close(k).ok());
    EXPECT_EQ(session(g).logoffs, 1);
  }
}

// A peer on the path that holds no key can answer only in the clear: the
// Connect is always protected, a Start when every message is.
TEST_F(Logon, ClearAnswersToProtectedRequestsEndTheSession) {
  struct Case {
    const char* name;
    bool real;
    uint8_t kind;
    bool encrypt;
  } cases[] = {{"Connect, scripted", false, kKindConnect, false},
               {"Connect, KV2", true, kKindConnect, false},
               {"Start, KV2 with encryptdata", true, kKindStart, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sec = {};
    LogonScript script;
    if (c.real) script.mech = testgateway::LogonMech::KV2;
    // The final argument lists the message kinds the gateway answers in the clear although the
    // request was protected.
    start(script, 2, c.real ? std::vector<Buf>{kv2AuthMech()} : std::vector<Buf>{}, {c.kind});
    ConParams p = params();
    p.M_bEncryptData = c.encrypt;
    p.M_uDbsPort = plain->Port();
    p.M_uHTTPSPort = tls->Port();
    auto conn = c.real ? newKorvelinConnection(p) : logon(p);
    // A clear Connect answer fails the logon itself. In the Start case the logon passes and the
    // ping is the first to notice.
    if (c.kind == kKindConnect) {
      ASSERT_FALSE(conn.ok());
      EXPECT_THAT(conn.error().Text(), HasSubstr("The answer to a protected request was not protected"));
      // The scripted client counts its records; the real library does not report to it.
      if (!c.real) expectNoRecordLeft();
      continue;
    }
    ASSERT_TRUE(conn.ok()) << conn.error().Text();
    kv::Error e = Ping(**conn, nullptr);
    EXPECT_THAT(e.Text(), HasSubstr("The answer to a protected request was not protected: Start Response message"));
    // The session is not usable after such an answer, so the driver must have closed the socket
    // before Close is called.
    EXPECT_FALSE((*conn)->m_socket);
    EXPECT_TRUE(Close(**conn).ok());
  }
}

// Runs the driver against the scenario the stand-alone gateway program uses, so that a change to
// those defaults that breaks a KV2 logon is noticed.
TEST_F(Logon, TheGatewayProgramsDefaultsServeTheSecurityLibrary) {
  GatewayOptions o;
  o.scenario = testgateway::programScenario();
  auto g = TestGateway::Start(o);
  ASSERT_TRUE(g.ok()) << g.error().Text();
  ConParams p = params();
  p.M_uDbsPort = (*g)->Port();
  p.M_uHTTPSPort = unusedTlsPort();
  auto conn = newKorvelinConnection(p);
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  EXPECT_TRUE((*conn)->m_bLoggedOn);
  EXPECT_TRUE(Close(**conn).ok());
}

// A gateway with known users checks the KV2 credential: only the right
// password for a known user logs on.
TEST_F(Logon, GatewayWithUsersRefusesAWrongPassword) {
  GatewayOptions o;
  o.scenario = testgateway::programScenario();
  // One known user; the table below varies first the password, then the name.
  o.scenario.logon.users = {{"alice", "s3cret"}};
  auto g = TestGateway::Start(o);
  ASSERT_TRUE(g.ok()) << g.error().Text();
  struct Case {
    std::string user, password;
    bool ok;
  } cases[] = {{"alice", "s3cret", true}, {"alice", "wrong", false}, {"bob", "s3cret", false}, {"alice", "", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user + "/" + c.password);
    ConParams p = params();
    p.M_sUserName = c.user;
    p.M_sPassword = c.password;
    p.M_uDbsPort = (*g)->Port();
    p.M_uHTTPSPort = unusedTlsPort();
    auto conn = newKorvelinConnection(p);
    if (c.ok) {
      ASSERT_TRUE(conn.ok()) << conn.error().Text();
      EXPECT_TRUE(Close(**conn).ok());
    } else if (c.password.empty()) {
      ASSERT_FALSE(conn.ok());
    } else {
      ASSERT_FALSE(conn.ok());
      EXPECT_THAT(conn.error().Text(), HasSubstr("[Error 8017] The UserId, Password or Account is invalid."));
      EXPECT_THAT(conn.error().Text(), ::testing::Not(HasSubstr(c.password)));
    }
  }
}

// Everything written to standard output during logon and close is collected and searched for the
// password and the logon data, both chosen so that they cannot appear by chance.
TEST_F(Logon, SecretsStayOutOfTheLogAtEveryLevel) {
  // The scripted client and the real library, each logging everything.
  for (bool real : {false, true}) {
    SCOPED_TRACE(real ? "security library" : "scripted");
    LogonScript script;
    if (real) script.mech = testgateway::LogonMech::KV2;
    start(script, 1, real ? std::vector<Buf>{kv2AuthMech()} : std::vector<Buf>{});
    ConParams p = params();
    // Switches on every log level, hex dumps included.
    p.M_uLog = 15;
    p.M_sPassword = "Pa55-w0rd-xyzzy";
    p.M_sLogData = "secret-logdata-plugh";
    p.M_sLogMech = "KV2";
    p.M_uDbsPort = plain->Port();
    p.M_uHTTPSPort = tls->Port();
    testing::StdoutCapture capture;
    auto conn = newKorvelinConnection(p, {.security = real ? nullptr : &sec});
    bool ok = conn.ok();
    // Closed while the capture is still running, so the log lines of the Logoff are searched as
    // well.
    if (ok) (void)Close(**conn);
    std::string log = capture.Take();
    ASSERT_TRUE(ok) << conn.error().Text();
    EXPECT_THAT(log, HasSubstr("gss_init SUCCESS"));
    // Hex dumps split texts over lines: search their text columns joined too.
    std::string columns;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      // Cuts the text between the two bars out of a dump line. With 20 characters and the blank
      // before the first bar at 14, it takes 3 characters from position 16 and leaves out the
      // closing bar at 19.
      size_t bar = line.find(" |");
      if (line.size() > 10 && bar != std::string::npos && line.back() == '|')
        columns += line.substr(bar + 2, line.size() - bar - 3);
    }
    for (const std::string& text : {log, columns}) {
      EXPECT_THAT(text, ::testing::Not(HasSubstr("Pa55-w0rd-xyzzy")));
      EXPECT_THAT(text, ::testing::Not(HasSubstr("secret-logdata-plugh")));
    }
    EXPECT_THAT(columns, HasSubstr("DBC/SQL"));  // the dumps were read
  }
}

// Goes through the registered driver and its JSON parameters rather than calling the logon
// directly.
TEST_F(Logon, OpenThroughTheGenericLayer) {
  ASSERT_TRUE(registerKorvelinDriver().ok());
  EXPECT_TRUE(kv::sql::IsRegistered("korvelin"));
  start({});
  // Opening by name leaves no place for a test seam, so the scripted client is installed for the
  // whole process. It has to be taken out again below, because it belongs to the fixture and is
  // destroyed with it.
  setDefaultSecurityClient(&sec);
  auto db = kv::sql::DB::Open("korvelin", fmt::format(R"({{"host":"127.0.0.1","sslmode":"disable","dbs_port":"{}",)"
                                                      R"("user":"alice","password":"s3cret"}})",
                                                      plain->Port()));
  ASSERT_TRUE(db.ok());
  EXPECT_TRUE((*db)->Ping(kv::Context::Background()).ok());
  EXPECT_TRUE((*db)->Close().ok());
  setDefaultSecurityClient(nullptr);
  // Opened by name, the driver runs requests through the statement layer,
  // which translates the escape function before the ping is sent.
  EXPECT_THAT(session(*plain).startTexts, ElementsAre("--ping"));
  EXPECT_EQ(session(*plain).logoffs, 1);
  expectNoRecordLeft();

  // Open accepts the text with the unknown key; the parse error shows at the first ping, which is
  // when a connection is needed.
  auto bad = kv::sql::DB::Open("korvelin", R"({"hostname":"x"})");
  ASSERT_TRUE(bad.ok());
  EXPECT_THAT((*bad)->Ping(kv::Context::Background()).Text(), HasSubstr("Unable to parse JSON connection parameters"));
}

TEST(LogonHelpers, NamesAndIdentifiers) {
  EXPECT_EQ(paddedMechName("kv2"), "kv2     ");
  EXPECT_EQ(paddedMechName("VERYLONGNAME"), "VERYLONG");
  EXPECT_EQ(paddedMechName("abcdefg\xC3\xA9"), "abcdefg ");  // cut on a character boundary
  EXPECT_EQ(quoteLogonName(""), "");
  EXPECT_EQ(quoteLogonName("a\"b"), "\"a\"\"b\"");
  // Identifiers are compared by value, read as hex, since other tests have already moved the
  // counter on.
  std::string a = nextConnectionID(), b = nextConnectionID();
  EXPECT_EQ(std::stoul(b, nullptr, 16), std::stoul(a, nullptr, 16) + 1);
  EXPECT_EQ(b.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace korvelinsql
