// Record scanning over Rows: rows into records by column name, into maps and
// into positional lists. A record type describes itself with a field table
// (column name -> member), which stands in for column tags. Every result
// column must have a field (a column named twice fills the same field).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/sql/sql.h"

namespace kv::sql {

// Conversions from a column value, in the loose way SQL values convert:
// numbers to text as decimal digits, decimal text to numbers. NULL converts
// only into Value and std::optional members.
Error Convert(const Value& v, std::string& out);
Error Convert(const Value& v, int64_t& out);
Error Convert(const Value& v, int32_t& out);
Error Convert(const Value& v, double& out);
Error Convert(const Value& v, bool& out);
Error Convert(const Value& v, Bytes& out);
inline Error Convert(const Value& v, Value& out) {
  out = v;
  return {};
}
template <typename M>
Error Convert(const Value& v, std::optional<M>& out) {
  if (IsNull(v)) {
    out.reset();
    return {};
  }
  M m{};
  if (auto e = Convert(v, m); !e.ok()) return e;
  out = std::move(m);
  return {};
}

// A value's natural text form ("<nil>" for NULL); for logs and maps.
std::string ValueText(const Value& v);

template <typename T>
struct Field {
  std::string column;
  std::function<Error(T&, const Value&)> set;
};
template <typename T>
using RecordType = std::vector<Field<T>>;

// A field filled from the column `column` into `member`.
template <typename T, typename M>
Field<T> Col(std::string column, M T::*member) {
  return Field<T>{std::move(column), [member](T& rec, const Value& v) { return Convert(v, rec.*member); }};
}

// Maps column positions onto fields; fails for a column without a field.
template <typename T>
kv::Result<std::vector<const Field<T>*>> BindColumns(const std::vector<std::string>& cols, const RecordType<T>& type) {
  std::vector<const Field<T>*> out;
  out.reserve(cols.size());
  for (const auto& c : cols) {
    const Field<T>* f = nullptr;
    for (const auto& cand : type)
      if (cand.column == c) {
        f = &cand;
        break;
      }
    if (!f) return Error::Format("missing destination name {}", c);
    out.push_back(f);
  }
  return out;
}

// Fills one record from the current row.
template <typename T>
Error ScanRecord(const std::vector<Value>& row, const std::vector<const Field<T>*>& fields, T& rec) {
  for (size_t i = 0; i < row.size() && i < fields.size(); ++i)
    if (auto e = fields[i]->set(rec, row[i]); !e.ok())
      return e.Wrapf("scan error on column index {}, name \"{}\"", i, fields[i]->column);
  return {};
}

// Every remaining row of the current result set as a record. The rows stay
// open (the caller closes them).
template <typename T>
kv::Result<std::vector<T>> ScanRecords(Rows& rows, const RecordType<T>& type) {
  auto fields = BindColumns(rows.Columns(), type);
  if (!fields.ok()) return fields.error();
  std::vector<T> out;
  for (;;) {
    auto more = rows.Next();
    if (!more.ok()) return more.error();
    if (!*more) break;
    T rec{};
    if (auto e = ScanRecord(rows.Row(), *fields, rec); !e.ok()) return e;
    out.push_back(std::move(rec));
  }
  return out;
}

using RowMap = std::map<std::string, Value>;
kv::Result<std::vector<RowMap>> ScanMaps(Rows& rows);
kv::Result<std::vector<std::vector<Value>>> ScanLists(Rows& rows);

}  // namespace kv::sql
