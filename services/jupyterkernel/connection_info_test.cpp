/*
 * Checks the connection file parser, the endpoint formats, the site profile name and the copy of
 * the environment into the registry. The first two tests work on values alone, while the last
 * changes the process environment and the shared registry, so it clears both before and after its
 * checks.
 */
#include "services/jupyterkernel/connection_info.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "internal/config/registry.h"

namespace kv::jupyterkernel {
namespace {

TEST(ConnectionInfo, ParsesJupyterFile) {
  // The five ports differ so that a swapped field shows up, and "kernel_name" stands for a key the
  // parser does not know.
  auto c = ParseConnectionInfo(R"({"shell_port": 5001, "iopub_port": 5002, "stdin_port": 5003,
      "control_port": 5004, "hb_port": 5005, "ip": "127.0.0.1", "key": "a-b-c",
      "transport": "tcp", "signature_scheme": "hmac-sha256", "kernel_name": "korvelin"})");
  ASSERT_TRUE(c.ok()) << c.error().Text();
  EXPECT_EQ(c->Endpoint(c->shellPort), "tcp://127.0.0.1:5001");
  // The names jupyter_client gives: a path joined to the port by a hyphen
  // for ipc, an IPv6 address in brackets.
  ConnectionInfo ipc;
  ipc.transport = "ipc";
  ipc.ip = "/run/user/1000/jupyter/kernel-1-ipc";
  EXPECT_EQ(ipc.Endpoint(3), "ipc:///run/user/1000/jupyter/kernel-1-ipc-3");
  ConnectionInfo v6;
  v6.transport = "tcp";
  v6.ip = "::1";
  EXPECT_EQ(v6.Endpoint(5001), "tcp://[::1]:5001");
  EXPECT_EQ((std::vector<int64_t>{c->iopubPort, c->stdinPort, c->controlPort, c->hbPort}),
            (std::vector<int64_t>{5002, 5003, 5004, 5005}));
  EXPECT_EQ(c->key, "a-b-c");
  EXPECT_EQ(c->signatureScheme, "hmac-sha256");

  auto sparse = ParseConnectionInfo(R"({"ip": "127.0.0.1"})");
  ASSERT_TRUE(sparse.ok());
  EXPECT_EQ(sparse->key, "");
  EXPECT_EQ(sparse->shellPort, 0);

  // The empty text and "{" fail to parse, "[1,2]" parses but is no object, and the last two hold a
  // known key with a value of the wrong kind.
  for (const char* bad : {"", "[1,2]", "{", R"({"shell_port": "5001"})", R"({"key": 5})"}) {
    EXPECT_FALSE(ParseConnectionInfo(bad).ok()) << bad;
  }
}

TEST(SiteProfileName, Table) {
  struct Case {
    const char* url;
    const char* want;
  } cases[] = {
      {"", "Quillon"},
      {"https://site1.example.com/hub", "site1_Quillon"},
      {"https://site1.example.com:8443", "site1_Quillon"},
      {"http://user@host2.example.com/", "host2_Quillon"},
      {"https://localhost/x", "Quillon"},
      {"https://.example.com/", "Quillon"},
      {"/just/a/path", "Quillon"},
      {"site1.example.com", "Quillon"},  // not absolute
      {"not a url", "Quillon"},
  };
  for (const auto& c : cases) EXPECT_EQ(SiteProfileName(c.url), c.want) << c.url;
}

TEST(DeploymentEnvironment, CopiedIntoRegistry) {
  auto& reg = config::Registry::Instance();
  reg.Reset();
  // Values inherited from the shell that runs the test would otherwise change the results, above
  // all SQL_ENGINE_NAME, which overrides the name derived from SITE_URL.
  for (const char* v : {"ACCESS_TOKEN", "SYSTEM_SERVICE_URL", "AUDIT_SERVICE_URL", "SQL_ENGINE_IP", "KRB_USER",
                        "SQL_ENGINE_NAME"}) {
    unsetenv(v);
  }
  setenv("SITE_URL", "https://east.example.com/", 1);
  CopyDeploymentEnvironment();
  EXPECT_TRUE(reg.IsSet("accessToken"));
  EXPECT_EQ(reg.GetString("accessToken"), "");
  EXPECT_EQ(reg.GetString("SiteURL"), "https://east.example.com/");
  EXPECT_FALSE(reg.IsSet("KRB_USER"));
  EXPECT_EQ(reg.GetString("SiteProfileName"), "east_Quillon");

  setenv("SQL_ENGINE_NAME", "Engine7", 1);
  setenv("KRB_USER", "bob", 1);
  setenv("ACCESS_TOKEN", "tok", 1);
  // Called again without a registry reset: the new values must replace the old ones, and the
  // engine name must win although SITE_URL is still set.
  CopyDeploymentEnvironment();
  EXPECT_EQ(reg.GetString("SiteProfileName"), "Engine7");
  EXPECT_EQ(reg.GetString("KRB_USER"), "bob");
  EXPECT_EQ(reg.GetString("accessToken"), "tok");
  for (const char* v : {"SITE_URL", "SQL_ENGINE_NAME", "KRB_USER", "ACCESS_TOKEN"}) unsetenv(v);
  reg.Reset();
}

}  // namespace
}  // namespace kv::jupyterkernel
