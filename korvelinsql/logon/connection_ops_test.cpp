/*
 * Drives the connection operations without a server by setting the connection's fields directly in
 * place of a logon. DeadSocket refuses writes and ends reads at once, so an operation that gets as
 * far as sending fails, while one refused earlier keeps its own error text. A connection given no
 * socket counts as closed. The Close tests add a fake bulk manager or a scripted security library
 * to see in which order things end and which failures reach the caller.
 */
#include "korvelinsql/logon/connection_ops.h"

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korvelinsql/logon/security_client.h"
#include "korvelinsql/logon/testing/scripted_security.h"
#include "korvelinsql/statements/bulk_managers.h"

namespace korvelinsql {
namespace {

using ::testing::HasSubstr;

// A socket whose writes fail: every exchange fails without a peer.
class DeadSocket final : public Socket {
 public:
  bool IsTLS() const override { return true; }
  kv::Error WriteAll(ByteView) override { return kv::Error("write refused"); }
  void SetDeadline(std::optional<Clock::time_point>) override {}
  void Close() override { ++closes; }
  int Fd() const override { return -1; }
  int closes = 0;

 protected:
  kv::Result<size_t> readRaw(std::span<uint8_t>) override { return ErrEndOfStream(); }
};

// The Connect and SSO messages both carry request number 0, and the Start after them carries 1,
// which leaves m_uRequestNo at 2, the number for the next request.
TEST(ConnectionOps, RequestNumbersAndMessageCounter) {
  KorvelinConnection conn;
  conn.m_uSessionNo = 9;
  Bytes connect = conn.makeMessage(kClassRequest, kKindConnect, -1, {});
  Bytes sso = conn.makeMessage(kClassRequest, kKindSSO, 0, {});
  Bytes next = conn.makeMessage(kClassRequest, kKindStart, -1, {});
  auto h1 = parseMessageHeader(connect), h2 = parseMessageHeader(sso), h3 = parseMessageHeader(next);
  EXPECT_EQ(h1->requestNumber, 0u);
  EXPECT_EQ(h2->requestNumber, 0u);
  EXPECT_EQ(h3->requestNumber, 1u);
  EXPECT_EQ(h3->sessionNumber, 9u);
  // The eight bytes at offset 24 count messages, not requests: the SSO message repeats request
  // number 0 yet moves this count from 0 to 1.
  EXPECT_EQ(getU64(connect, 24), 0u);
  EXPECT_EQ(getU64(sso, 24), 1u);
  EXPECT_EQ(getU64(next, 24), 2u);
  EXPECT_EQ(conn.m_uRequestNo, 2u);
  EXPECT_EQ(next[37], kCharsetUTF8);
}

// The first row joins read-only with the invalid level 99 and expects the read-only text, which
// pins that check ahead of the level check. Levels 1 and 6 are not covered here.
TEST(ConnectionOps, BeginTxRefusalsComeBeforeAnyRequest) {
  struct Case {
    int level;
    bool readOnly, inTx;
    std::string text;
  } cases[] = {
      {99, true, false, "The Korvelin Database does not offer read-only transactions"},
      {0, false, true, "Transaction already in progress"},
      {2, false, false, "does not offer read-committed transaction isolation"},
      {3, false, false, "does not offer write-committed transaction isolation"},
      {4, false, false, "does not offer repeatable-read transaction isolation"},
      {5, false, false, "does not offer snapshot transaction isolation"},
      {7, false, false, "does not offer linearizable transaction isolation"},
      {8, false, false, "Invalid isolation level 8"},
      {-1, false, false, "Invalid isolation level -1"},
  };
  for (const auto& c : cases) {
    KorvelinConnection conn;
    // Without a socket BeginTx would answer "Connection is closed" before reaching the refusals
    // under test.
    conn.m_socket = std::make_unique<DeadSocket>();
    conn.m_bInTransaction = c.inTx;
    auto r = BeginTx(conn, nullptr, c.level, c.readOnly);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().Text(), HasSubstr(c.text));
    // A request that was built and then failed on the dead socket would also give an error, so the
    // counter still at 0 is what shows the refusal came first.
    EXPECT_EQ(conn.m_uCryptoNonce, 0u) << "nothing was built";
  }
}

TEST(ConnectionOps, ClosedConnection) {
  KorvelinConnection conn;
  auto closed = HasSubstr("Connection is closed");
  EXPECT_THAT(Ping(conn, nullptr).Text(), closed);
  // Read-only is asked for on purpose: it would be refused on an open connection, so this text
  // shows that the closed check runs first.
  EXPECT_THAT(BeginTx(conn, nullptr, 0, true).error().Text(), closed);
  EXPECT_THAT(ExecContext(conn, nullptr, "select 1", {}).error().Text(), closed);
  EXPECT_THAT(QueryContext(conn, nullptr, "select 1", {}).error().Text(), closed);
  EXPECT_THAT(CheckNamedValue(conn, 1, int64_t(1)).Text(), closed);
  EXPECT_TRUE(Close(conn).ok());
  // The three deprecated calls keep their own text even with no socket.
  EXPECT_THAT(Begin(conn).Text(), HasSubstr("Deprecated method driver.Conn.Begin"));
  EXPECT_THAT(Exec(conn, "x", {}).Text(), HasSubstr("Deprecated method driver.Execer.Exec"));
  EXPECT_THAT(Query(conn, "x", {}).Text(), HasSubstr("Deprecated method driver.Queryer.Query"));
}

TEST(ConnectionOps, EveryTraceLineMasksPasswordValues) {
  // Every log bit on: the request text reaches the entry and leave lines of
  // each operation that names it, and the statement's own lines.
  const std::string sql = "CREATE USER bob AS PERM = 0 PASSWORD = Tr0ub4dor";
  using Op = std::function<void(KorvelinConnection&)>;
  const std::pair<const char*, Op> ops[] = {
      {"Conn.QueryContext", [&](KorvelinConnection& c) { (void)QueryContext(c, nullptr, sql, {}); }},
      {"ExecerContext.ExecContext", [&](KorvelinConnection& c) { (void)ExecContext(c, nullptr, sql, {}); }},
      {"executeSessionCommand", [&](KorvelinConnection& c) { (void)executeSessionCommand(c, nullptr, sql); }},
  };
  for (const auto& [name, op] : ops) {
    KorvelinConnection conn;
    conn.m_params.M_uLog = 255;
    conn.m_socket = std::make_unique<DeadSocket>();
    ::testing::internal::CaptureStdout();
    // The operation's result is dropped because the dead socket makes it fail anyway; only the
    // trace written to stdout matters.
    op(conn);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(log, HasSubstr(std::string("> enter ") + name)) << name;
    // Requires the statement to be in the trace, so the next check cannot pass merely because the
    // text was left out.
    EXPECT_THAT(log, HasSubstr("PASSWORD = ")) << name;
    EXPECT_THAT(log, ::testing::Not(HasSubstr("Tr0ub4dor"))) << name << "\n" << log;
  }
}

TEST(ConnectionOps, CheckNamedValueAcceptsEveryKind) {
  KorvelinConnection conn;
  conn.m_socket = std::make_unique<DeadSocket>();
  for (const kv::sql::Value& v : {kv::sql::Value{}, kv::sql::Value{2.5}, kv::sql::Value{std::string("s")},
                                  kv::sql::Value{std::make_shared<const kv::sql::Batch>()}})
    EXPECT_TRUE(CheckNamedValue(conn, 1, v).ok());
}

// Writes its calls to a log owned by the test, which must be set before Close runs. The rollback
// reports failure so the test can see whether closing still follows.
struct FakePourwell final : pourwellManager {
  std::vector<std::string>* log;
  bool loading = true;
  bool pourwelling() override { return loading; }
  kv::Error rollbackPourwell() override {
    log->push_back("rollback");
    return kv::Error("rollback failed");
  }
  kv::Error closePourwell() override {
    log->push_back("close");
    return {};
  }
};

TEST(ConnectionOps, CloseEndsBulkManagersThenLogsOffAndReportsBoth) {
  KorvelinConnection conn;
  conn.m_socket = std::make_unique<DeadSocket>();
  // Marks the session as logged on so that Close tries to send a Logoff, which the dead socket
  // then refuses.
  conn.m_bLoggedOn = true;
  std::vector<std::string> log;
  auto m = std::make_shared<FakePourwell>();
  m->log = &log;
  bulkTransfer(conn).m_mapRequestToManager["insert into t values(?)"] = m;
  kv::Error e = Close(conn);
  // The manager is closed even though its rollback failed.
  EXPECT_EQ(log, (std::vector<std::string>{"rollback", "close"}));
  std::string text = e.Text();
  size_t rollback = text.find("rollback failed"), logoff = text.find("Failure sending Logoff Request message");
  ASSERT_NE(rollback, std::string::npos) << text;
  ASSERT_NE(logoff, std::string::npos) << text;
  // The combined text keeps the order of the steps: the bulk manager's failure stands before the
  // Logoff's.
  EXPECT_LT(rollback, logoff);
  EXPECT_TRUE(bulkTransfer(conn).m_mapRequestToManager.empty());
  EXPECT_FALSE(conn.m_bLoggedOn);
  EXPECT_FALSE(conn.m_socket);
  // With the socket gone the second Close succeeds, so the earlier failures are reported once.
  EXPECT_TRUE(Close(conn).ok());
}

// A connection that never logged on, or lost its socket, still ends its
// security record at Close; that step failing is logged, and neither that
// Close nor a second one reports it.
TEST(ConnectionOps, CloseOfAConnectionWithoutSessionIgnoresTheSecurityRecordsEnd) {
  // Two ways to have no session: a socket without a logon, and a logon mark without a socket.
  for (bool lost : {false, true}) {
    SCOPED_TRACE(lost ? "lost" : "never logged on");
    // Declared before conn and so destroyed after it, because the session that conn takes over was
    // built on it.
    testing::ScriptedSecurity sec;
    sec.fail["gss_term"] = 0xD0000;
    KorvelinConnection conn;
    if (!lost) conn.m_socket = std::make_unique<DeadSocket>();
    conn.m_bLoggedOn = lost;  // a lost session stays marked as logged on
    auto session = std::make_unique<SecuritySession>(sec);
    uint32_t minor = 0;
    const uint8_t parcel[] = {0, 167, 0, 4};
    // Gives the session a security record, so that Close has one to end.
    session->appendCommonMechsList(0, minor, ByteView(parcel, sizeof parcel));
    conn.m_pSecurity = std::move(session);
    EXPECT_TRUE(Close(conn).ok());
    EXPECT_EQ(sec.recordsTerminated, 1);
    EXPECT_FALSE(conn.m_socket);
    EXPECT_TRUE(Close(conn).ok());
    // Counted after both calls to Close: the failed gss_term is not tried again.
    EXPECT_EQ(sec.count("gss_term"), 1);
  }
}

}  // namespace
}  // namespace korvelinsql
