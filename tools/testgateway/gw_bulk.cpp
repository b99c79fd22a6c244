#include "tools/testgateway/gw_bulk.h"

#include <sqlite3.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace testgateway {
namespace {

constexpr uint16_t kSuccess = 8, kFailure = 9, kEndStatement = 11, kEndRequest = 12, kOptions = 85,
                   kStatementInfo = 169, kStatementInfoEnd = 170;

void be64(Buf& b, uint64_t v) {
  be32(b, uint32_t(v >> 32));
  be32(b, uint32_t(v));
}

void text(Buf& b, const std::string& s) {
  be16(b, uint16_t(s.size()));
  append(b, s);
}

std::string upperCase(std::string s) {
  for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

Buf success(uint16_t stmt, uint16_t activity) {
  Buf b;
  be16(b, stmt);
  be32(b, 0);
  be16(b, 0);
  be16(b, 0);
  be16(b, activity);
  be16(b, 0);
  return parcel(kSuccess, b);
}

Buf failed(uint16_t stmt, uint16_t code, const std::string& msg) {
  Buf b;
  be16(b, stmt);
  be16(b, 0);
  be16(b, code);
  be16(b, uint16_t(msg.size()));
  append(b, msg);
  return parcel(kFailure, b);
}

// A small reader of the INSERT's target: INSERT INTO [db.]table [(columns)].
struct Target {
  std::string database = "main", table;
  std::vector<std::string> columns;
};

class Scanner {
 public:
  explicit Scanner(const std::string& s) : s_(s) {}
  void space() {
    while (p_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[p_]))) ++p_;
  }
  bool keyword(const char* k) {
    space();
    size_t n = std::strlen(k);
    if (upperCase(s_.substr(p_, n)) != k) return false;
    p_ += n;
    return true;
  }
  bool punct(char c) {
    space();
    if (p_ < s_.size() && s_[p_] == c) return ++p_, true;
    return false;
  }
  bool name(std::string& out) {
    space();
    out.clear();
    if (p_ < s_.size() && s_[p_] == '"') {
      for (++p_; p_ < s_.size(); ++p_) {
        if (s_[p_] == '"') {
          if (p_ + 1 < s_.size() && s_[p_ + 1] == '"') {
            out += '"', ++p_;
            continue;
          }
          ++p_;
          return true;
        }
        out += s_[p_];
      }
      return false;
    }
    while (p_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[p_])) || s_[p_] == '_' || s_[p_] == '$'))
      out += s_[p_++];
    return !out.empty();
  }

 private:
  const std::string& s_;
  size_t p_ = 0;
};

bool parseTarget(const std::string& sql, Target& t) {
  Scanner sc(sql);
  if (!sc.keyword("INSERT") || !sc.keyword("INTO") || !sc.name(t.table)) return false;
  if (sc.punct('.')) {
    t.database = t.table;
    if (!sc.name(t.table)) return false;
  }
  if (sc.punct('(')) {
    std::string c;
    do {
      if (!sc.name(c)) return false;
      t.columns.push_back(c);
    } while (sc.punct(','));
    if (!sc.punct(')')) return false;
  }
  return true;
}

struct ParamType {
  uint16_t code = 448;
  uint64_t byteCount = 0;
  uint16_t precision = 0, scale = 0;
};

int digits(const std::string& d, size_t which, int dflt) {
  size_t pos = d.find('(');
  if (pos == std::string::npos) return dflt;
  ++pos;
  for (size_t k = 0; k < which; ++k) {
    pos = d.find(',', pos);
    if (pos == std::string::npos) return dflt;
    ++pos;
  }
  return std::atoi(d.c_str() + pos);
}

uint64_t decimalWidth(int p) { return p <= 2 ? 1 : p <= 4 ? 2 : p <= 9 ? 4 : p <= 18 ? 8 : 16; }

// The declared SQLite type read as the database's type of the column.
ParamType paramType(const std::string& declared) {
  std::string d = upperCase(declared);
  auto has = [&](const char* w) { return d.find(w) != std::string::npos; };
  auto starts = [&](const char* w) { return d.rfind(w, 0) == 0; };
  ParamType t;
  if (has("BIGINT")) t = {600, 8, 19, 0};
  else if (has("SMALLINT")) t = {500, 2, 5, 0};
  else if (has("BYTEINT")) t = {756, 1, 3, 0};
  else if (has("INT")) t = {496, 4, 10, 0};
  else if (has("FLOAT") || has("REAL") || has("DOUBLE")) t = {480, 8, 15, 0};
  else if (has("DECIMAL") || has("NUMERIC")) {
    int p = digits(d, 0, 18);
    t = {484, decimalWidth(p), uint16_t(p), uint16_t(digits(d, 1, 0))};
  } else if (starts("NUMBER")) t = {604, 18, uint16_t(digits(d, 0, 40)), uint16_t(digits(d, 1, 0))};
  else if (has("TIMESTAMP")) {
    int s = digits(d, 0, 6);
    t = {764, uint64_t(s > 0 ? 20 + s : 19), 0, uint16_t(s)};
  } else if (starts("TIME")) {
    int s = digits(d, 0, 6);
    t = {760, uint64_t(s > 0 ? 9 + s : 8), 0, uint16_t(s)};
  } else if (has("DATE")) t = {752, 4, 0, 0};
  else if (has("CLOB")) t = {416, 2097088000, 0, 0};
  else if (has("BLOB")) t = {400, 2097088000, 0, 0};
  else if (starts("VARBYTE")) t = {688, uint64_t(digits(d, 0, 1)), 0, 0};
  else if (starts("BYTE")) t = {692, uint64_t(digits(d, 0, 1)), 0, 0};
  else if (starts("CHAR") || starts("CHARACTER")) t = {452, uint64_t(digits(d, 0, 1)), 0, 0};
  else t = {448, uint64_t(digits(d, 0, 64000)), 0, 0};
  return t;
}

// One full-content parameter item (layout 1, content 1).
Buf parameterItem(const Target& t, const std::string& column, uint16_t position, const ParamType& p) {
  Buf d;
  text(d, t.database);
  text(d, t.table);
  text(d, column);
  be16(d, position);
  for (int i = 0; i < 4; ++i) text(d, "");  // AS name, title, format, default
  for (char f : {'N', 'Y', 'Y', 'Y', 'Y', 'Y'}) d.push_back(uint8_t(f));
  be16(d, uint16_t(p.code | 1));
  be16(d, 0);      // UDT kind
  text(d, "");     // UDT name
  text(d, "");     // misc info
  be64(d, p.byteCount);
  be16(d, p.precision);
  be16(d, 0);      // interval digits
  be16(d, p.scale);
  d.push_back(p.code == 448 || p.code == 452 ? 2 : 0);  // character set
  be64(d, p.code == 448 || p.code == 452 ? p.byteCount : 0);
  for (char f : {'N', 'Y', 'N', 'N', 'N', 'Y'}) d.push_back(uint8_t(f));
  d.push_back(uint8_t('I'));  // direction
  Buf item;
  be16(item, 1);
  be16(item, 1);
  be16(item, uint16_t(d.size()));
  append(item, d);
  return item;
}

}  // namespace

bool isPrepareRequest(const ParsedMessage& request, const std::string& text) {
  bool prepare = false;
  for (const auto& p : request.parcels)
    if (p.flavor == kOptions && p.body.size() > 1 && p.body[1] == 'S') prepare = true;
  if (!prepare) return false;
  Scanner sc(text);
  return sc.keyword("INSERT");
}

Buf answerPrepare(sqlite3* db, const std::string& textOfRequest) {
  Buf out;
  const char* sql = textOfRequest.c_str();
  const char* end = sql + textOfRequest.size();
  uint16_t stmtNo = 0;
  while (sql < end) {
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, sql, int(end - sql), &st, &tail) != SQLITE_OK) {
      append(out, failed(uint16_t(stmtNo + 1), 3706, std::string("Syntax error: ") + sqlite3_errmsg(db)));
      return out;
    }
    std::string one(sql, size_t(tail - sql));
    sql = tail;
    if (!st) continue;
    ++stmtNo;
    int params = sqlite3_bind_parameter_count(st);
    bool query = sqlite3_column_count(st) > 0;
    sqlite3_finalize(st);
    Target target;
    bool insert = parseTarget(one, target);
    append(out, success(stmtNo, insert ? 2 : query ? 1 : 0));
    if (insert && params > 0) {
      std::vector<std::pair<std::string, std::string>> columns;  // name, declared type
      sqlite3_stmt* info = nullptr;
      sqlite3_prepare_v2(db, "SELECT name, type FROM pragma_table_info(?1, ?2) ORDER BY cid", -1, &info, nullptr);
      sqlite3_bind_text(info, 1, target.table.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(info, 2, target.database.c_str(), -1, SQLITE_TRANSIENT);
      while (sqlite3_step(info) == SQLITE_ROW) {
        auto col = [&](int i) {
          const unsigned char* v = sqlite3_column_text(info, i);
          return std::string(v ? reinterpret_cast<const char*>(v) : "");
        };
        columns.emplace_back(col(0), col(1));
      }
      sqlite3_finalize(info);
      std::vector<std::pair<std::string, std::string>> targets;
      if (target.columns.empty()) {
        targets = columns;
      } else {
        for (const auto& name : target.columns)
          for (const auto& c : columns)
            if (upperCase(c.first) == upperCase(name)) targets.push_back(c);
      }
      Buf items;
      for (int i = 0; i < params && size_t(i) < targets.size(); ++i)
        append(items, parameterItem(target, targets[size_t(i)].first, uint16_t(i + 1),
                                    paramType(targets[size_t(i)].second)));
      append(out, parcel(kStatementInfo, items));
      append(out, parcel(kStatementInfoEnd, {}));
    }
    append(out, parcel(kEndStatement, {}));
  }
  if (stmtNo == 0) append(out, success(1, 0));
  append(out, parcel(kEndRequest, {}));
  return out;
}

}  // namespace testgateway
