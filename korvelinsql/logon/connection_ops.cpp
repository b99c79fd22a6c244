// Connection operations. Every operation but Close and the deprecated ones
// fails on a closed connection before touching anything; Close always leaves
// the connection closed (socket gone, not logged on, no bulk managers, no
// security record), whatever fails on the way.
#include "korvelinsql/logon/connection_ops.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <typeinfo>

#include "korvelinsql/logon/logon_parcels.h"
#include "korvelinsql/logon/security_client.h"
#include "korvelinsql/outcome/driver_errors.h"
#include "korvelinsql/outcome/driver_log.h"
#include "korvelinsql/outcome/outcome_parcels.h"
#include "korvelinsql/transport/concurrent_connect.h"
#include "korvelinsql/transport/network_io.h"
#include "util/passwordmasking/password_masking.h"

namespace korvelinsql {

namespace {

// Guards both runners. Callers copy a runner under the lock and call the copy after releasing it,
// so a long statement does not block others, and a runner that issues another statement does not
// lock this non-recursive mutex twice.
std::mutex g_runnersLock;
ExecRunner g_exec;
QueryRunner g_query;

// Writes the enter line when built and the leave line when destroyed, so every return path of an
// operation is covered. It keeps a reference, so the connection must outlive it. Label is
// evaluated again for the leave line and shows the connection as it is by then.
struct Trace {
  const KorvelinConnection& c;
  std::string leave;
  Trace(const KorvelinConnection& conn, std::string_view name, std::string extra = {}) : c(conn) {
    Tracef(c.LogBits(), "> enter {} {}{}", name, Label(c), extra);
    leave = fmt::format("< leave {} ", name);
    // Moved only now because the enter line above still reads extra.
    extraText = std::move(extra);
  }
  ~Trace() { Tracef(c.LogBits(), "{}{}{}", leave, Label(c), extraText); }
  std::string extraText;
};

// The request text of a trace line, password values masked as on every
// other line; masked only when the line is written.
std::string sqlText(const KorvelinConnection& conn, std::string_view sql) {
  return conn.Logging(kLogTrace) ? fmt::format(" sql={}", kv::GetPasswordMaskedSQL(sql)) : std::string();
}

kv::Error closedError(const KorvelinConnection& conn) { return makeDriverError(conn, {}, "Connection is closed"); }

// One Start message with the request text; the reply is judged by its first
// parcel with other parcels accepted.
kv::Result<kv::sql::ExecResult> sessionRequest(KorvelinConnection& conn, std::string_view sql) {
  uint32_t limit = conn.m_params.M_uMaxMessageBodySize;
  // 0 means that the configuration sets no limit and leaves the client's own in force. Otherwise
  // the smaller one wins: 2097152 from the parameters and 1048576 from the configuration give
  // 1048576.
  if (conn.m_config.M_uMaxResponseSizeInBytes != 0) limit = std::min(limit, conn.m_config.M_uMaxResponseSizeInBytes);
  Bytes text = makeParcel(PCLREQUEST, {asBytes(sql)});
  uint8_t lim[4];
  putU32(lim, 0, limit);
  Bytes resp = makeParcel(PCLBIGRESP, {ByteView(lim, 4)});
  // The -1 makes makeMessage take a new request number.
  Bytes msg = conn.makeMessage(kClassRequest, kKindStart, -1, {text, resp});
  auto reply = sendAndReceive(conn, msg);
  if (!reply.ok()) return reply.error();
  if (auto e = processMessageSuccessOrError(conn, *reply, false); !e.ok()) return e;
  // Runs only when the general check above found no error; either failure ends the request. On
  // success the result is empty, so this path reports no row count.
  if (auto e = judgeSessionReply(conn, *reply); !e.ok()) return e;
  return kv::sql::ExecResult{};
}

// Hands the statement to the installed runner, or sends it as a plain session request when there
// is none. That fallback carries only the text, which is why bound values are refused there. The
// socket test comes first, so a closed connection gives the same error with or without a runner.
kv::Result<kv::sql::ExecResult> runExec(KorvelinConnection& conn, const kv::Context* ctx, std::string_view sql,
                                        const kv::sql::Args& args) {
  if (!conn.m_socket) return closedError(conn);
  ExecRunner exec;
  {
    std::lock_guard lock(g_runnersLock);
    exec = g_exec;
  }
  if (exec) return exec(conn, ctx, sql, args);
  if (!args.empty()) return makeDriverError(conn, {}, "Bound values need the statement layer, which is not installed");
  return sessionRequest(conn, sql);
}

// Works like runExec but has no fallback: sessionRequest returns no rows, so a query without a
// runner is an error.
kv::Result<std::unique_ptr<kv::sql::DriverRows>> runQuery(KorvelinConnection& conn, const kv::Context* ctx,
                                                          std::string_view sql, const kv::sql::Args& args) {
  if (!conn.m_socket) return closedError(conn);
  QueryRunner query;
  {
    std::lock_guard lock(g_runnersLock);
    query = g_query;
  }
  if (!query) return makeDriverError(conn, {}, "Queries need the statement layer, which is not installed");
  return query(conn, ctx, sql, args);
}

// The prepared form of a request text. The statement layer's runners do
// the work, as for the connection's own Exec and Query; each run takes the
// context it is given, none is kept from preparing.
class PreparedStatement final : public kv::sql::DriverStmt {
 public:
  // Copies the text but only refers to the connection, which must outlive the statement. Each run
  // goes through runQuery or runExec, which test the socket again, so a statement used after its
  // connection was closed fails with the closed error.
  PreparedStatement(KorvelinConnection& conn, std::string sql) : conn_(conn), sql_(std::move(sql)) {}
  kv::Result<std::unique_ptr<kv::sql::DriverRows>> Query(const kv::Context& ctx, const kv::sql::Args& args) override {
    return runQuery(conn_, &ctx, sql_, args);
  }
  kv::Result<kv::sql::ExecResult> Exec(const kv::Context& ctx, const kv::sql::Args& args) override {
    return runExec(conn_, &ctx, sql_, args);
  }
  // Nothing is held on the database for a statement.
  kv::Error Close() override {
    Trace t(conn_, "Stmt.Close",
            fmt::format(" stmt={} sql={}", static_cast<const void*>(this), kv::GetPasswordMaskedSQL(sql_)));
    return {};
  }

 private:
  KorvelinConnection& conn_;
  std::string sql_;
};

}  // namespace

// Replaces both runners under one lock. Statements already running keep the copy they took. An
// empty ExecRunner brings back the plain session request, and an empty QueryRunner makes queries
// fail.
void setStatementRunners(ExecRunner exec, QueryRunner query) {
  std::lock_guard lock(g_runnersLock);
  g_exec = std::move(exec);
  g_query = std::move(query);
}

// ---- services on the connection ------------------------------------------

void KorvelinConnection::alwaysCloseSocket(kv::Error* slot) {
  // Makes a second call harmless. An empty m_socket is what the operations in this file take as
  // the sign of a closed connection.
  if (!m_socket) {
    Debugf(LogBits(), "alwaysCloseSocket: Socket is already closed {}", String());
    return;
  }
  // Socket::Close reports nothing; a descriptor close cannot fail in a way
  // the caller could act on, so the slot stays as it is.
  (void)slot;
  m_socket->Close();
  // Needed besides Close, since the pointer, not the state of the socket, marks the connection as
  // closed.
  m_socket.reset();
}

// Lets a caller pass its result on the way out: a success keeps the socket open. The error from
// the caller stays the one that counts, so no slot is handed on.
void KorvelinConnection::closeSocketOnError(const kv::Error& slot) {
  if (!slot.ok()) alwaysCloseSocket(nullptr);
}

// Ends the security record if there is one; without a session or a record it does nothing. A
// failure is logged in any case, but goes into slot only when slot is given and still holds
// success, so an earlier error is not overwritten.
void KorvelinConnection::freeGssMemory(kv::Error* slot) {
  SecuritySession* s = securitySession(*this);
  if (!s || !s->HasRecord()) return;
  uint32_t minor = 0;
  uint32_t major = s->term(uint32_t(LogBits()), minor);
  if (major != 0) {
    kv::Error e = makeSecurityError(*this, "gss_term", major, minor);
    Debugf(LogBits(), "Failure freeing GSS memory: {}", e.Text());
    if (slot && slot->ok()) *slot = e;
    return;
  }
  Debugf(LogBits(), "gss_term SUCCESS");
}

Bytes KorvelinConnection::makeMessage(uint8_t cls, uint8_t kind, int64_t request, Pieces parcels) {
  Tracef(LogBits(), "> enter makeMessage {} {} {}", String(), messageKindName(kind), messageClassName(cls));
  // A negative request takes the next number and advances the counter; any other value is used as
  // given and leaves the counter alone. With the counter at 5, -1 sends 5 and moves it to 6, and a
  // later message for request 5 keeps it at 6.
  uint32_t req = request < 0 ? m_uRequestNo++ : uint32_t(request);
  Bytes m = korvelinsql::makeMessage(cls, kind, m_uSessionNo, m_uCryptoNonce, req, kCharsetUTF8, parcels);
  // Advances for each message, also for one that reuses a request number, so consecutive messages
  // carry different values.
  ++m_uCryptoNonce;
  Tracef(LogBits(), "< leave makeMessage {} req={} {} {} len={}", String(), req, messageKindName(kind),
         messageClassName(cls), m.size());
  return m;
}

// ---- operations of the generic layer --------------------------------------

kv::Error executeSessionCommand(KorvelinConnection& conn, const kv::Context* ctx, std::string_view sql) {
  Trace t(conn, "executeSessionCommand", sqlText(conn, sql));
  // Goes through ExecContext and not straight to sessionRequest, so an installed runner sees
  // session commands too.
  auto r = ExecContext(conn, ctx, sql, {});
  return r.ok() ? kv::Error() : r.error();
}

kv::Result<kv::sql::ExecResult> ExecContext(KorvelinConnection& conn, const kv::Context* ctx, std::string_view sql,
                                            const kv::sql::Args& args) {
  Trace t(conn, "ExecerContext.ExecContext");
  return runExec(conn, ctx, sql, args);
}

kv::Result<std::unique_ptr<kv::sql::DriverRows>> QueryContext(KorvelinConnection& conn, const kv::Context* ctx,
                                                              std::string_view sql, const kv::sql::Args& args) {
  Trace t(conn, "Conn.QueryContext", sqlText(conn, sql));
  return runQuery(conn, ctx, sql, args);
}

// Sends nothing: the text is only stored, and a mistake in it shows when the statement is run.
kv::Result<std::unique_ptr<kv::sql::DriverStmt>> Prepare(KorvelinConnection& conn, std::string_view sql) {
  Trace t(conn, "Conn.Prepare");
  if (!conn.m_socket) return closedError(conn);
  return std::unique_ptr<kv::sql::DriverStmt>(std::make_unique<PreparedStatement>(conn, std::string(sql)));
}

kv::Result<std::unique_ptr<kv::sql::DriverStmt>> PrepareContext(KorvelinConnection& conn, const kv::Context*,
                                                                std::string_view sql) {
  Trace t(conn, "ConnPrepareContext.PrepareContext");
  if (!conn.m_socket) return closedError(conn);
  return std::unique_ptr<kv::sql::DriverStmt>(std::make_unique<PreparedStatement>(conn, std::string(sql)));
}

// Refuses what cannot be offered before anything is sent, then sets the isolation level and only
// after that hands out the transaction. If the command fails, the caller gets the error and no
// transaction.
kv::Result<std::unique_ptr<KorvelinTransaction>> BeginTx(KorvelinConnection& conn, const kv::Context* ctx,
                                                         int level, bool readOnly) {
  Trace t(conn, "ConnBeginTx.BeginTx");
  if (!conn.m_socket) return closedError(conn);
  if (readOnly) return makeDriverError(conn, {}, "The Korvelin Database does not offer read-only transactions");
  if (conn.m_bInTransaction) return makeDriverError(conn, {}, "Transaction already in progress");
  std::string_view sql;
  switch (level) {
    case kIsolationDefault:
    case kIsolationSerializable:
      // The default level sends its command as well, because an earlier BeginTx may have left this
      // session at ru.
      sql = "set session characteristics as transaction isolation level sr";
      break;
    case kIsolationReadUncommitted:
      sql = "set session characteristics as transaction isolation level ru";
      break;
    case kIsolationReadCommitted:
      return makeDriverError(conn, {}, "The Korvelin Database does not offer read-committed transaction isolation");
    case kIsolationWriteCommitted:
      return makeDriverError(conn, {}, "The Korvelin Database does not offer write-committed transaction isolation");
    case kIsolationRepeatableRead:
      return makeDriverError(conn, {}, "The Korvelin Database does not offer repeatable-read transaction isolation");
    case kIsolationSnapshot:
      return makeDriverError(conn, {}, "The Korvelin Database does not offer snapshot transaction isolation");
    case kIsolationLinearizable:
      return makeDriverError(conn, {}, "The Korvelin Database does not offer linearizable transaction isolation");
    default:
      // Reached only for numbers outside the named levels, so the number itself is reported.
      return makeDriverError(conn, {}, fmt::format("Invalid isolation level {}", level));
  }
  if (auto e = executeSessionCommand(conn, ctx, sql); !e.ok()) return e;
  return std::make_unique<KorvelinTransaction>(conn);
}

kv::Error Ping(KorvelinConnection& conn, const kv::Context* ctx) {
  Trace t(conn, "Pinger.Ping");
  if (!conn.m_socket) return closedError(conn);
  // Takes the same path as any session command, so success means that the statement was run, not
  // just that a socket exists.
  return executeSessionCommand(conn, ctx, "{fn korvelin_bypass_tx_commands}--ping");
}

kv::Error CheckNamedValue(KorvelinConnection& conn, int ordinal, const kv::sql::Value& value) {
  Trace t(conn, "NamedValueChecker.CheckNamedValue");
  if (!conn.m_socket) return closedError(conn);
  // Indexed by the alternative that the value holds. The names must follow the order of the
  // alternatives in kv::sql::Value, and a new alternative needs a name here, or the index would
  // run past the end.
  static constexpr std::string_view kKinds[] = {"null",   "int64", "uint64", "double",
                                                "string", "bytes", "driver value", "batch"};
  Debugf(conn.LogBits(), "CheckNamedValue: Ordinal={} TypeOf={}", ordinal, kKinds[value.index()]);
  return {};
}

// Takes one of three ways: no socket, so only the security record is left to release; a socket
// without a logon, so nothing is said to the database; or a full logoff. In the last case the bulk
// transfer is ended first, while the session still exists, then the Logoff is exchanged, the
// record released and the socket closed. A failed step does not stop the later ones.
kv::Error Close(KorvelinConnection& conn) {
  Trace t(conn, "Conn.Close");
  // A lost or never logged-on connection still holds its security record,
  // which goes here; its release is logged, never the outcome of Close: the
  // session had already ended, and a second Close must not differ.
  if (!conn.m_socket) {
    Debugf(conn.LogBits(), "Conn.Close: Socket is already closed {}", Label(conn));
    conn.freeGssMemory(nullptr);
    return {};
  }
  if (!conn.m_bLoggedOn) {
    Debugf(conn.LogBits(), "Conn.Close: Session is already logged off {}", Label(conn));
    kv::Error result;
    conn.freeGssMemory(nullptr);
    conn.alwaysCloseSocket(&result);
    return result;
  }
  // Cleared before any step that can fail, so the session counts as logged off even when the
  // Logoff exchange breaks.
  conn.m_bLoggedOn = false;

  kv::Error bulk;
  if (conn.m_pBulkTransfer) bulk = conn.m_pBulkTransfer->end(conn);

  kv::Error logoff;
  Bytes parcel = makeParcel(PCLLOGOFF, std::initializer_list<ByteView>{});
  Bytes msg = conn.makeMessage(kClassRequest, kKindLogoff, -1, {parcel});
  // A peer that never answers the Logoff must not keep Close waiting.
  auto bound = conn.m_params.M_uConnectTimeoutMs ? std::chrono::milliseconds(conn.m_params.M_uConnectTimeoutMs)
                                                 : kUnlimitedConnectPostBound;
  // One absolute deadline for sending and receiving together: a connect timeout of 10000 gives ten
  // seconds for both. A timeout of 0 takes the fixed bound instead of waiting without end.
  conn.m_socket->SetDeadline(Clock::now() + bound);
  auto reply = sendAndReceive(conn, msg);
  if (!reply.ok()) {
    logoff = reply.error();
  } else {
    // A statement status of the Logoff reply passes whatever its code.
    logoff = processMessageSuccessOrError(conn, *reply, true);
  }

  // Bulk and logoff errors are joined before the record is released, so a failed release becomes
  // the result only when both of those went well.
  kv::Error result = chainErrors(bulk, logoff);
  conn.freeGssMemory(&result);
  conn.alwaysCloseSocket(&result);
  return result;
}

// Gives the same error on an open and on a closed connection and sends nothing; BeginTx is the
// working form. Exec and Query below behave alike, with ExecContext and QueryContext as theirs.
kv::Error Begin(KorvelinConnection& conn) {
  Trace t(conn, "Conn.Begin");
  return makeDriverError(conn, {}, "Deprecated method driver.Conn.Begin");
}
kv::Error Exec(KorvelinConnection& conn, std::string_view, const kv::sql::Args&) {
  Trace t(conn, "Execer.Exec");
  return makeDriverError(conn, {}, "Deprecated method driver.Execer.Exec");
}
kv::Error Query(KorvelinConnection& conn, std::string_view, const kv::sql::Args&) {
  Trace t(conn, "Queryer.Query");
  return makeDriverError(conn, {}, "Deprecated method driver.Queryer.Query");
}

// ---- the generic layer's session -----------------------------------------

KorvelinDriverConn::~KorvelinDriverConn() {
  // A destructor has no way to return the error, so it is dropped. After an explicit Close this
  // call finds no socket and does little more than log.
  if (conn_) (void)korvelinsql::Close(*conn_);
}

bool KorvelinDriverConn::IsValid() const {
  // The order matters: each test guards the pointer that the next one follows.
  return conn_ && conn_->m_socket && !conn_->m_socket->Breaker()->PeerGone();
}

kv::Result<std::unique_ptr<kv::sql::DriverRows>> KorvelinDriverConn::Query(const kv::Context& ctx,
                                                                           std::string_view sql,
                                                                           const kv::sql::Args& args) {
  // Unlike the destructor, IsValid and SessionSecurity, the operations from here to Close use
  // conn_ without a test, so it must be set.
  return QueryContext(*conn_, &ctx, sql, args);
}
kv::Result<kv::sql::ExecResult> KorvelinDriverConn::Exec(const kv::Context& ctx, std::string_view sql,
                                                         const kv::sql::Args& args) {
  return ExecContext(*conn_, &ctx, sql, args);
}
kv::Result<std::unique_ptr<kv::sql::DriverStmt>> KorvelinDriverConn::Prepare(const kv::Context& ctx,
                                                                             std::string_view sql) {
  return PrepareContext(*conn_, &ctx, sql);
}
// The namespace is spelled out because the member of the same name would hide the free function;
// the same holds for Close.
kv::Error KorvelinDriverConn::Ping(const kv::Context& ctx) { return korvelinsql::Ping(*conn_, &ctx); }
kv::Error KorvelinDriverConn::Close() { return korvelinsql::Close(*conn_); }

std::string KorvelinDriverConn::SessionSecurity() const { return conn_ ? sessionSecurityText(*conn_) : ""; }

}  // namespace korvelinsql
