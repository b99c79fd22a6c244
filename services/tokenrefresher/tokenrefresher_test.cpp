/*
 * Runs RefreshAccessToken against a local HTTP server whose answer each test chooses, with the
 * environment variables pointing at that server. The server records the path and credential it
 * receives, and a log sink captures what is written, so the tests can check the request, the
 * stored token and the log text together. The handler runs on server threads, so the answer and
 * the recorded request are guarded by a mutex.
 */
#include "services/tokenrefresher/tokenrefresher.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <thread>

#include "internal/config/registry.h"
#include "services/logging/logging.h"

namespace kv::tokenrefresher {
namespace {

// The mutex lets lines arrive from several threads; a test takes the same mutex before it reads
// the text.
class CapturingSink : public log::Sink {
 public:
  void Write(std::string_view line) override {
    std::lock_guard l(mu);
    text += line;
  }
  std::mutex mu;
  std::string text;
};

// A refresher service on 127.0.0.1 answering with the status and body set.
class RefresherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pattern matches every path, so a wrongly built path still gets an answer and shows up in
    // path_ rather than as a 404.
    server_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard l(mu_);
      path_ = req.path;
      auth_ = req.get_header_value("Authorization");
      res.status = status_;
      res.set_content(body_, "application/json");
    });
    // The port is bound before the listening thread starts, so its number is known in time for the
    // environment variable.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    // SetUp then spins until the server reports that it is running, so a test cannot send its
    // request too early.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
    ::setenv("REFRESHER_SERVICE_HOST", "127.0.0.1", 1);
    ::setenv("REFRESHER_SERVICE_PORT", std::to_string(port_).c_str(), 1);
    ::unsetenv("REFRESHER_TOKEN_PATH");
    ::setenv("JUPYTERHUB_API_TOKEN", "hub-secret-7", 1);
    // A known old value lets the tests tell a replaced token from an untouched one.
    config::Set("accessToken", "old-token");
    sink_ = std::make_shared<CapturingSink>();
    previous_ = log::Output();
    log::SetOutput(sink_);
    // The lowest level lets debug lines through as well, so the search for leaked tokens covers
    // them too.
    log::SetLevel(log::Level::Trace);
  }
  void TearDown() override {
    log::SetOutput(previous_);
    // Stopping the server makes the listening call return; without that the join would not finish.
    server_.stop();
    thread_.join();
  }
  void Answer(int status, std::string body) {
    std::lock_guard l(mu_);
    status_ = status;
    body_ = std::move(body);
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  int status_ = 200;
  std::string body_;
  std::string path_, auth_;
  std::shared_ptr<CapturingSink> sink_;
  std::shared_ptr<log::Sink> previous_;
};

TEST_F(RefresherTest, AFreshTokenReplacesTheStoredOne) {
  Answer(200, R"({"access_token":"new-token-123","expires_in":60})");
  auto t = RefreshAccessToken();
  ASSERT_TRUE(t.ok()) << t.error().Text();
  EXPECT_EQ(*t, "new-token-123");
  EXPECT_EQ(config::GetString("accessToken"), "new-token-123");
  EXPECT_EQ(path_, "/services/refresher/tokens");
  EXPECT_EQ(auth_, "Token hub-secret-7");
  std::lock_guard l(sink_->mu);
  EXPECT_EQ(sink_->text.find("hub-secret-7"), std::string::npos);
  EXPECT_EQ(sink_->text.find("new-token-123"), std::string::npos);
  // "new-token-123" has 13 characters, so its length is logged while its text is not.
  EXPECT_NE(sink_->text.find("access token length = '13'"), std::string::npos);
}

TEST_F(RefresherTest, PathsAndAnswersWithoutAToken) {
  ::setenv("REFRESHER_TOKEN_PATH", "hub//api/./tokens/../refresh", 1);
  Answer(200, R"({"other":1})");
  // The configured path has no leading slash, a doubled slash and dot segments. The "." is skipped
  // and ".." removes "tokens", which leaves hub, api and refresh.
  auto t = RefreshAccessToken();
  ASSERT_TRUE(t.ok()) << t.error().Text();
  EXPECT_EQ(*t, "");
  // An answer without access_token is a success with an empty token, and it overwrites
  // "old-token".
  EXPECT_EQ(config::GetString("accessToken"), "");
  EXPECT_EQ(path_, "/hub/api/refresh");
}

TEST_F(RefresherTest, FailuresLeaveTheTokenUnchanged) {
  struct Case {
    int status;
    std::string body, want;
  } cases[] = {
      {401, "{}", "refreshAccessToken: Refresh Token Error, Status: 401 Unauthorized"},
      {500, "{}", "refreshAccessToken: Refresh Token Error, Status: 500 Internal Server Error"},
      {200, "not json", "refreshAccessToken: RefreshToken: ERROR Unmarshal token response"},
  };
  for (const auto& c : cases) {
    Answer(c.status, c.body);
    auto t = RefreshAccessToken();
    ASSERT_FALSE(t.ok());
    // Just the beginning is compared, because a wrapped error may carry its cause after the
    // expected text.
    EXPECT_EQ(t.error().Text().substr(0, c.want.size()), c.want);
    EXPECT_EQ(config::GetString("accessToken"), "old-token");
  }
  ::unsetenv("REFRESHER_SERVICE_HOST");
  // With no host set, the call fails as a connection error before any request is sent.
  auto t = RefreshAccessToken();
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().Text().rfind("refreshAccessToken: RefreshToken: ERROR from Rest Call", 0), 0u) << t.error().Text();
  ::setenv("REFRESHER_SERVICE_HOST", "127.0.0.1", 1);
  ::setenv("REFRESHER_SERVICE_PORT", "12x", 1);
  // The host is valid again, so the letter in the port is what gets the URL refused.
  EXPECT_EQ(RefreshAccessToken().error().Text().rfind("refreshAccessToken: Invalid refresher url", 0), 0u);
  EXPECT_EQ(config::GetString("accessToken"), "old-token");
}

TEST(JoinURLPath, CleansSegments) {
  EXPECT_EQ(JoinURLPath("", "/services/refresher/tokens"), "/services/refresher/tokens");
  EXPECT_EQ(JoinURLPath("", "tokens"), "/tokens");
  // The second ".." finds nothing left to remove and is ignored, so the path cannot climb above
  // the root.
  EXPECT_EQ(JoinURLPath("/a/", "../../b//c/."), "/b/c");
  EXPECT_EQ(JoinURLPath("", ""), "/");
}

}  // namespace
}  // namespace kv::tokenrefresher
