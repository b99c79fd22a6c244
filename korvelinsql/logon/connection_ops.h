// The operations of a logged-on connection that the generic SQL access layer
// calls (execute, query, begin, ping, close) and the session-command runner
// the logon and these operations share.
//
// Statement execution itself belongs to the statement code: it installs its
// runners with setStatementRunners. Until it has, executeSessionCommand sends
// the request text as a plain session request (one Start message, judged by
// its first parcel), which is what the session commands here need: no rows,
// only an outcome.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/transport/transport.h"
#include "platform/sql/sql.h"
#include "util/context.h"
#include "util/error.h"

namespace korvelinsql {

using ExecRunner = std::function<kv::Result<kv::sql::ExecResult>(KorvelinConnection&, const kv::Context*,
                                                                 std::string_view, const kv::sql::Args&)>;
using QueryRunner = std::function<kv::Result<std::unique_ptr<kv::sql::DriverRows>>(
    KorvelinConnection&, const kv::Context*, std::string_view, const kv::sql::Args&)>;
// Either may be empty; an empty exec runner selects the session request.
void setStatementRunners(ExecRunner exec, QueryRunner query);

// Isolation levels as the generic layer numbers them.
enum IsolationLevel : int {
  kIsolationDefault = 0,
  kIsolationReadUncommitted = 1,
  kIsolationReadCommitted = 2,
  kIsolationWriteCommitted = 3,
  kIsolationRepeatableRead = 4,
  kIsolationSnapshot = 5,
  kIsolationSerializable = 6,
  kIsolationLinearizable = 7,
};

// Commit and Rollback send nothing: the session's own mode decides.
class KorvelinTransaction {
 public:
  explicit KorvelinTransaction(KorvelinConnection& conn) : conn_(&conn) {}
  kv::Error Commit() { return {}; }
  kv::Error Rollback() { return {}; }
  KorvelinConnection* Connection() const { return conn_; }

 private:
  KorvelinConnection* conn_;
};

kv::Error executeSessionCommand(KorvelinConnection& conn, const kv::Context* ctx, std::string_view sql);

kv::Result<kv::sql::ExecResult> ExecContext(KorvelinConnection& conn, const kv::Context* ctx, std::string_view sql,
                                            const kv::sql::Args& args);
kv::Result<std::unique_ptr<kv::sql::DriverRows>> QueryContext(KorvelinConnection& conn, const kv::Context* ctx,
                                                              std::string_view sql, const kv::sql::Args& args);
// A statement holds the connection and the request text; preparing sends
// nothing, each Exec or Query runs the text as a request of its own.
kv::Result<std::unique_ptr<kv::sql::DriverStmt>> Prepare(KorvelinConnection& conn, std::string_view sql);
kv::Result<std::unique_ptr<kv::sql::DriverStmt>> PrepareContext(KorvelinConnection& conn, const kv::Context* ctx,
                                                                std::string_view sql);
kv::Result<std::unique_ptr<KorvelinTransaction>> BeginTx(KorvelinConnection& conn, const kv::Context* ctx,
                                                         int isolationLevel, bool readOnly);
kv::Error Ping(KorvelinConnection& conn, const kv::Context* ctx);
kv::Error CheckNamedValue(KorvelinConnection& conn, int ordinal, const kv::sql::Value& value);
// Bulk managers, Logoff, gss_term, socket; safe to call again.
kv::Error Close(KorvelinConnection& conn);
kv::Error Begin(KorvelinConnection& conn);
kv::Error Exec(KorvelinConnection& conn, std::string_view sql, const kv::sql::Args& args);
kv::Error Query(KorvelinConnection& conn, std::string_view sql, const kv::sql::Args& args);


// The generic layer's session over one connection; closing it closes the
// connection.
class KorvelinDriverConn final : public kv::sql::DriverConn {
 public:
  explicit KorvelinDriverConn(std::unique_ptr<KorvelinConnection> conn) : conn_(std::move(conn)) {}
  ~KorvelinDriverConn() override;
  kv::Result<std::unique_ptr<kv::sql::DriverRows>> Query(const kv::Context& ctx, std::string_view sql,
                                                         const kv::sql::Args& args) override;
  kv::Result<kv::sql::ExecResult> Exec(const kv::Context& ctx, std::string_view sql,
                                       const kv::sql::Args& args) override;
  kv::Result<std::unique_ptr<kv::sql::DriverStmt>> Prepare(const kv::Context& ctx, std::string_view sql) override;
  kv::Error Ping(const kv::Context& ctx) override;
  kv::Error Close() override;
  // False once the session has no socket (a failure closed it) or its peer
  // has ended the stream.
  bool IsValid() const override;
  KorvelinConnection& Connection() { return *conn_; }
  // What the session's transport is worth (sessionSecurityText).
  std::string SessionSecurity() const;
  // Ends the session's socket waits from another thread (null when the
  // session has no socket). Take it while no call is under way.
  std::shared_ptr<SocketBreaker> Breaker() const {
    return conn_ && conn_->m_socket ? conn_->m_socket->Breaker() : nullptr;
  }

 private:
  std::unique_ptr<KorvelinConnection> conn_;
};

}  // namespace korvelinsql
