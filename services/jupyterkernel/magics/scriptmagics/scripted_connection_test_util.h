// A recording ad-hoc connection for the magics' tests: each RunSQL records
// the statement and chunk size and answers the next scripted reply as a
// result stream; and a connection source that hands it out and records
// what was freed.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "services/jupyterkernel/magics/scriptmagics/script_magics.h"

namespace kv::jupyterkernel::magics::script::testing {

namespace db = kv::dbaccess;

// Reports itself as text that is not null, and its number getters return a false flag, so tested
// code has to read it through StringValue or ByteValue.
class TextValue : public db::DataValue {
 public:
  explicit TextValue(std::string s) : s_(std::move(s)) {}
  sql::Bytes ByteValue() const override { return sql::Bytes(s_.begin(), s_.end()); }
  db::DataType GetDataType() const override { return 0; }
  std::pair<double, bool> FloatValue() const override { return {0, false}; }
  std::pair<int64_t, bool> IntegerValue() const override { return {0, false}; }
  bool IsNull() const override { return false; }
  uint8_t Scale() const override { return 0; }
  std::string StringValue() const override { return s_; }

 private:
  std::string s_;
};

// One step of a result stream. The kind decides which fields Build reads: columns, count and
// countKnown for kBegin, rows and last for kChunk, count for kActivity, and error for kReadError.
struct Item {
  enum Kind { kBegin, kChunk, kActivity, kReadError } kind = kBegin;
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  bool last = true;
  uint64_t count = 0;
  bool countKnown = false;
  std::string error;
};

// By default the row count is marked as unknown, whatever the number says.
inline Item Begin(std::vector<std::string> columns = {"c1"}, uint64_t rows = 0, bool known = false) {
  Item i;
  i.kind = Item::kBegin;
  i.columns = std::move(columns);
  i.count = rows;
  i.countKnown = known;
  return i;
}
// Pass false for last when another chunk of the same result set follows.
inline Item Chunk(std::vector<std::vector<std::string>> rows, bool last = true) {
  Item i;
  i.kind = Item::kChunk;
  i.rows = std::move(rows);
  i.last = last;
  return i;
}
inline Item Activity(uint64_t n) {
  Item i;
  i.kind = Item::kActivity;
  i.count = n;
  return i;
}
// Fails when the stream reaches this item, after the earlier items were delivered. As the first
// item it makes RunSQL itself fail, because Build starts there.
inline Item ReadError(std::string text) {
  Item i;
  i.kind = Item::kReadError;
  i.error = std::move(text);
  return i;
}
// One column's values as one result set in one chunk.
inline std::vector<Item> Lines(const std::vector<std::string>& lines) {
  // Each line becomes a row of one value: {"a", "b"} gives a known row count of 2 and one chunk
  // with two rows. No lines give a count of 0 and an empty last chunk.
  std::vector<std::vector<std::string>> rows;
  for (const auto& l : lines) rows.push_back({l});
  return {Begin({"c1"}, rows.size(), true), Chunk(rows)};
}

struct Reply {
  std::string runError;  // RunSQL fails with it when not empty
  std::vector<Item> items;
};

class ScriptedConn : public db::AdHocSQLConnection {
 public:
  std::deque<Reply> replies;  // one per RunSQL; none left: an empty result
  // Statement and chunk size in the order of the calls, including calls that were answered with an
  // error.
  std::vector<std::pair<std::string, int>> runs;
  // Called with each statement before it is answered.
  std::function<void(const std::string&)> onRun;

  std::vector<std::string> Statements() const {
    std::vector<std::string> out;
    for (const auto& r : runs) out.push_back(r.first);
    return out;
  }

  kv::Result<db::ResultPtr> RunSQL(const Context&, int chunkSize, std::string_view sql, const sql::Args&) override {
    // Recorded before anything can fail. The callback then runs before a reply is taken, so it can
    // still change the queue for this very statement.
    runs.emplace_back(std::string(sql), chunkSize);
    if (onRun) onRun(std::string(sql));
    Reply reply;
    if (!replies.empty()) {
      reply = std::move(replies.front());
      replies.pop_front();
    }
    // An error text wins over the items, which are then dropped.
    if (!reply.runError.empty()) return Error(reply.runError);
    return Build(reply.items, 0);
  }

  // Does nothing. Tests see a release through FakeConnections::freed, which goes by id.
  void Free(const Context&) override {}
  Error CloseRows(const Context&) override { return {}; }
  Error CommitTransaction(const Context&) override { return {}; }
  kv::Result<std::string> GetLoadErrors(const Context&, std::string_view, bool) override { return std::string(); }
  Error GetLoadWarnings(const Context&, std::string_view, bool) override { return {}; }
  Error RollbackTransaction(const Context&) override { return {}; }
  kv::Result<sql::ExecResult> RunBatch(const Context&, std::string_view, std::shared_ptr<const korvelinsql::TypedRows>,
                                       std::string_view) override {
    return Error("not scripted");
  }
  Error SetAutoCommitOff(const Context&) override { return {}; }
  Error SetAutoCommitOn(const Context&) override { return {}; }

 private:
  // Builds the result for item i and leaves the rest to be built when the caller asks for it.
  // Begin and Chunk thus read as a result set, its chunk, and then NoMoreResults.
  static kv::Result<db::ResultPtr> Build(const std::vector<Item>& items, size_t i) {
    // Also the answer for an empty item list, so a statement with nothing scripted succeeds with
    // no results.
    if (i >= items.size()) return db::ResultPtr(std::make_shared<db::NoMoreResults>());
    const Item& it = items[i];
    std::shared_ptr<db::BaseResult> r;
    switch (it.kind) {
      case Item::kReadError:
        return Error(it.error);
      case Item::kBegin: {
        auto b = std::make_shared<db::BeginResultSetResult>();
        for (const auto& c : it.columns) b->Columns.push_back(db::ColumnMetadata{c, "VARCHAR"});
        b->RowCount = it.count;
        b->RowCountKnown = it.countKnown;
        r = b;
        break;
      }
      case Item::kChunk: {
        auto c = std::make_shared<db::ResultSetChunkResult>();
        for (const auto& row : it.rows) {
          std::vector<std::shared_ptr<db::DataValue>> values;
          for (const auto& v : row) values.push_back(std::make_shared<TextValue>(v));
          c->ColumnValues.push_back(std::move(values));
        }
        c->IsLastChunk = it.last;
        r = c;
        break;
      }
      case Item::kActivity: {
        auto a = std::make_shared<db::ActivityCountResult>();
        a->Count = it.count;
        r = a;
        break;
      }
    }
    // The items are captured by value because the Reply they came from is a local of RunSQL and is
    // gone by the time the next result is read.
    r->GetNextResultFn = [items, i](const Context&) { return Build(items, i + 1); };
    return db::ResultPtr(r);
  }
};

class FakeConnections : public ReservedConnections {
 public:
  // One connection stands behind every id, so queued replies and recorded runs carry over from one
  // reservation to the next.
  std::shared_ptr<ScriptedConn> conn = std::make_shared<ScriptedConn>();
  std::string reserveError;
  int reserved = 0;
  std::vector<std::string> freed;

  kv::Result<std::string> Reserve(const Context&) override {
    if (!reserveError.empty()) return Error(reserveError);
    // A failed reservation does not count. The first id is conn-1.
    return "conn-" + std::to_string(++reserved);
  }
  kv::Result<std::shared_ptr<db::AdHocSQLConnection>> Lookup(const Context&, const std::string&) override {
    return std::shared_ptr<db::AdHocSQLConnection>(conn);
  }
  Error Free(const Context&, const std::string& id) override {
    // Ids are kept in order and with repeats, so a connection freed twice shows up twice.
    freed.push_back(id);
    return {};
  }
};

}  // namespace kv::jupyterkernel::magics::script::testing
