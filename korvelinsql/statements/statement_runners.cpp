/*
 * Connects the generic SQL layer to the driver's statements by registering two callbacks, one that
 * executes and one that queries. Each opens a channel on the connection, binds the generic
 * arguments and runs a KorvelinStatement. A query's rows leave inside an adapter that also owns
 * the channel, because they go on using it after the callback has returned. The adapter decodes
 * each row into a reusable buffer of host values and converts these to the generic layer's value
 * type.
 */
#include "korvelinsql/logon/statement_runners.h"

#include <fmt/format.h>

#include <mutex>

#include "korvelinsql/logon/connection_ops.h"
#include "korvelinsql/outcome/driver_errors.h"
#include "korvelinsql/statements/bind_args.h"
#include "korvelinsql/statements/sql_value.h"
#include "korvelinsql/statements/statement.h"

namespace korvelinsql {
namespace {

// A typed value as the generic layer's driver value (shared with the
// database access layer, which reads it back).
using TypedValue = KorvelinSqlValue;

// The generic layer's arguments as bound values; a typed value passed back
// by the caller binds as itself.
std::vector<NamedValue> boundArgs(const kv::sql::Args& args) { return bindArgsFromSql(args, korvelinValueOf); }

// Signed integers widen to int64_t and the listed unsigned ones to uint64_t, so an int16_t 7
// arrives as int64_t 7. A type without a branch of its own travels whole as a shared driver value,
// so its type information is kept.
kv::sql::Value sqlValue(HostValue&& v) {
  return std::visit(
      [](auto&& x) -> kv::sql::Value {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) return std::monostate{};
        else if constexpr (std::is_same_v<T, int8_t> || std::is_same_v<T, int16_t> || std::is_same_v<T, int32_t> ||
                           std::is_same_v<T, int64_t>)
          return int64_t{x};
        else if constexpr (std::is_same_v<T, uint16_t> || std::is_same_v<T, uint32_t> || std::is_same_v<T, uint64_t>)
          return uint64_t{x};
        else if constexpr (std::is_same_v<T, double>) return x;
        else if constexpr (std::is_same_v<T, std::string>) return std::move(x);
        else if constexpr (std::is_same_v<T, SharedBytes>) return kv::sql::Bytes(x.bytes.begin(), x.bytes.end());
        else return std::shared_ptr<const kv::sql::DriverValue>(std::make_shared<TypedValue>(std::move(x)));
      },
      std::move(v));
}

class StatementRows final : public kv::sql::DriverRows {
 public:
  StatementRows(std::unique_ptr<ConnectionChannel> channel, std::shared_ptr<KorvelinRows> rows)
      : channel_(std::move(channel)), rows_(std::move(rows)) {}
  // Runs while both members still exist, so closing can use the channel. An explicit Close may
  // have come before, which means the rows have to accept a second one.
  ~StatementRows() override { (void)rows_->Close(); }

  std::vector<std::string> Columns() const override { return rows_->Columns(); }
  std::vector<std::string> ColumnTypeNames() const override {
    std::vector<std::string> names;
    size_t n = rows_->Columns().size();
    for (size_t i = 0; i < n; ++i) names.push_back(rows_->ColumnTypeDatabaseTypeName(i));
    return names;
  }
  kv::Result<bool> Next(const kv::Context&, std::vector<kv::sql::Value>& row) override {
    // Resets every slot, since the values of the previous row were moved out below; the vector's
    // storage is reused.
    dest_.assign(rows_->ColumnCount(), HostValue{});
    kv::Error e = rows_->Next(dest_);
    // The end of the rows arrives as an error value, so it is sorted out before real failures are
    // returned.
    if (e.Is(ErrEndOfRows())) return false;
    if (!e.ok()) return e;
    row.clear();
    row.reserve(dest_.size());
    for (auto& v : dest_) row.push_back(sqlValue(std::move(v)));
    return true;
  }
  bool CanReadCsv() const override { return rows_->CanReadCsv(); }
  kv::Result<size_t> NextCsv(const kv::Context&, size_t max, kv::sql::CsvRows& rows) override {
    return rows_->NextCsv(max, rows);
  }
  kv::Result<bool> NextResultSet(const kv::Context&) override {
    if (!rows_->HasNextResultSet()) return false;
    kv::Error e = rows_->NextResultSet();
    if (e.Is(ErrEndOfRows())) return false;
    if (!e.ok()) return e;
    return true;
  }
  kv::Error Close() override { return rows_->Close(); }

 private:
  // Declared before rows_, so it is destroyed after this object's hold on them is released.
  std::unique_ptr<ConnectionChannel> channel_;  // the rows refer to it
  std::shared_ptr<KorvelinRows> rows_;  // a bulk export's control rows are shared with its manager
  std::vector<HostValue> dest_;
};

}  // namespace

void installStatementRunners() {
  static std::once_flag once;
  std::call_once(once, [] {
    setStatementRunners(
        [](KorvelinConnection& conn, const kv::Context*, std::string_view sql,
           const kv::sql::Args& args) -> kv::Result<kv::sql::ExecResult> {
          ConnectionChannel channel(conn);
          auto r = KorvelinStatement(conn, channel, std::string(sql)).ExecContextNamed(boundArgs(args));
          if (!r.ok()) return r.error();
          return kv::sql::ExecResult{int64_t(*r), 0};
        },
        [](KorvelinConnection& conn, const kv::Context*, std::string_view sql,
           const kv::sql::Args& args) -> kv::Result<std::unique_ptr<kv::sql::DriverRows>> {
          // On the heap because the rows refer to it: moving the pointer into StatementRows leaves
          // the channel's address unchanged.
          auto channel = std::make_unique<ConnectionChannel>(conn);
          KorvelinStatement s(conn, *channel, std::string(sql));
          auto o = s.QueryContextNamed(boundArgs(args));
          if (!o.err.ok()) {
            (void)o.rows->Close();
            return o.err;
          }
          return std::unique_ptr<kv::sql::DriverRows>(
              std::make_unique<StatementRows>(std::move(channel), std::move(o.rows)));
        });
  });
}

}  // namespace korvelinsql
