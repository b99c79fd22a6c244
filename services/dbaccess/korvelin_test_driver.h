// A scripted stand-in for the Korvelin driver, registered under its own
// name: sessions answer requests from a script with driver-shaped result
// sets (a fake row before each statement's own result set, typed values as
// column values), so the access layer is tested without a log-on.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvelinsql/statements/sql_value.h"
#include "platform/sql/sql.h"

namespace kv::dbaccess::testing {

// Registration and opening have to use the same name, so both should take it from here.
inline constexpr const char* kScriptedDriver = "korvelin-scripted";

// With gen set, `rows` is ignored and the set has `generated` rows; without gen, `generated` is
// ignored. A default ScriptSet has no columns and no rows and serves as the empty set after a
// count.
struct ScriptSet {
  std::vector<std::string> cols;
  std::vector<std::string> types{};
  std::vector<std::vector<sql::Value>> rows{};
  // Rows made on demand instead of `rows`: `generated` rows, row i by gen(i).
  size_t generated = 0;
  std::function<std::vector<sql::Value>(size_t)> gen{};
  size_t RowCount() const { return gen ? generated : rows.size(); }
};
using Sets = std::vector<ScriptSet>;

// The callbacks are set and copied under mu but called after it is released, so a callback may
// itself use Requests() without a deadlock.
struct Script {
  std::mutex mu;
  std::function<kv::Result<Sets>(const std::string& sql, const sql::Args&)> onQuery;
  std::function<kv::Result<sql::ExecResult>(const std::string& sql, const sql::Args&)> onExec;
  std::function<Error(const std::string& dsn)> onPing;
  std::vector<std::string> dsns;      // every session opened
  std::vector<std::string> requests;  // every query and exec text, in order
  int rowsClosedEarly = 0;            // rows closed before their last set ended

  // The script is shared by the whole process, so callbacks and records left by one test stay
  // visible to the next until this is called.
  void Reset() {
    std::lock_guard l(mu);
    onQuery = nullptr;
    onExec = nullptr;
    onPing = nullptr;
    dsns.clear();
    requests.clear();
    rowsClosedEarly = 0;
  }
  std::vector<std::string> Requests() {
    std::lock_guard l(mu);
    return requests;
  }
};

// One instance for the whole program, even though the function is defined in a header, and built
// on first use.
inline Script& TheScript() {
  static Script s;
  return s;
}

// A cursor over sets_: set_ is the current set and row_ the next row in it. set_ equal to
// sets_.size() means finished or closed; Cur() is then null and each reader returns nothing.
class ScriptedRows : public sql::DriverRows {
 public:
  explicit ScriptedRows(Sets sets) : sets_(std::move(sets)) {}
  std::vector<std::string> Columns() const override { return Cur() ? Cur()->cols : std::vector<std::string>{}; }
  std::vector<std::string> ColumnTypeNames() const override {
    if (!Cur()) return {};
    auto t = Cur()->types;
    // Makes the list as long as the columns: a set with one column and no types reports a single
    // empty type name.
    t.resize(Cur()->cols.size());
    return t;
  }
  kv::Result<bool> Next(const Context&, std::vector<sql::Value>& row) override {
    const ScriptSet* s = Cur();
    if (!s || row_ >= s->RowCount()) return false;
    row = s->gen ? s->gen(row_) : s->rows[row_];
    ++row_;
    return true;
  }
  kv::Result<bool> NextResultSet(const Context&) override {
    if (set_ + 1 >= sets_.size()) {
      // Moving past the last set marks the rows as finished, so a later Close isn't counted as
      // early.
      set_ = sets_.size();
      return false;
    }
    ++set_;
    row_ = 0;
    return true;
  }
  Error Close() override {
    // A close counts as early unless the last set has been read to its end. For RowsStatement(2),
    // closing on the second set after both rows isn't counted, but closing on the fake row's set
    // is. A second Close finds the cursor at the end and adds nothing.
    if (set_ < sets_.size() && !(set_ + 1 == sets_.size() && row_ >= sets_[set_].RowCount())) {
      std::lock_guard l(TheScript().mu);
      ++TheScript().rowsClosedEarly;
    }
    set_ = sets_.size();
    return {};
  }

 private:
  const ScriptSet* Cur() const { return set_ < sets_.size() ? &sets_[set_] : nullptr; }
  Sets sets_;
  size_t set_ = 0;
  size_t row_ = 0;
};

class ScriptedConn : public sql::DriverConn {
 public:
  explicit ScriptedConn(std::string dsn) : dsn_(std::move(dsn)) {}
  kv::Result<std::unique_ptr<sql::DriverRows>> Query(const Context&, std::string_view sql,
                                                     const sql::Args& args) override {
    auto& s = TheScript();
    decltype(s.onQuery) fn;
    {
      std::lock_guard l(s.mu);
      s.requests.emplace_back(sql);
      fn = s.onQuery;
    }
    // A query without a script is an error, while Exec without one succeeds with an empty result,
    // so tests that don't care about executions need no onExec.
    if (!fn) return Error("[Korvelin SQL Driver] no script for the query");
    auto sets = fn(std::string(sql), args);
    if (!sets.ok()) return sets.error();
    return std::unique_ptr<sql::DriverRows>(std::make_unique<ScriptedRows>(std::move(sets).value()));
  }
  kv::Result<sql::ExecResult> Exec(const Context&, std::string_view sql, const sql::Args& args) override {
    auto& s = TheScript();
    decltype(s.onExec) fn;
    {
      std::lock_guard l(s.mu);
      s.requests.emplace_back(sql);
      fn = s.onExec;
    }
    if (!fn) return sql::ExecResult{};
    return fn(std::string(sql), args);
  }
  // Not recorded in requests. The callback gets the dsn of the session, so a script can fail the
  // ping for one dsn and pass it for another.
  Error Ping(const Context&) override {
    auto& s = TheScript();
    decltype(s.onPing) fn;
    {
      std::lock_guard l(s.mu);
      fn = s.onPing;
    }
    return fn ? fn(dsn_) : Error();
  }
  Error Close() override { return {}; }

 private:
  std::string dsn_;
};

// Opening always succeeds and only records the dsn; a test that needs a failing session has to use
// onPing.
class ScriptedDriver : public sql::Driver {
 public:
  kv::Result<std::unique_ptr<sql::DriverConn>> Open(const std::string& dsn) override {
    {
      std::lock_guard l(TheScript().mu);
      TheScript().dsns.push_back(dsn);
    }
    return std::unique_ptr<sql::DriverConn>(std::make_unique<ScriptedConn>(dsn));
  }
};

// May be called repeatedly; the name is registered only the first time.
inline void RegisterScriptedDriver() {
  if (!sql::IsRegistered(kScriptedDriver)) (void)sql::Register(kScriptedDriver, std::make_shared<ScriptedDriver>());
}

// ---- driver-shaped results ------------------------------------------------

// One column description as the driver writes it.
inline nlohmann::json ColumnJson(const std::string& name, const std::string& typeName, int code,
                                 nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json c = {{"TypeName", typeName}, {"AsClauseName", ""}, {"Name", name},        {"Title", name},
                      {"Nullable", true},     {"CookedDataType", code}, {"ByteCount", 0}, {"MaxCharacterCount", 0},
                      {"Scale", 0},           {"Precision", 0},      {"IntervalDigits", 0}};
  // Keys in extra replace the defaults, so {"MaxCharacterCount", 30} changes that one entry and
  // leaves the others at 0.
  c.update(extra);
  return c;
}

// The metadata defaults are the JSON text null, which describes a statement that returns no
// columns.
struct FakeInfo {
  uint64_t activityCount = 0;
  std::string columns = "null";
  std::string params = "null";
  uint16_t statement = 1;
  uint32_t request = 1;
  uint16_t warningCode = 0;
  std::string warningMessage{};
};

inline ScriptSet FakeSet(const FakeInfo& f) {
  ScriptSet s;
  s.cols = {"NativeSQL",   "RequestNumber",  "StatementNumber", "ActivityType",     "ActivityCount",
            "WarningCode", "WarningMessage", "ColumnMetadata",  "ParameterMetadata"};
  s.types = {"VARCHAR", "INTEGER", "SMALLINT", "SMALLINT", "BIGINT", "SMALLINT", "VARCHAR", "VARCHAR", "VARCHAR"};
  // The nine values follow the order of cols and types above; a column added to one has to be
  // added at the same place in the others.
  s.rows = {{std::string("sql"), int64_t(f.request), int64_t(f.statement), int64_t(1), int64_t(f.activityCount),
             int64_t(f.warningCode), f.warningMessage, f.columns, f.params}};
  return s;
}

// A typed INTEGER value as the ad-hoc pool delivers it.
inline sql::Value IntValue(int32_t v) {
  // Stores the four bytes with the highest first: 1000 is 0x000003E8 and gives 00 00 03 E8. The
  // cast to unsigned makes the shifts well defined for negative values, so -1 gives four FF bytes.
  uint32_t u = static_cast<uint32_t>(v);
  korvelinsql::Bytes b = {uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)};
  return korvelinsql::toSqlValue(korvelinsql::KorvelinValue::Owned(496, 0, std::move(b)));
}
inline sql::Value TextValue(const std::string& s) {
  return korvelinsql::toSqlValue(korvelinsql::KorvelinValue::Owned(448, 0, korvelinsql::Bytes(s.begin(), s.end())));
}

// A statement that returns `rows` rows of (INTEGER id, VARCHAR name).
inline Sets RowsStatement(size_t rows, uint16_t statement = 1) {
  nlohmann::json cols = nlohmann::json::array(
      {ColumnJson("id", "INTEGER", 496), ColumnJson("name", "VARCHAR", 448, {{"MaxCharacterCount", 30}})});
  ScriptSet own;
  own.cols = {"id", "name"};
  own.types = {"INTEGER", "VARCHAR"};
  own.generated = rows;
  own.gen = [](size_t i) { return std::vector<sql::Value>{IntValue(int32_t(i)), TextValue("n" + std::to_string(i))}; };
  return {FakeSet({.activityCount = rows, .columns = cols.dump(), .statement = statement}), own};
}

// A statement without a result set (an empty one follows its fake row).
inline Sets CountStatement(uint64_t count, uint16_t statement = 1) {
  return {FakeSet({.activityCount = count, .statement = statement}), ScriptSet{}};
}

// Joins statements into one request in the given order. Statement numbers are not adjusted, so the
// caller passes them, as in CountStatement(7, 1) followed by RowsStatement(3, 2).
inline Sets Concat(std::initializer_list<Sets> parts) {
  Sets out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace kv::dbaccess::testing
