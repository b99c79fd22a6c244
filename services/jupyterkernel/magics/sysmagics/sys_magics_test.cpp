/*
 * Runs the system magics as cells through RunMagic and checks their printed text, their errors,
 * the registry and the captured log. The fixture gives each test an empty registry and a log sink
 * of its own, at debug level. Token tests build their own unsigned tokens with times relative to
 * the clock, and the session tests either replace the refresher or stay in test mode, so that none
 * reaches the real one.
 */
#include "services/jupyterkernel/magics/sysmagics/sys_magics.h"

#include <filesystem>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "internal/config/registry.h"
#include "services/jupyterkernel/magics/magics_test_util.h"
#include "services/logging/logging.h"

namespace kv::jupyterkernel::magics::sys {
namespace {

namespace fs = std::filesystem;
using testing::RunMagic;

// Collects log lines in memory. The lock covers writers on other threads, and All() joins the
// lines without separators, so a search should stay within one line.
struct Capture : log::Sink {
  std::mutex mu;
  std::vector<std::string> lines;
  void Write(std::string_view line) override {
    std::lock_guard<std::mutex> l(mu);
    lines.emplace_back(line);
  }
  std::string All() {
    std::lock_guard<std::mutex> l(mu);
    std::string s;
    for (auto& x : lines) s += x;
    return s;
  }
};

// Encodes base64url without padding, the reverse of what the session code decodes. Left-over bits
// are filled up with zeros on the right: the single byte "a" leaves two bits after "Y", and these
// become "Q".
std::string B64(std::string_view in) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : in) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += a[(acc >> bits) & 63];
    }
  }
  if (bits > 0) out += a[(acc << (6 - bits)) & 63];
  return out;
}

// Builds a three-part token around the given claims. The last part is fixed text, since the expiry
// check counts that segment but does not read it.
std::string Token(const std::string& claims) {
  return B64(R"({"alg":"HS256","typ":"JWT"})") + "." + B64(claims) + ".c2ln";
}

// Whole seconds since the epoch, the same unit and clock as the expiry check uses.
int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Keeps registry, log sink, log level and refresher from leaking between tests, as all four are
// process-wide. The old sink must be saved before the new one is set.
class SysMagics : public ::testing::Test {
 protected:
  void SetUp() override {
    config::Registry::Instance().Reset();
    RegisterSysMagics();
    cap = std::make_shared<Capture>();
    saved = log::Output();
    log::SetOutput(cap);
    // Debug level lets the session code's debug lines reach the sink; without it the checks that
    // no token is logged would prove little.
    log::SetLevel(log::Level::Debug);
  }
  void TearDown() override {
    log::SetOutput(saved);
    log::SetLevel(log::Level::Info);
    // Needed because a test's refresher refers to that test's local variables, which are gone once
    // it ends.
    SetTokenRefresher(nullptr);
    config::Registry::Instance().Reset();
  }
  std::shared_ptr<Capture> cap;
  std::shared_ptr<log::Sink> saved;
};

TEST_F(SysMagics, LsenvListsEverySettingWithSecretsMasked) {
  auto& r = config::Registry::Instance();
  r.SetDefault("rowlimit", 100000);
  r.SetConfigDocument(config::json{{"korvelin", {{"Table", {{"select", "SELECT 1"}}}}}});
  r.Set("accessToken", "eyJ.secret.value");
  r.Set("prodPassword", "hunter2");
  r.Set("notes", "line one\nline two");
  auto ran = RunMagic("%lsenv");
  ASSERT_EQ(ran.error, "");
  EXPECT_NE(ran.printed.find("rowlimit :  100000\n"), std::string::npos) << ran.printed;
  // Set as "accessToken" but listed in lower case, so the expected keys are lower case too.
  EXPECT_NE(ran.printed.find("accesstoken :  ********\n"), std::string::npos);
  EXPECT_NE(ran.printed.find("prodpassword :  ********\n"), std::string::npos);
  // A value with a line end is printed as it is and runs over two output lines.
  EXPECT_NE(ran.printed.find("notes :  line one\nline two\n"), std::string::npos);
  EXPECT_NE(ran.printed.find("\"select\": \"SELECT 1\""), std::string::npos);  // the catalogue, whole
  EXPECT_EQ(ran.printed.find("hunter2"), std::string::npos);
  EXPECT_EQ(ran.printed.find("secret.value"), std::string::npos);
}

TEST_F(SysMagics, SetenvStoresNamedValuesAsText) {
  auto ran = RunMagic("%setenv rowlimit=10, Color=blue, stray");
  ASSERT_EQ(ran.error, "");
  auto v = config::Registry::Instance().Get("rowlimit");
  ASSERT_TRUE(v.has_value());
  // The number given in the cell is stored as the text "10".
  EXPECT_EQ(*v, "10");
  EXPECT_EQ(config::GetString("color"), "blue");
  // A bare word arrives under a position key, which the handler skips, so neither the position nor
  // the word becomes a setting.
  EXPECT_FALSE(config::Registry::Instance().IsSet("0"));
  EXPECT_FALSE(config::Registry::Instance().IsSet("stray"));

  // The cell form brings two more parameters, the cell-magic mark and the body, and they are
  // stored like named ones.
  ran = RunMagic("%%setenv a=1\nbody text");
  ASSERT_EQ(ran.error, "");
  EXPECT_EQ(config::GetString("Is Cell Magic"), "true");
  EXPECT_EQ(config::GetString("cellbody"), "body text");
}

TEST_F(SysMagics, SetenvRefusesSiteSettingsAndChangesNothing) {
  // Gives the refused key a value to keep, so that a changed setting would show below.
  config::Registry::Instance().SetFlag("dockermode", "zentrova");
  for (const char* cell : {"%setenv rowlimit=5, dockermode=standalone", "%setenv TESTMODE=true",
                           "%setenv kvpath=/tmp", "%setenv accesstoken=x", "%setenv ConnectionManagementAllowed=true"}) {
    auto ran = RunMagic(cell);
    EXPECT_NE(ran.error.find("is set by the site and cannot be changed from a notebook"), std::string::npos) << cell;
  }
  EXPECT_EQ(config::GetString("dockermode"), "zentrova");
  // The first cell also carried a permitted rowlimit=5; it must not be stored when another key in
  // the cell is refused.
  EXPECT_FALSE(config::Registry::Instance().IsSet("rowlimit"));
  EXPECT_FALSE(config::Registry::Instance().IsSet("testmode"));
}

TEST_F(SysMagics, LogRequiresMessageAndComponentAndTakesExactLevels) {
  struct Case {
    const char* cell;
    const char* error;
  } cases[] = {
      {"%log component=kernel", "msg is required"},
      {"%log msg=, component=kernel", "msg is required"},
      {"%log msg=hello", "component is required"},
  };
  // An empty msg is treated like a missing one, and msg is checked before component.
  for (const auto& c : cases) EXPECT_EQ(RunMagic(c.cell).error, c.error) << c.cell;

  EXPECT_EQ(RunMagic("%log msg=quiet, component=kernel, level=INFO").error, "");
  // An upper-case level is no error, but nothing is written for it.
  EXPECT_EQ(cap->All().find("quiet"), std::string::npos);
  EXPECT_EQ(RunMagic("%log msg=started, component=kernel, level=info").error, "");
  EXPECT_NE(cap->All().find("level=info msg=\"KERNEL: started\""), std::string::npos) << cap->All();
  EXPECT_EQ(RunMagic("%log msg=boom, component=net, detail=cable").error, "");  // default level error
  EXPECT_NE(cap->All().find("level=error msg=\"NET: boom\""), std::string::npos);
  // The detail goes out under the component's upper-cased name with a mark of its own.
  EXPECT_NE(cap->All().find("NET: DETAIL: cable"), std::string::npos);
}

TEST_F(SysMagics, LogMasksPasswordsAndTheDispatcherLeavesItsParametersOut) {
  ASSERT_EQ(RunMagic("%log msg=\"MODIFY USER u AS PASSWORD = hunter2\", component=sql, level=warn").error, "");
  const std::string all = cap->All();
  // Searches the whole capture, so the password would be found in whichever line carried it, not
  // only in the one the handler writes.
  EXPECT_EQ(all.find("hunter2"), std::string::npos) << all;
  EXPECT_NE(all.find("SQL: MODIFY USER u AS PASSWORD = ********"), std::string::npos) << all;
}

TEST_F(SysMagics, LoglevelShowsAndSetsTheLevel) {
  ASSERT_EQ(RunMagic("%loglevel WARN").error, "");
  EXPECT_EQ(log::GetLevel(), log::Level::Warn);
  // The level is set by the short name "WARN" but shown as "warning".
  EXPECT_EQ(RunMagic("%loglevel").printed, "warning");
  ASSERT_EQ(RunMagic("%loglevel Trace").error, "");
  EXPECT_EQ(RunMagic("%loglevel").printed, "trace");

  EXPECT_EQ(RunMagic("%loglevel verbose").error, "not a valid log Level: \"verbose\"");
  // The cell holds a backslash and a "t", not a tab, and the error text quotes the backslash by
  // doubling it.
  EXPECT_EQ(RunMagic("%loglevel \"a\\tb\"").error, "not a valid log Level: \"a\\\\tb\"");
  EXPECT_EQ(log::GetLevel(), log::Level::Trace);  // unchanged by the failures
}

// Covers passing tokens, each time claim failing, a claim of the wrong type, and tokens that break
// at the segment count, the base64 or the JSON. The margins of 3600 and 10 seconds keep the
// results steady while the test runs.
TEST_F(SysMagics, TokenExpiry) {
  struct Case {
    std::string token;
    bool expired;
  } cases[] = {
      {"", false},
      {Token("{\"exp\":" + std::to_string(Now() + 3600) + "}"), false},
      {Token("{\"sub\":\"u\"}"), false},  // no time claims
      {Token("{\"exp\":" + std::to_string(Now() - 10) + "}"), true},
      {Token("{\"iat\":" + std::to_string(Now() + 3600) + "}"), true},
      {Token("{\"nbf\":" + std::to_string(Now() + 3600) + "}"), true},
      {Token("{\"exp\":\"soon\"}"), true},
      {"only.two", true},
      {B64("{}") + ".!!!." + "sig", true},
      {B64("{}") + "." + B64("not json") + ".sig", true},
      {ExpiredTestToken(), true},
  };
  for (const auto& c : cases) {
    config::Set("accessToken", c.token);
    EXPECT_EQ(isAccessTokenExpired(), c.expired) << c.token;
  }
  // Looks for the last case's token, which has just been through the check with debug logging on.
  EXPECT_EQ(cap->All().find(ExpiredTestToken()), std::string::npos);
}

TEST_F(SysMagics, SessionIsActive) {
  int refreshes = 0;
  kv::Result<std::string> answer = std::string("fresh-token");
  // Stores the token as a real refresher must, and reads `answer` by reference, so a later
  // assignment changes what the next refresh returns.
  SetTokenRefresher([&]() -> kv::Result<std::string> {
    ++refreshes;
    if (answer.ok()) config::Set("accessToken", *answer);
    return answer;
  });

  // The argument is matched by exact case, so this cell prints nothing at all.
  EXPECT_EQ(RunMagic("%session Isactive").printed, "");
  EXPECT_EQ(RunMagic("%session isactive").printed, "true");  // no token at all

  // An exp of 1000 seconds after the epoch is long past.
  const std::string expired = Token("{\"exp\":1000}");
  config::Set("accessToken", expired);
  config::Set("testmode", true);
  EXPECT_EQ(RunMagic("%session isactive").printed, "false");
  EXPECT_EQ(config::GetString("accessToken"), expired);
  // Test mode must answer "false" without calling the refresher.
  EXPECT_EQ(refreshes, 0);

  config::Set("testmode", false);
  EXPECT_EQ(RunMagic("%session isactive").printed, "true");
  EXPECT_EQ(config::GetString("accessToken"), "fresh-token");
  EXPECT_EQ(refreshes, 1);

  config::Set("accessToken", expired);
  // A failed refresh must print "false" and leave the old token in place.
  answer = Error("refresher unreachable");
  EXPECT_EQ(RunMagic("%session isactive").printed, "false");
  EXPECT_EQ(config::GetString("accessToken"), expired);
  EXPECT_EQ(cap->All().find("fresh-token"), std::string::npos);
}

TEST_F(SysMagics, SessionMarkerFilePutsTheExpiredTestTokenInPlace) {
  // The process id keeps runs at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("sysmagics-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "UseExpiredToken") << "";
  config::Set("kvpath", dir.string());
  config::Set("testmode", true);
  // Starts from a token valid for another hour, so the "false" below can only come from the
  // marker's swap; test mode then stops the refresh that would replace the test token.
  config::Set("accessToken", Token("{\"exp\":" + std::to_string(Now() + 3600) + "}"));
  EXPECT_EQ(RunMagic("%session isactive").printed, "false");
  EXPECT_EQ(config::GetString("accessToken"), ExpiredTestToken());
  EXPECT_FALSE(fs::exists(dir / "UseExpiredToken"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kv::jupyterkernel::magics::sys
