// The browser logon against a fake identity provider on loopback, with the
// test gateway naming it and a script playing the user's browser.
#include "korvelinsql/logon/browser_auth.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "korvelinsql/logon/connection_ops.h"
#include "korvelinsql/logon/logon.h"
#include "korvelinsql/logon/statement_runners.h"
#include "korvelinsql/logon/testing/scripted_security.h"
#include "korvelinsql/outcome/driver_errors.h"
#include "korvelinsql/outcome/driver_log.h"
#include "korvelinsql/outcome/testing/test_capture.h"
#include "korvelinsql/transport/testing/test_certs.h"
#include "tools/testgateway/gateway.h"
#include "tools/testgateway/gw_browser.h"
#include "tools/testgateway/jwt/hs256.h"
#include "tools/testgateway/jwt/jwt_acceptor.h"

namespace korvelinsql {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// ---- pieces ------------------------------------------------------------------

TEST(BrowserAuthPieces, DiscoveryDocumentURL) {
  // Trailing slashes go first, then the well-known suffix is added unless the address already ends
  // with it. That comparison ignores case and keeps the caller's spelling. An address made only of
  // slashes comes out empty, which a logon reports as error 557.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://idp.example/realm", "https://idp.example/realm/.well-known/openid-configuration"},
      {"https://idp.example/realm///", "https://idp.example/realm/.well-known/openid-configuration"},
      {"https://idp.example/.WELL-KNOWN/OpenID-Configuration", "https://idp.example/.WELL-KNOWN/OpenID-Configuration"},
      {"https://idp.example/.well-known/openid-configuration/", "https://idp.example/.well-known/openid-configuration"},
      {"///", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(discoveryDocumentURL(c.in), c.out) << c.in;
}

TEST(BrowserAuthPieces, Escaping) {
  // Form-style escaping: a space becomes a plus, so a real plus must become %2B or it would be
  // read back as a space. Non-ASCII text is escaped byte by byte, which is why the one letter at
  // the end gives two escapes.
  EXPECT_EQ(queryEscape("aZ09-_.~ /&=?%+\xC3\xA9"), "aZ09-_.~+%2F%26%3D%3F%25%2B%C3%A9");
  // The address goes to the browser as one argument: nothing in it may end
  // a quoted argument or a line, while a URL's own characters stay.
  EXPECT_EQ(escapeUnsafeURLBytes("https://h/a b\"c<d>\x01|?x=%41&y"), "https://h/a%20b%22c%3Cd%3E%01%7C?x=%41&y");
  // Hex digits of either case are accepted. A broken escape is no error: %zz has no hex digits and
  // %4 is cut short, so both stay in the result as they are.
  EXPECT_EQ(queryUnescape("a%2Fb+c%3d%zz%4"), "a/b c=%zz%4");
}

TEST(BrowserAuthPieces, Pkce) {
  // The worked example of the PKCE definition.
  EXPECT_EQ(challengeForVerifier("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // Two pairs are made so that a constant verifier would show up as a match.
  auto a = makePkcePair(), b = makePkcePair();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->verifier, b->verifier);
  // The challenge is a 32-byte SHA-256 digest in base64url: 256 bits at 6 per character need 43
  // characters, with no padding. The alphabet check also excludes '=', '+' and '/', so neither
  // value needs escaping in a URL or form.
  for (const std::string& s : {a->verifier, a->challenge}) {
    EXPECT_EQ(s.size(), 43u);
    EXPECT_EQ(s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
  }
  // The provider repeats this calculation on the verifier it receives, so a pair whose halves do
  // not belong together would fail only at the token request.
  EXPECT_EQ(a->challenge, challengeForVerifier(a->verifier));
}

TEST(BrowserAuthPieces, CompletionPageClosesTabOnlyForNonNegativeTimeout) {
  // The timeout goes into the page unconverted, in the milliseconds that setTimeout takes. Zero is
  // a real value that closes the tab at once; only a negative one leaves the handler out.
  EXPECT_THAT(completionPage(5000), HasSubstr("onload=\"setTimeout(window.close, 5000)\""));
  EXPECT_THAT(completionPage(0), HasSubstr("setTimeout(window.close, 0)"));
  std::string open = completionPage(-1000);
  EXPECT_THAT(open, Not(HasSubstr("onload")));
  EXPECT_THAT(open, HasSubstr("<title>Korvelin Browser Authentication</title>\r\n"));
  EXPECT_THAT(open, HasSubstr("KORVELIN BROWSER AUTHENTICATION COMPLETED"));
}

TEST(BrowserAuthPieces, CallbackRequestLine) {
  // The prefix includes the question mark, so a request for the bare path without a query does not
  // match it.
  const std::string prefix = "/openid-callback?";
  // Values are decoded after the query has been split, so a%2Fb arrives as a/b. A piece without an
  // equals sign, here "plain", is dropped and does not become an empty parameter.
  auto p = parseCallbackRequestLine("GET /openid-callback?state=1&code=a%2Fb&plain HTTP/1.1", prefix);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (std::map<std::string, std::string>{{"state", "1"}, {"code", "a/b"}}));
  // A repeated parameter is not refused: the last value wins.
  auto later = parseCallbackRequestLine("GET /openid-callback?code=1&code=2 HTTP/1.0", prefix);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->at("code"), "2");
  // The line must be exactly GET, one space, the target, one space and an upper-case HTTP version.
  // Another method, a lower-case version, a doubled space, a missing version and an empty line all
  // give no result, as does any other path.
  for (const char* line : {"POST /openid-callback?code=1 HTTP/1.1", "GET /openid-callback?code=1 http/1.1",
                           "GET /favicon.ico HTTP/1.1", "GET /openid-callback HTTP/1.1",
                           "GET  /openid-callback?code=1 HTTP/1.1", "GET /openid-callback?code=1", ""})
    EXPECT_FALSE(parseCallbackRequestLine(line, prefix)) << line;
}

// ---- the fake identity provider ----------------------------------------------

// Its socket listens from bind on; stop() must not come before the loop runs.
void waitRunning(httplib::Server& s) {
  while (!s.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The defaults describe a provider that lets the sign-in succeed, so a test sets only what it
// wants to go wrong. Tests use designated initializers, which C++ requires in declaration order;
// keep that in mind when adding or moving a field.
struct IdpKnobs {
  int discoveryStatus = 200;
  std::string discoveryBody;  // empty: both endpoints
  // Affects only the generated document; a non-empty discoveryBody replaces that document whole.
  bool omitTokenEndpoint = false;
  std::string callbackState;  // empty: echo the request's
  // Put into the redirect without escaping, so it has to consist of characters that may stand in a
  // query.
  std::string callbackError;  // an error callback in place of the code
  // Used only once the token request has passed the checks in the /token handler; a request that
  // fails them gets 400 whatever is set here.
  int tokenStatus = 200;
  std::string tokenBody;      // empty: {"access_token": token}
};

// Plays the provider with three endpoints: discovery names the other two, /authorize records the
// request and redirects to the driver's callback, and /token checks the exchange against what
// /authorize recorded. The server runs on its own thread from construction to destruction. A
// server passed in is borrowed: it must outlive this object, whose destructor stops it.
class FakeIdp {
 public:
  static constexpr const char* kClient = "kernel-client";
  // The slash, plus and equals sign make escaping mistakes visible. Properly escaped it travels as
  // c0de%2Fwith%2Bodd%3Dchars; with a bare plus it would arrive with a space and /token would
  // refuse it.
  static constexpr const char* kCode = "c0de/with+odd=chars";
  // Plain text that /token hands out unchanged. The test with the gateway's real JWT acceptor
  // supplies a signed token through tokenBody instead.
  static constexpr const char* kToken = "eyJhbGciOi.payload.signature";

  explicit FakeIdp(IdpKnobs k, httplib::Server* server = nullptr) : knobs_(std::move(k)) {
    srv_ = server ? server : &own_;
    srv_->Get("/realm/.well-known/openid-configuration", [this](const httplib::Request&, httplib::Response& res) {
      // base() is called when a request arrives, not when the handler is registered, because the
      // port is still 0 at that point. The authorization endpoint carries its own query, so the
      // driver has to append its parameters with '&' and keep tenant.
      nlohmann::json doc = {{"issuer", base() + "/realm"}, {"authorization_endpoint", base() + "/authorize?tenant=t1"}};
      if (!knobs_.omitTokenEndpoint) doc["token_endpoint"] = base() + "/token";
      res.status = knobs_.discoveryStatus;
      res.set_content(knobs_.discoveryBody.empty() ? doc.dump() : knobs_.discoveryBody, "application/json");
    });
    srv_->Get("/authorize", [this](const httplib::Request& req, httplib::Response& res) {
      // httplib runs handlers on its worker threads while the test thread may read the recorded
      // values.
      std::lock_guard lock(mu_);
      for (const auto& [k, v] : req.params) authParams[k] = v;
      std::string state = knobs_.callbackState.empty() ? req.get_param_value("state") : knobs_.callbackState;
      std::string query = knobs_.callbackError.empty() ? "code=" + queryEscape(kCode)
                                                        : "error=" + knobs_.callbackError + "&error_description=Denied+by+user";
      // httplib has already decoded the state, so it is escaped again here. This redirect is what
      // brings the code, or the error, to the driver's listener.
      res.set_redirect(req.get_param_value("redirect_uri") + "?" + query + "&state=" + queryEscape(state));
    });
    srv_->Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      for (const auto& [k, v] : req.params) tokenParams[k] = v;
      // Recorded before the checks, so it is available even for a refused request. httplib fills
      // params from the body only for the form content type; with another type they would be empty
      // and the checks would fail.
      tokenContentType = req.get_header_value("Content-Type");
      // The exchange is bound to the earlier authorization request: redirect_uri must be the same
      // text, and hashing code_verifier must give the stored challenge. If /authorize was never
      // called, the map lookups yield empty strings and a genuine verifier cannot match.
      bool good = req.get_param_value("grant_type") == "authorization_code" && req.get_param_value("code") == kCode &&
                  req.get_param_value("client_id") == kClient &&
                  req.get_param_value("redirect_uri") == authParams["redirect_uri"] &&
                  challengeForVerifier(req.get_param_value("code_verifier")) == authParams["code_challenge"];
      if (!good) {
        res.status = 400;
        res.set_content(R"({"error":"invalid_grant"})", "application/json");
        return;
      }
      res.status = knobs_.tokenStatus;
      nlohmann::json answer = {{"access_token", kToken}, {"token_type", "Bearer"}, {"expires_in", 300}};
      res.set_content(knobs_.tokenBody.empty() ? answer.dump() : knobs_.tokenBody, "application/json");
    });
    // The system picks a free port. It is stored before the thread starts, so handlers can read it
    // without the lock.
    port_ = srv_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_->listen_after_bind(); });
    waitRunning(*srv_);
  }
  ~FakeIdp() {
    // The handlers capture this object, so the loop must have ended before its members go away.
    // Stopping makes listen_after_bind return, and only then can the join finish.
    srv_->stop();
    thread_.join();
  }
  // A server passed in is taken to speak TLS; the scheme is derived from nothing else.
  std::string base() const { return (srv_ == &own_ ? "http" : "https") + std::string("://127.0.0.1:") + std::to_string(port_); }
  std::string realm() const { return base() + "/realm"; }

  // Guards the recorded values below. The handlers hold it while writing, and a test should hold
  // it while copying the maps.
  std::mutex mu_;
  std::map<std::string, std::string> authParams, tokenParams;
  std::string tokenContentType;

 private:
  IdpKnobs knobs_;
  httplib::Server own_;
  httplib::Server* srv_;
  int port_ = 0;
  std::thread thread_;
};

// ---- the flow ------------------------------------------------------------------

class BrowserLogon : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart. Tests within one process
    // reuse the name, which works because TearDown removes the directory after each.
    dir_ = fs::temp_directory_path() / ("kv-browser-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A gateway whose configuration answer names `idpURL` (none when empty).
  void startGateway(const std::string& idpURL, const std::string& client = FakeIdp::kClient) {
    // An ASSERT ends only the function it stands in and needs that to return void, so a failed
    // start does not by itself end the calling test.
    testgateway::GatewayOptions o;
    if (!idpURL.empty()) o.scenario.gtwConfigBody = testgateway::identityProviderGtwConfig(client, idpURL);
    auto g = testgateway::TestGateway::Start(o);
    ASSERT_TRUE(g.ok()) << g.error().Text();
    // Replaces the gateway of an earlier call, so in tests that loop over cases the session count
    // starts afresh with each one.
    gateway_ = std::move(*g);
  }

  // Call this after startGateway, because the gateway's port is read here. The defaults describe a
  // browser logon that succeeds; tests then change single fields.
  ConParams params(const std::string& browserArgs = "") {
    ConParams p;
    p.M_sHostName = "127.0.0.1";
    p.M_sSSLMode = "DISABLE";
    p.m_nSSLModeLevel = 1;
    p.M_uConnectTimeoutMs = 5000;
    p.M_uDbsPort = gateway_ ? gateway_->Port() : 1;
    // Lower case on purpose or not, it has to work: the mechanism name is matched without regard
    // to case.
    p.M_sLogMech = "browser";
    // The browser flow refuses a user name with error 552, so none may be left in the parameters.
    p.M_sUserName.clear();
    // The whole command is one string that the driver splits itself. browserArgs may hold several
    // arguments, and the final PLACEHOLDER is where the sign-in address goes.
    p.M_sBrowser = std::string("/usr/bin/python3 ") + BROWSER_CLICK + " " + browserArgs + " PLACEHOLDER";
    // In seconds, unlike the connect timeout above: a value of 1 is reported as 1000 ms in the
    // timeout error.
    p.M_uBrowserTimeout = 30;
    return p;
  }

  kv::Result<std::unique_ptr<KorvelinConnection>> logon(const ConParams& p) {
    // The connection is given a pointer to sec_. As a fixture member it outlives the connections,
    // which tests keep as locals.
    return newKorvelinConnection(p, {.security = &sec_});
  }

  fs::path dir_;
  testing::ScriptedSecurity sec_;
  std::unique_ptr<testgateway::TestGateway> gateway_;
};

TEST_F(BrowserLogon, SignsInAndLogsOnWithTheToken) {
  FakeIdp idp({});
  // The extra slash makes the driver normalise the address, which the log check further down
  // relies on.
  startGateway(idp.realm() + "/");
  std::string record = (dir_ / "argv").string();
  ConParams p = params("--record " + record + " x=PLACEHOLDER");
  // Several log classes are switched on together so that a secret written by one of them would be
  // caught.
  p.M_uLog = kLogTrace | kLogDebug | kLogDump | kLogTiming;
  p.M_sOIDCScope = "openid profile";

  // The log is read from standard output, so the capture has to begin before the logon and be
  // taken right after it.
  testing::StdoutCapture capture;
  auto conn = logon(p);
  std::string log = capture.Take();
  ASSERT_TRUE(conn.ok()) << conn.error().Text();

  KorvelinConnection& c = **conn;
  EXPECT_TRUE(c.m_bLoggedOn);
  EXPECT_TRUE(c.m_bBrowserAuth);
  EXPECT_EQ(c.m_params.M_sLogMech, "JWT");
  EXPECT_EQ(c.m_params.M_sLogData, std::string("token=") + FakeIdp::kToken);
  // The logon after the flow ran as JWT with the token as its logon data.
  EXPECT_EQ(sec_.mechName, "JWT     ");
  EXPECT_EQ(sec_.logonData, std::string("token=") + FakeIdp::kToken);
  // The NONE session that read the gateway record, then the logon itself.
  EXPECT_EQ(gateway_->Sessions().size(), 2u);

  // Copies let the checks run without the lock. They are not const because operator[] is used,
  // which gives an empty string for a parameter that was never sent.
  std::map<std::string, std::string> auth, tok;
  {
    std::lock_guard lock(idp.mu_);
    auth = idp.authParams;
    tok = idp.tokenParams;
  }
  EXPECT_EQ(auth["tenant"], "t1");  // the endpoint's own query is kept
  EXPECT_EQ(auth["response_type"], "code");
  EXPECT_EQ(auth["client_id"], FakeIdp::kClient);
  EXPECT_EQ(auth["code_challenge_method"], "S256");
  EXPECT_EQ(auth["scope"], "openid profile");
  EXPECT_THAT(auth["redirect_uri"], ::testing::MatchesRegex("http://localhost:[0-9]+/openid-callback"));
  EXPECT_EQ(auth["state"].size(), 43u);
  EXPECT_EQ(idp.tokenContentType, "application/x-www-form-urlencoded");
  EXPECT_EQ(tok["code"], FakeIdp::kCode);  // decoded from the callback, escaped once for the form

  // The configured command line split first: the address is one argument
  // wherever PLACEHOLDER stood, twice here.
  std::ifstream in(record);
  std::vector<std::string> argv;
  for (std::string line; std::getline(in, line);) argv.push_back(line);
  // Exactly two arguments show that the address was not split, although it holds several '&'
  // characters.
  ASSERT_EQ(argv.size(), 2u);
  EXPECT_THAT(argv[0], StartsWith("x=" + idp.base() + "/authorize?tenant=t1&response_type=code&client_id=kernel-client"));
  EXPECT_EQ(argv[0], "x=" + argv[1]);

  // The log names the steps but none of the flow's secrets.
  EXPECT_THAT(log, HasSubstr("> enter browserAuth"));
  EXPECT_THAT(log, HasSubstr("Modified sIdProURL=" + idp.realm() + "/.well-known/openid-configuration"));
  EXPECT_THAT(log, HasSubstr("Launching browser"));
  EXPECT_THAT(log, HasSubstr("Received HTTP response"));
  // The code is looked for in both forms, since the callback's request line carries it escaped and
  // the parsed parameters carry it decoded.
  for (const std::string& secret : {std::string(FakeIdp::kToken), tok["code_verifier"], auth["state"],
                                    queryEscape(FakeIdp::kCode), std::string(FakeIdp::kCode)}) {
    // Every text contains the empty string, so a missing secret would otherwise surface as a
    // misleading leak report.
    ASSERT_FALSE(secret.empty());
    EXPECT_THAT(log, Not(HasSubstr(secret))) << secret;
  }
}

TEST_F(BrowserLogon, ProvidersTokenLogsOnThroughTheJwtMechanism) {
  // The real security client on our side, the gateway's JWT acceptor on the
  // other: only a token signed with the gateway's key logs on.
  installStatementRunners();
  const std::string key = "the provider and the gateway share this key";
  // The expiry is in seconds since 1970 and falls at the start of 2100, so the token does not run
  // out under the test.
  std::string token = testgateway::makeHs256Token(R"({"sub":"alice","exp":4102444800})", key);
  FakeIdp idp({.tokenBody = nlohmann::json{{"access_token", token}}.dump()});
  testgateway::GatewayOptions o;
  o.scenario = testgateway::programScenario();
  auto jwt = testgateway::jwtAuthMechBody();
  ASSERT_TRUE(jwt.ok()) << jwt.error().Text();
  o.scenario.authMechBodies.push_back(*jwt);
  // The gateway both offers JWT in its list of mechanisms and is set to accept that logon,
  // checking the signature with the key the provider used.
  o.scenario.logon.mech = testgateway::LogonMech::Jwt;
  o.scenario.logon.jwtKey = key;
  o.scenario.gtwConfigBody = testgateway::identityProviderGtwConfig(FakeIdp::kClient, idp.realm());
  auto g = testgateway::TestGateway::Start(o);
  ASSERT_TRUE(g.ok()) << g.error().Text();
  gateway_ = std::move(*g);

  ConParams p = params();
  p.M_uHTTPSPort = 1;  // nothing listens there
  auto conn = newKorvelinConnection(p);
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  EXPECT_TRUE((*conn)->m_bLoggedOn);
  EXPECT_TRUE((*conn)->m_bBrowserAuth);
  auto sessions = gateway_->Sessions();
  ASSERT_EQ(sessions.size(), 2u);
  // Index 0 is the NONE session that fetched the provider's address; index 1 is the logon with the
  // token.
  EXPECT_TRUE(sessions[1].connectProtected);
  EXPECT_TRUE(Ping(**conn, nullptr).ok());
  EXPECT_TRUE(Close(**conn).ok());
}

TEST_F(BrowserLogon, TokenMemberTakesItsTextForm) {
  // The member to read is configurable, and id_token is taken even though access_token is present.
  // A JSON number is accepted in its text form, without quotes; null, by contrast, counts as
  // missing and gives error 568.
  struct Case {
    std::string body, member, logdata;
  } cases[] = {
      {R"({"access_token": 12345})", "access_token", "token=12345"},
      {R"({"access_token": "a", "id_token": "id.tok.en"})", "id_token", "token=id.tok.en"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    FakeIdp idp({.tokenBody = c.body});
    startGateway(idp.realm());
    ConParams p = params();
    p.M_sOIDCToken = c.member;
    auto conn = logon(p);
    ASSERT_TRUE(conn.ok()) << conn.error().Text();
    EXPECT_EQ((*conn)->m_params.M_sLogData, c.logdata);
  }
}

TEST_F(BrowserLogon, FailuresLeaveTheConnectionUnopened) {
  struct Case {
    const char* name;
    IdpKnobs knobs;
    // The word "favicon" is not a command but a marker: it keeps the clicking script and makes it
    // ask for something else first.
    std::string browser;  // empty: the clicking script
    uint32_t timeout = 30;
    int code;             // 0: a driver error without code
    std::string text;
  } cases[] = {
      {"discovery status", {.discoveryStatus = 500}, "", 30, 566, "Failed to obtain metadata"},
      {"discovery not JSON", {.discoveryBody = "<html>"}, "", 30, 0, "Failed to parse metadata JSON from Identity Provider"},
      {"no token endpoint", {.omitTokenEndpoint = true}, "", 30, 0, "has no token_endpoint"},
      {"no browser", {}, "/nonexistent/browser PLACEHOLDER", 30, 564, "Cannot start browser command /nonexistent/browser"},
      {"timeout", {}, "/bin/true PLACEHOLDER", 1, 559, "no request from the browser within 1000 ms"},
      {"first request not the callback", {}, "favicon", 30, 565, "Did not receive authorization code"},
      {"error callback", {.callbackError = "access_denied"}, "", 30, 565,
       "error=access_denied: Denied by user"},
      {"state mismatch", {.callbackState = "forged"}, "", 30, 565, "state does not match"},
      {"token status", {.tokenStatus = 401}, "", 30, 567, "Failed to obtain token"},
      {"token not JSON", {.tokenBody = "nope"}, "", 30, 0, "Failed to parse token JSON from Identity Provider"},
      {"token missing", {.tokenBody = R"({"access_token": null})"}, "", 30, 568,
       "Missing access_token in response from Identity Provider http://127.0.0.1:"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Resetting in place clears the counters of the previous case, so the comparison of records at
    // the end of the loop covers this case alone.
    sec_ = {};
    FakeIdp idp(c.knobs);
    startGateway(idp.realm());
    // The listener answers a single request, so a stray first one uses it up and the logon fails
    // with 565 instead of waiting for the real callback.
    ConParams p = params(c.browser == "favicon" ? "--favicon" : "");
    if (!c.browser.empty() && c.browser != "favicon") p.M_sBrowser = c.browser;
    // Only the timeout case shortens this. Its browser, /bin/true, starts successfully but never
    // sends a request, so the wait runs to its limit.
    p.M_uBrowserTimeout = c.timeout;
    auto conn = logon(p);
    ASSERT_FALSE(conn.ok());
    EXPECT_EQ(getErrorCode(conn.error()), c.code) << conn.error().Text();
    EXPECT_THAT(conn.error().Text(), HasSubstr(c.text));
    EXPECT_THAT(conn.error().Text(), Not(HasSubstr(FakeIdp::kToken)));
    EXPECT_EQ(gateway_->Sessions().size(), 1u);  // only the NONE session
    // Each security record made must also be terminated when the flow fails part way.
    EXPECT_EQ(sec_.recordsMade, sec_.recordsTerminated);
  }
}

TEST_F(BrowserLogon, RefusesWhatTheFlowReplacesAndGatewaysWithoutProvider) {
  // The first three gateways name no provider, yet the result is 552, 553 or 554 and not 556: a
  // user name, password or logon data is refused before the missing provider is reported. With
  // "///" a provider is named, but its address is empty once the slashes are stripped, hence 557.
  struct Case {
    std::string user, password, logdata, idp;
    int code;
  } cases[] = {
      {"alice", "", "", "", 552}, {"", "pw", "", "", 553}, {"", "", "x", "", 554},
      {"", "", "", "", 556}, {"", "", "", "///", 557},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    startGateway(c.idp);
    ConParams p = params();
    p.M_sUserName = c.user;
    p.M_sPassword = c.password;
    p.M_sLogData = c.logdata;
    auto conn = logon(p);
    ASSERT_FALSE(conn.ok());
    EXPECT_EQ(getErrorCode(conn.error()), c.code) << conn.error().Text();
  }
  // A provider address without a client identifier is no provider either.
  startGateway("http://127.0.0.1:1/realm", "");
  auto conn = logon(params());
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(getErrorCode(conn.error()), 556);
}

TEST_F(BrowserLogon, ProviderCertificateIsVerified) {
  // A provider on https whose certificate no system root vouches for.
  auto leaf = testing::makeCert({.cn = "127.0.0.1", .ips = {"127.0.0.1"}});
  testing::writeFile((dir_ / "idp.pem").string(), leaf.pem());
  testing::writeFile((dir_ / "idp.key").string(), leaf.keyPem());
  httplib::SSLServer tls((dir_ / "idp.pem").c_str(), (dir_ / "idp.key").c_str());
  ASSERT_TRUE(tls.is_valid());
  // tls is declared before idp and therefore destroyed after it, as a borrowed server must be.
  FakeIdp idp({}, &tls);
  startGateway(idp.realm());
  ConParams p = params();
  p.M_uLog = kLogDebug;
  testing::StdoutCapture capture;
  auto conn = logon(p);
  std::string log = capture.Take();
  ASSERT_FALSE(conn.ok());
  // The caller sees the same code as for any failed metadata request; the certificate as the cause
  // is looked for in the log, which is why debug logging is on.
  EXPECT_EQ(getErrorCode(conn.error()), 566) << conn.error().Text();
  EXPECT_THAT(log, HasSubstr("certificate not trusted"));
}

TEST(BrowserAuthRequests, PlainHttpOnlyToLoopbackAndBoundedBodies) {
  KorvelinConnection conn;
  HttpReply reply;
  // Refused before anything is dialled.
  for (const char* url : {"http://idp.example/x", "http://10.1.2.3/x", "ftp://127.0.0.1/x", "http://u@127.0.0.1/x",
                          "https:///x", "no-scheme"}) {
    // In order: http to a public name, http to a private address that is not loopback, a scheme
    // other than http and https, user information before the host, an empty host, and no scheme at
    // all.
    kv::Error e = doHttpRequest(conn, "GET", url, {}, {}, {200}, reply);
    EXPECT_FALSE(e.ok()) << url;
  }

  httplib::Server srv;
  // 2 << 20 is 2,097,152 bytes, more than the limit on a reply's body.
  srv.Get("/big", [](const httplib::Request&, httplib::Response& res) { res.set_content(std::string(2 << 20, 'x'), "text/plain"); });
  srv.Get("/teapot", [](const httplib::Request&, httplib::Response& res) { res.status = 418; res.set_content("short and stout", "text/plain"); });
  int port = srv.bind_to_any_port("127.0.0.1");
  std::thread th([&] { srv.listen_after_bind(); });
  waitRunning(srv);
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  kv::Error big = doHttpRequest(conn, "GET", base + "/big", {}, {}, {200}, reply);
  EXPECT_THAT(big.Text(), HasSubstr("exceeds"));
  kv::Error tea = doHttpRequest(conn, "GET", base + "/teapot", {}, {}, {200}, reply);
  EXPECT_EQ(getErrorCode(tea), 558);
  EXPECT_THAT(tea.Text(), HasSubstr("Received error response code 418 from URL " + base + "/teapot"));
  // The body is available despite error 558, so a caller can still look at what the provider
  // answered.
  EXPECT_EQ(reply.body, "short and stout");
  // An empty list of expected codes accepts any status, so the same 418 is now a success.
  EXPECT_TRUE(doHttpRequest(conn, "GET", base + "/teapot", {}, {}, {}, reply).ok());
  srv.stop();
  th.join();
}

}  // namespace
}  // namespace korvelinsql
