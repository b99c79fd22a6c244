// Browser logon: the user signs in at the database's identity provider in a
// web browser. The driver runs the OpenID Connect authorization-code flow with
// PKCE (S256) and a random `state`, receives the code on a one-shot HTTP
// listener on the loopback interface, exchanges it for a token, and hands the
// logon over to the JWT mechanism with that token.
//
// Secrets of the flow (code verifier, authorization code, state, token) never
// reach the driver log or an error text. Every wait is bounded: the callback
// by `browser_timeout`, identity-provider requests by `connect_timeout`.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "korvelinsql/logon/browser_texts.h"
#include "korvelinsql/outcome/connection.h"
#include "util/error.h"

namespace korvelinsql {

struct LogonSeams;

// Runs the whole flow for `conn`, whose `logmech` is BROWSER. On success
// `logmech` is "JWT", `logdata` is "token=<token>" and m_bBrowserAuth is
// set; on failure the connection is unchanged.
kv::Error browserAuth(KorvelinConnection& conn, const LogonSeams& seams);

// A session with the parent's delegated parameters and `logmech` NONE: it
// stops after the configuration handshake, which is all the flow needs.
kv::Result<std::unique_ptr<KorvelinConnection>> makeLogMechNoneConnection(const KorvelinConnection& conn,
                                                                          const LogonSeams& seams);

// One-shot callback server: answers exactly one request, then ends. The
// wait for a connection and the read of its request are each bounded by the
// browser timeout; Stop ends it at once.
class HttpServer {
 public:
  static kv::Result<std::unique_ptr<HttpServer>> Start(const KorvelinConnection& conn, std::string expectedPrefix,
                                                       int64_t browserTimeoutMs, int64_t tabTimeoutMs);
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  ~HttpServer();

  std::string getLocalPort() const { return std::to_string(port_); }
  // Waits for the server task to end; its error or the callback's parameters.
  kv::Result<std::map<std::string, std::string>> waitForRequestParams();
  void Stop();

 private:
  HttpServer(const KorvelinConnection& conn, std::string prefix, int64_t browserMs, int64_t tabMs)
      : conn_(conn), prefix_(std::move(prefix)), browserTimeoutMs_(browserMs), tabTimeoutMs_(tabMs) {}
  void run();
  void closeListeners();

  const KorvelinConnection& conn_;
  std::string prefix_;
  int64_t browserTimeoutMs_;
  int64_t tabTimeoutMs_;
  uint16_t port_ = 0;
  std::vector<int> listeners_;
  int wake_[2] = {-1, -1};
  std::thread task_;
  std::mutex acceptedMu_;
  int accepted_ = -1;  // the accepted connection, for Stop
  bool joined_ = false;
  // Written only by the task, read only after it has been joined.
  std::map<std::string, std::string> params_;
  kv::Error err_;
};

struct HttpReply {
  int status = 0;
  std::string reason;
  std::string body;
};
// One request to the identity provider. https verifies the chain against the
// system's roots and the host name; plain http is accepted only for loopback
// hosts. With `expected` given, any other status is error 558 (the reply is
// still filled in).
kv::Error doHttpRequest(const KorvelinConnection& conn, std::string_view method, const std::string& url,
                        const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body,
                        const std::vector<int>& expected, HttpReply& reply);

}  // namespace korvelinsql
