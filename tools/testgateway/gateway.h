// A loopback server that plays the database gateway for tests, benchmarks
// and the demo: plain TCP, or TLS with the WebSocket upgrade; it answers the
// configuration request and records every message it receives. Scenario
// knobs make it misbehave on purpose. The logon, SQL, catalog and bulk
// answers live in the gw_*.cpp files beside it (README.md maps them).
//
// It listens on loopback addresses only (127.0.0.0/8 or ::1).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/testgateway/gw_session.h"
#include "tools/testgateway/gw_wire.h"
#include "util/error.h"

namespace testgateway {

enum class Mode {
  Normal,
  Refuse,        // accept, then reset the connection at once
  Silent,        // read requests, never answer
  CloseMidBody,  // answer Config with half a body, then close
  Http10,        // answer the upgrade with an HTTP/1.0 status line
  ErrorFirst,    // answer Config with a Failure parcel first
  Echo,          // answer every message with its own body
};

struct Scenario {
  Mode mode = Mode::Normal;
  // The limits the default Config response announces and the SQL answers
  // keep to; a scenario that replaces the Config response keeps them alike.
  SizeLimits limits;
  // The database's default transaction semantics, for sessions whose logon
  // asks for none (and sessions that never log on): 'A' ANSI, 'T' KORV.
  char transactionSemantics = 'A';
  std::optional<Buf> configRespBody;  // default: the Config response with `limits`
  std::optional<Buf> gtwConfigBody;   // default: lead word 1, version, nego level, both ports
  std::vector<Buf> authMechBodies;    // default: one parcel
  LogonScript logon;                  // Assign, SSO, Connect, Start, Logoff
  // SQL requests answered with these parcels instead of SQLite, by request
  // text: warnings, multi-statement errors and other shapes SQLite cannot give.
  std::map<std::string, Buf> cannedSql;
  // A database that stops mid-result: the first Continue of a result on a
  // connection gets no answer, and from then on that connection reads
  // every message and answers none (a Cancel included). Other connections
  // are served as usual.
  bool stallMidResult = false;
  // Requests that stall the database once each in the gateway's life: the
  // first Start whose request text holds `text` (kind kStart), or the first
  // Continue of such a request (kind kContinue), gets no answer, and that
  // connection then reads every message and answers none, as above. The
  // other connections, and later ones, are served as usual.
  struct Stall {
    std::string text;
    uint8_t kind = 0;
  };
  std::vector<Stall> stallAt;
  // Message kinds (MessageKind of gw_codes.h) answered in the clear even when
  // their request came protected: a forger on the path who holds no key.
  std::vector<uint8_t> clearAnswers;
  // A hostile database that asks for every string literal of a request as a
  // client file; what it gets is in SessionRecord::receivedFiles.
  bool elicitLiterals = false;
};

// {"mode": "silent", "authMechs": ["hex", ...], "gtwConfig": "hex", "configResp": "hex",
//  "limits": {"maxResponseSize": 1000, ...}, "transactionSemantics": "T", "stallMidResult": true,
//  "stallAt": [{"text": "SET QUERY_BAND", "at": "Start"}, {"text": "FROM big", "at": "Continue"}],
//  "elicitLiterals": true}
// (limits by their SizeLimits member names)
// "logonMech": "kv2", "ldap", "jwt", "kvnego" (which also offers KVNEGO), "krb5" (which also offers KRB5)
// or "scripted";
// "kvnegoMechs": ["krb5", "jwt", "ldap", "kv2"] (the candidates a KVNEGO logon may settle on).
// Keys not given keep their value in `base`.
kv::Result<Scenario> loadScenario(const std::string& path, Scenario base = {});
// What the program serves real clients unless a scenario says otherwise: KV2
// logons, with an AuthMech parcel that offers KV2 as the default mechanism.
Scenario programScenario();
kv::Result<Mode> parseMode(std::string_view name);

struct GatewayOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 0;  // 0 picks a free one
  std::string certFile, keyFile;  // both set: TLS with the WebSocket upgrade
  // SQL requests (Start and Continue) run on this SQLite file; empty: a
  // private in-memory database per connection.
  std::string sqlitePath;
  // Further SQLite files attached to every SQL session: (schema, file).
  std::vector<std::pair<std::string, std::string>> attach;
  // The database the built-in catalog lists the SQLite file's tables under;
  // names qualified with it reach the file.
  std::string databaseName = "main";
  Scenario scenario;
  // Told of the moments a test waits for rather than guessing their time:
  // "stalled at a Start" or "stalled at a Continue" when a stalling
  // scenario stops answering, and "an Abort while stalled" for each Abort
  // it then reads. Called on the
  // connection's thread; unset: nothing is told.
  std::function<void(const std::string&)> onEvent;
};

class TestGateway {
 public:
  static kv::Result<std::unique_ptr<TestGateway>> Start(GatewayOptions options);
  TestGateway(const TestGateway&) = delete;
  TestGateway& operator=(const TestGateway&) = delete;
  ~TestGateway();

  const std::string& Host() const { return options_.host; }
  uint16_t Port() const { return port_; }
  // Every message received so far, as sent (frames and protection removed).
  std::vector<Buf> Received() const;
  int Accepted() const { return accepted_.load(); }
  // One record per accepted connection, in accept order.
  std::vector<SessionRecord> Sessions() const;
  // Stops accepting, closes every connection and joins every thread.
  void Stop();

 private:
  explicit TestGateway(GatewayOptions o) : options_(std::move(o)) {}
  void acceptLoop();
  void serve(int fd);

  GatewayOptions options_;
  uint16_t port_ = 0;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  void* sslCtx_ = nullptr;
  std::thread acceptThread_;
  mutable std::mutex mu_;
  std::vector<std::thread> connThreads_;
  std::vector<int> connFds_;
  std::vector<Buf> received_;
  std::vector<bool> stallsTaken_;  // by Scenario::stallAt, under mu_
  std::vector<std::shared_ptr<SessionRecord>> sessions_;
  std::atomic<int> accepted_{0};
  std::atomic<bool> stopping_{false};
};

}  // namespace testgateway
