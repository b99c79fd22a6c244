// The one-row description that the driver puts before each statement's own
// result (fake result sets on), and its JSON column lists as ColumnMetadata.
#include <cmath>

#include "services/dbaccess/korvelin_access.h"
#include "services/logging/logging.h"

namespace kv::dbaccess {

namespace {

constexpr const char* kFakeNames[9] = {"NativeSQL",     "RequestNumber",  "StatementNumber",
                                       "ActivityType",  "ActivityCount",  "WarningCode",
                                       "WarningMessage", "ColumnMetadata", "ParameterMetadata"};

template <typename U>
Error ScanUnsigned(const sql::Value& v, U& out) {
  if (auto* u = std::get_if<uint64_t>(&v)) {
    out = static_cast<U>(*u);
    return {};
  }
  int64_t i = 0;
  if (Error e = sql::Convert(v, i); !e.ok()) return e;
  out = static_cast<U>(i);
  return {};
}

Error ScanFakeRow(const std::vector<sql::Value>& row, FakeResultSetRow& f) {
  if (row.size() != 9)
    return Error::Format("sql: expected {} destination arguments in Scan, not {}", row.size(), 9);
  auto col = [&](size_t i, Error e) {
    return !e.ok() ? e.Wrapf("scan error on column index {}, name \"{}\"", i, kFakeNames[i]) : e;
  };
  auto text = [&](size_t i, std::string& out) -> Error {
    if (sql::IsNull(row[i])) {
      out.clear();
      return {};
    }
    return col(i, sql::Convert(row[i], out));
  };
  if (Error e = text(0, f.NativeSQL); !e.ok()) return e;
  if (Error e = col(1, ScanUnsigned(row[1], f.RequestNumber)); !e.ok()) return e;
  if (Error e = col(2, ScanUnsigned(row[2], f.StatementNumber)); !e.ok()) return e;
  if (Error e = col(3, ScanUnsigned(row[3], f.ActivityType)); !e.ok()) return e;
  if (Error e = col(4, ScanUnsigned(row[4], f.ActivityCount)); !e.ok()) return e;
  if (Error e = col(5, ScanUnsigned(row[5], f.WarningCode)); !e.ok()) return e;
  if (Error e = text(6, f.WarningMessage); !e.ok()) return e;
  if (Error e = text(7, f.ColumnMetadata); !e.ok()) return e;
  return text(8, f.ParameterMetadata);
}

int32_t Number(const nlohmann::json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_number()) return 0;
  double d = it->get<double>();
  if (!std::isfinite(d)) return 0;
  d = std::trunc(d);
  if (d > INT32_MAX) return INT32_MAX;
  if (d < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(d);
}

std::string Text(const nlohmann::json& entry, const char* key) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool IsFakeResultSet(const sql::Rows& rows) {
  auto cols = rows.Columns();
  if (cols.size() != 9) return false;
  for (size_t i = 0; i < 9; ++i)
    if (cols[i] != kFakeNames[i]) return false;
  return true;
}

bool IsFakeResultSetHeader(std::string_view line) {
  const std::string_view first = kFakeNames[0];
  if (line.size() <= first.size() || !line.starts_with(first)) return false;
  const char sep = line[first.size()];
  std::string joined(first);
  for (size_t i = 1; i < 9; ++i) (joined += sep) += kFakeNames[i];
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line == joined;
}

kv::Result<FakeResultSetRow> ProcessFakeResultSet(sql::Rows& rows) {
  std::optional<FakeResultSetRow> first;
  for (;;) {
    auto more = rows.Next();
    if (!more.ok()) return ProcessKorvelinError(more.error()).Wrap("Unable to scan result set row");
    if (!*more) break;
    FakeResultSetRow f;
    if (Error e = ScanFakeRow(rows.Row(), f); !e.ok())
      return ProcessKorvelinError(e).Wrap("Unable to scan result set row");
    if (!first) first = std::move(f);
  }
  if (!first) return ErrMissingResultSet();
  return std::move(*first);
}

std::vector<nlohmann::json> GetResultMetadata(std::string_view text) {
  if (text == "null") return {};
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_array()) return {};
  return std::vector<nlohmann::json>(j.begin(), j.end());
}

Lengths GetLengths(const nlohmann::json& entry) {
  int32_t code = Number(entry, "CookedDataType");
  Lengths l;
  switch (code) {
    case 400: case 404: case 408: case 412: case 688: case 692: case 696:
      l.Length = Number(entry, "ByteCount");
      l.LengthOK = true;
      break;
    case 416: case 420: case 424: case 428: case 448: case 452: case 456: case 464: case 468: case 472:
    case 852: case 856: case 860: case 880: case 884: case 888:
      l.Length = Number(entry, "MaxCharacterCount");
      l.LengthOK = true;
      break;
    case 484: case 604: case 760: case 764: case 768: case 772:
      l.Length = Number(entry, "Scale");
      l.LengthOK = true;
      l.Precision = Number(entry, "Precision");
      l.PrecisionOK = true;
      break;
    case 776: case 780: case 784: case 788: case 792: case 796: case 800: case 804: case 808: case 812:
    case 816: case 820: case 824:
      l.Length = Number(entry, "Scale");
      l.LengthOK = true;
      l.Precision = Number(entry, "IntervalDigits");
      l.PrecisionOK = true;
      break;
    case 832: case 836: case 840: case 844: case 848:
      l.Length = Number(entry, "Scale");
      l.LengthOK = true;
      break;
    case 440: case 480: case 496: case 500: case 504: case 508: case 600: case 748: case 752: case 756:
      break;
    default:
      log::Errorf("Unexpected cooked data type: {}\n", code);
  }
  return l;
}

kv::Result<std::vector<ColumnMetadata>> GetColumnMetadata(const std::vector<nlohmann::json>& entries) {
  std::vector<ColumnMetadata> out;
  out.reserve(entries.size());
  for (const auto& e : entries) {
    if (!e.is_object()) return Error("Bad metadata entry");
    ColumnMetadata m;
    m.Type = Text(e, "TypeName");
    m.Name = Text(e, "AsClauseName");
    if (m.Name.empty()) m.Name = Text(e, "Name");
    if (m.Name.empty()) m.Name = Text(e, "Title");
    auto n = e.find("Nullable");
    m.Nullable = n != e.end() && n->is_boolean() && n->get<bool>();
    Lengths l = GetLengths(e);
    m.Length = l.Length;
    m.LengthOK = l.LengthOK;
    m.Precision = l.Precision;
    m.PrecisionOK = l.PrecisionOK;
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace kv::dbaccess
