#include "tools/testgateway/gw_dialect.h"

#include <sqlite3.h>

#include <cctype>
#include <cstdint>

namespace testgateway {

namespace {

// Matches `word` case-insensitively at `i`, not inside a longer name.
bool wordAt(const std::string& s, size_t i, const char* word) {
  size_t n = 0;
  for (; word[n]; ++n)
    if (i + n >= s.size() || std::toupper(static_cast<unsigned char>(s[i + n])) != word[n]) return false;
  auto nameChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  if (i > 0 && nameChar(s[i - 1])) return false;
  return i + n >= s.size() || !nameChar(s[i + n]);
}

size_t skipBlanks(const std::string& s, size_t i) {
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

// The end of the quoted run that opens at `i`, doubled quotes included: just
// past its closing quote, or the text's end when it is not closed.
size_t quotedEnd(const std::string& s, size_t i) {
  const char q = s[i];
  for (size_t j = i + 1; j < s.size(); ++j) {
    if (s[j] != q) continue;
    if (j + 1 < s.size() && s[j + 1] == q) {
      ++j;
      continue;
    }
    return j + 1;
  }
  return s.size();
}

// Just past the comment that opens at `i`, as the database reads it: a "--"
// comment ends at the end of its line, which a carriage return ends as well
// as a line feed (the driver writes every line break as a CR), and a "/*"
// comment at the first "*/". The line break itself is not part of the
// comment. `i` itself when no comment opens there.
size_t commentEnd(const std::string& s, size_t i) {
  if (s.compare(i, 2, "--") == 0) {
    size_t stop = s.find_first_of("\r\n", i + 2);
    return stop == std::string::npos ? s.size() : stop;
  }
  if (s.compare(i, 2, "/*") == 0) {
    size_t stop = s.find("*/", i + 2);
    return stop == std::string::npos ? s.size() : stop + 2;
  }
  return i;
}

// Copies the comment that opens at `i` (ending at `end`) for SQLite, whose
// "--" comment runs to a line feed only: the CR that ends one becomes a line
// feed, so the statement after it is read.
size_t copyComment(const std::string& s, size_t i, size_t end, std::string& out) {
  out.append(s, i, end - i);
  if (s[i] == '-' && end < s.size() && s[end] == '\r') {
    out += '\n';
    return end + 1;
  }
  return end;
}

// Just past the parentheses that open at `i` (nested ones included).
size_t parensEnd(const std::string& s, size_t i) {
  int depth = 0;
  for (size_t j = i; j < s.size(); ++j) {
    if (s[j] == '(') ++depth;
    if (s[j] == ')' && --depth == 0) return j + 1;
  }
  return s.size();
}

// Just past an optional "(n[,m])" after blanks at `i`; `i` itself when none.
size_t optionalParens(const std::string& s, size_t i) {
  size_t p = skipBlanks(s, i);
  return p < s.size() && s[p] == '(' ? parensEnd(s, p) : i;
}

// The end of a column type at `i` that SQLite cannot parse as a type name
// (a PERIOD, an INTERVAL, a time with a time zone); 0 when there is none.
size_t unparsableTypeEnd(const std::string& s, size_t i) {
  if (wordAt(s, i, "PERIOD")) {
    size_t p = skipBlanks(s, i + 6);
    return p < s.size() && s[p] == '(' ? parensEnd(s, p) : 0;
  }
  if (wordAt(s, i, "INTERVAL")) {
    static const char* const kFields[] = {"YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND", "TO"};
    size_t end = i + 8;
    for (bool more = true; more;) {
      more = false;
      size_t p = skipBlanks(s, end);
      for (const char* f : kFields) {
        if (!wordAt(s, p, f)) continue;
        end = optionalParens(s, p + std::char_traits<char>::length(f));
        more = true;
        break;
      }
    }
    return end > i + 8 ? end : 0;
  }
  for (const char* w : {"TIMESTAMP", "TIME"}) {
    if (!wordAt(s, i, w)) continue;
    size_t p = skipBlanks(s, optionalParens(s, i + std::char_traits<char>::length(w)));
    if (!wordAt(s, p, "WITH")) return 0;
    size_t q = skipBlanks(s, p + 4);
    if (!wordAt(s, q, "TIME")) return 0;
    size_t r = skipBlanks(s, q + 4);
    return wordAt(s, r, "ZONE") ? r + 4 : 0;
  }
  return 0;
}

bool createsTable(const std::string& s) {
  size_t p = skipBlanks(s, 0);
  if (!wordAt(s, p, "CREATE")) return false;
  for (size_t q = p + 6; q < s.size() && s[q] != '('; ++q)
    if (wordAt(s, q, "TABLE")) return true;
  return false;
}

}  // namespace

std::string toSqliteDialect(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  const bool ddl = createsTable(s);
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (size_t end = commentEnd(s, i); end != i) {
      i = copyComment(s, i, end, out);
      continue;
    }
    if (ddl) {
      // A type SQLite cannot parse becomes a quoted type name, which SQLite
      // keeps as the column's declared type.
      if (size_t end = unparsableTypeEnd(s, i)) {
        out += '"' + s.substr(i, end - i) + '"';
        i = end;
        continue;
      }
    }
    if (c == '\'' || c == '"') {
      size_t stop = quotedEnd(s, i);
      out.append(s, i, stop - i);
      i = stop;
      continue;
    }
    if (wordAt(s, i, "TRIM")) {
      size_t p = skipBlanks(s, i + 4);
      if (p < s.size() && s[p] == '(') {
        size_t q = skipBlanks(s, p + 1);
        if (wordAt(s, q, "TRAILING")) {
          size_t r = skipBlanks(s, q + 8);
          if (wordAt(s, r, "FROM")) {
            out += "RTRIM(";
            i = r + 4;
            continue;
          }
        }
      }
    }
    if (wordAt(s, i, "SAMPLE")) {
      size_t p = skipBlanks(s, i + 6), q = p;
      while (q < s.size() && std::isdigit(static_cast<unsigned char>(s[q]))) ++q;
      if (q > p && (q == s.size() || !std::isalnum(static_cast<unsigned char>(s[q])))) {
        out += "LIMIT " + s.substr(p, q - p);
        i = q;
        continue;
      }
    }
    if (wordAt(s, i, "IN")) {
      size_t p = skipBlanks(s, i + 2);
      if (p < s.size() && s[p] == '?') {
        out += "IN (?)";
        i = p + 1;
        continue;
      }
    }
    out += c;
    ++i;
  }
  return out;
}

std::string renameQualifier(const std::string& s, const std::string& from, const std::string& to) {
  auto same = [&](size_t at, size_t n) {
    if (n != from.size()) return false;
    for (size_t k = 0; k < n; ++k)
      if (std::toupper(static_cast<unsigned char>(s[at + k])) != std::toupper(static_cast<unsigned char>(from[k])))
        return false;
    return true;
  };
  auto nameChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#'; };
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    size_t start = i, nameAt = i, nameLen = 0;
    if (c == '\'') {  // a literal
      i = quotedEnd(s, i);
      out.append(s, start, i - start);
      continue;
    }
    if (size_t end = commentEnd(s, i); end != i) {
      out.append(s, i, end - i);
      i = end;
      continue;
    }
    if (c == '"') {
      i = quotedEnd(s, i);
      nameAt = start + 1;
      nameLen = i >= start + 2 ? i - start - 2 : 0;
    } else if (nameChar(c)) {
      while (i < s.size() && nameChar(s[i])) ++i;
      nameLen = i - start;
    } else {
      out += c;
      ++i;
      continue;
    }
    // A qualifier: the name is followed by a dot and not itself qualified.
    size_t dot = skipBlanks(s, i);
    bool qualified = start > 0 && s[start - 1] == '.';
    if (!qualified && dot < s.size() && s[dot] == '.' && same(nameAt, nameLen))
      out += to;
    else
      out.append(s, start, i - start);
  }
  return out;
}

std::string withoutComments(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '\'' || s[i] == '"') {
      size_t stop = quotedEnd(s, i);
      out.append(s, i, stop - i);
      i = stop;
    } else if (size_t end = commentEnd(s, i); end != i) {
      out += ' ';
      i = end;
    } else {
      out += s[i++];
    }
  }
  return out;
}

std::string columnTitle(const std::string& name) {
  std::string t = name;
  for (;;) {
    std::string u;
    for (char c : t) u += char(std::toupper(static_cast<unsigned char>(c)));
    if (u == "COUNT(*)") return "Count(*)";
    size_t as = u.rfind(" AS ");
    if (u.rfind("CAST(", 0) != 0 || u.back() != ')' || as == std::string::npos) return t;
    size_t from = skipBlanks(t, 5);
    t = t.substr(from, as > from ? as - from : 0);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
  }
}

namespace {

void hashRow(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  uint32_t h = 2166136261u;  // FNV-1a over the values' text
  for (int a = 0; a < argc; ++a) {
    const unsigned char* v = sqlite3_value_text(argv[a]);
    for (int k = 0, n = sqlite3_value_bytes(argv[a]); v && k < n; ++k) h = (h ^ v[k]) * 16777619u;
    h = (h ^ 0xFF) * 16777619u;
  }
  sqlite3_result_int64(ctx, h);
}

void hashBucket(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_result_int64(ctx, (sqlite3_value_int64(argv[0]) >> 12) & 0xFFFFF);
}

void hashAmp(sqlite3_context* ctx, int, sqlite3_value** argv) { sqlite3_result_int64(ctx, sqlite3_value_int64(argv[0]) % 4); }

}  // namespace

void addDialectFunctions(sqlite3* db) {
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  sqlite3_create_function(db, "HASHROW", -1, flags, nullptr, hashRow, nullptr, nullptr);
  sqlite3_create_function(db, "HASHBUCKET", 1, flags, nullptr, hashBucket, nullptr, nullptr);
  sqlite3_create_function(db, "HASHAMP", 1, flags, nullptr, hashAmp, nullptr, nullptr);
}

}  // namespace testgateway
