#include "tools/testgateway/gw_dialect.h"

#include <cctype>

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

}  // namespace

std::string toSqliteDialect(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '\'' || c == '"') {  // a quoted run, doubled quotes included
      size_t j = i + 1;
      while (j < s.size()) {
        if (s[j] == c) {
          if (j + 1 < s.size() && s[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      size_t stop = j < s.size() ? j + 1 : j;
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

}  // namespace testgateway
