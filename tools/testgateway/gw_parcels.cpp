/*
 * Building blocks for answering requests: text clean-up, length-prefixed strings, the
 * StatementInfo item for one column and a walk over a request's statements. The walk translates
 * the whole text once, then prepares and hands over one statement at a time; a buffer from the
 * callback or a failed prepare ends it early, and nullopt means it reached the end.
 */
#include "tools/testgateway/gw_parcels.h"

#include <sqlite3.h>

#include <cctype>

#include "tools/testgateway/gw_dialect.h"
#include "tools/testgateway/gw_sql.h"
#include "tools/testgateway/gw_statement.h"

namespace testgateway {

std::string upperText(std::string s) {
  for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string trimmedText(const std::string& s) {
  // Semicolons are trimmed like blanks, so text made of nothing else becomes empty.
  size_t a = s.find_first_not_of(" \t\r\n;"), b = s.find_last_not_of(" \t\r\n;");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

std::string fileOf(sqlite3* db) {
  const char* f = sqlite3_db_filename(db, "main");
  // In-memory databases have no file name and give an empty string.
  return f ? f : "";
}

void putText(Buf& b, const std::string& s) {
  // The length prefix has two bytes, so the text must not exceed 65535 bytes.
  be16(b, uint16_t(s.size()));
  append(b, s);
}

Buf statementInfoItem(uint16_t content, const InfoColumn& c, const char (&flags)[7]) {
  Buf d;
  putText(d, c.database);
  putText(d, c.table);
  putText(d, c.name);
  be16(d, c.position);
  for (int i = 0; i < 4; ++i) putText(d, "");  // AS name, title, format, default
  for (int i = 0; i < 6; ++i) d.push_back(uint8_t(flags[i]));
  be16(d, uint16_t(c.code | 1));
  be16(d, 0);      // UDT kind
  putText(d, "");  // UDT name
  putText(d, "");  // misc info
  be64(d, c.byteCount);
  be16(d, c.precision);
  be16(d, c.intervalDigits);
  be16(d, c.scale);
  const bool characters = c.code == kVarchar || c.code == kChar || c.code == kLongVarchar || c.code == kClob;
  d.push_back(characters ? 2 : 0);  // character set
  // The byte count stands in when no character count is set.
  be64(d, characters ? (c.chars ? c.chars : c.byteCount) : 0);
  for (char f : {'N', 'Y', 'N', 'N', 'N', 'Y'}) d.push_back(uint8_t(f));
  d.push_back(uint8_t('I'));  // direction
  // The body is built first because its size goes into the header.
  Buf item;
  be16(item, 1);
  be16(item, content);
  be16(item, uint16_t(d.size()));
  append(item, d);
  return item;
}

std::optional<Buf> forEachStatement(sqlite3* db, const std::string& requestText, const EachStatement& each) {
  const std::string sqlText = toSqliteDialect(requestText);
  const char* sql = sqlText.c_str();
  const char* end = sql + sqlText.size();
  uint16_t stmtNo = 0;
  while (sql < end) {
    ScopedStatement st;
    const char* tail = nullptr;
    // Each statement is prepared after the callback has finished with the one before, so it sees
    // schema changes made there. If the third fails to compile, the first two have already been
    // handled and the failure carries number 3.
    if (prepareStatement(db, sql, int(end - sql), st, &tail) != SQLITE_OK)
      return statementFailureParcel(uint16_t(stmtNo + 1), kErrSyntax,
                                    std::string("Syntax error: ") + sqlite3_errmsg(db));
    std::string one(sql, size_t(tail - sql));
    sql = tail;
    // Blanks, comments or a stray semicolon compile to no statement and use up no number.
    if (!st) continue;
    ++stmtNo;
    if (std::optional<Buf> stop = each(st.get(), stmtNo, one)) return stop;
  }
  return std::nullopt;
}

}  // namespace testgateway
