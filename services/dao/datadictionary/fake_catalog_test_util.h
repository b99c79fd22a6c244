// Test double: a structured connection that records every statement with
// its bound values and answers from a script, so tests see exactly what a
// catalog operation would send to the database.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "services/dbaccess/dbaccess.h"

namespace kv::dao::datadictionary::testing {

// The script's reply to one structured query. An error wins over the rest, and rows given without
// columns never reach the sink.
struct Answer {
  std::vector<std::string> columns;
  std::vector<std::vector<sql::Value>> rows;
  Error error;
};

struct Sent {
  std::string sql;
  sql::Args args;
};

class FakeCatalog : public dbaccess::StructuredSQLConnection {
 public:
  std::string dbType = "korvelin";
  std::string version = "17.20.03.11";
  // Answers a statement; the default answers no rows.
  std::function<Answer(const std::string& sql, const sql::Args& args)> answer;
  // Result columns of a prepared statement, by statement text.
  std::map<std::string, std::vector<dbaccess::ColumnMetadata>> described;
  // Mapped queries don't consult `answer`: they get this fixed result whatever the statement,
  // unless `mappedError` is set.
  dbaccess::MappedQueryResult mapped;
  Error mappedError;

  // Hands out a copy made under the lock, so a test can walk it while other threads go on
  // recording.
  std::vector<Sent> sent() {
    std::lock_guard l(mu_);
    return sent_;
  }
  void clear() {
    std::lock_guard l(mu_);
    sent_.clear();
  }

  void Free(const Context&) override {}
  std::string GetDatabaseType() override { return dbType; }
  std::string GetVersion() override { return version; }
  // Succeeds for any statement with a default-made count; `answer` is not asked.
  kv::Result<dbaccess::ActivityCountResult> ExecuteSQL(const Context&, std::string_view sql,
                                                       const sql::Args& args) override {
    record(sql, args);
    return dbaccess::ActivityCountResult{};
  }
  kv::Result<std::pair<std::vector<dbaccess::ColumnMetadata>, std::vector<dbaccess::ColumnMetadata>>> GetSQLMetadata(
      const Context&, std::string_view sql, const sql::Args& args) override {
    // Recorded before the lookup, so a statement that is refused still shows up in sent().
    record(sql, args);
    auto it = described.find(std::string(sql));
    if (it == described.end()) return Error("Unable to run SQL query: no such view");
    return std::pair{it->second, std::vector<dbaccess::ColumnMetadata>{}};
  }
  kv::Result<dbaccess::MappedQueryResult> RunMappedQuery(const Context&, std::string_view sql,
                                                         const sql::Args& args) override {
    record(sql, args);
    if (!mappedError.ok()) return mappedError;
    return mapped;
  }
  Error RunStructuredQuery(const Context&, std::string_view sql, dbaccess::RecordSink& kind,
                           const sql::Args& args) override {
    record(sql, args);
    // record() has released the lock by now, so the script may itself call sent() or clear().
    Answer a = answer ? answer(std::string(sql), args) : Answer{};
    if (!a.error.ok()) return a.error;
    if (a.columns.empty()) return {};
    // Bind comes before the first row and runs even when there are no rows, so the sink learns the
    // columns of an empty result.
    if (Error e = kind.Bind(a.columns); !e.ok()) return e.Wrap("Unable to scan result set row");
    for (const auto& r : a.rows)
      if (Error e = kind.Add(r); !e.ok()) return e.Wrap("Unable to scan result set row");
    return {};
  }

 private:
  // Makes its own string, as the text behind the view need not outlive the call.
  void record(std::string_view sql, const sql::Args& args) {
    std::lock_guard l(mu_);
    sent_.push_back({std::string(sql), args});
  }
  // Guards `sent_` alone: the public fields are read without it, so set them before other threads
  // run statements.
  std::mutex mu_;
  std::vector<Sent> sent_;
};

}  // namespace kv::dao::datadictionary::testing
