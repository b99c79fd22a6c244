/*
 * Answers catalog queries over a SQLite file by keeping an in-memory DBC schema attached and
 * changing request texts until SQLite can run them. A request enters at prepareCatalogRequest,
 * which renames the served database's qualifier, turns SHOW into a schema query, and for a text
 * that names DBC refills the tables and rewrites trailing trims. The refill lists tables, views
 * and indexes in plain SQL, while columns pass through catalogType because their declared types
 * have to be parsed. The state lives in the connection, so attachCatalog has to run on it before a
 * request that needs the built-in tables.
 */
#include "tools/testgateway/gw_catalog.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "tools/testgateway/gw_codes.h"
#include "tools/testgateway/gw_dialect.h"
#include "tools/testgateway/gw_statement.h"
#include "tools/testgateway/gw_types.h"

namespace testgateway {
namespace {

// Works byte by byte, so the result is as long as the input and an offset found in it also holds
// in the original text; rewriteTrimTrailing depends on that. The cast is needed because toupper is
// undefined for negative char values.
std::string upper(std::string s) {
  for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A case-sensitive substring test, so callers pass text that is already in upper case.
bool has(const std::string& s, const char* word) { return s.find(word) != std::string::npos; }

// Skips blanks from `i` in `u`; returns the new position.
size_t blanks(const std::string& u, size_t i) {
  while (i < u.size() && std::isspace(static_cast<unsigned char>(u[i]))) ++i;
  return i;
}

// Searches the upper-case copy but copies from the original, which keeps the case of names and
// literals. "SELECT TRIM (TRAILING FROM x)" becomes "SELECT RTRIM(x)": the operand and its closing
// parenthesis are carried over as they stand.
std::string rewriteTrimTrailing(const std::string& text) {
  const std::string u = upper(text);
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t at = u.find("TRIM", i);
    if (at == std::string::npos) break;
    size_t p = blanks(u, at + 4);
    // A letter or digit before the word rules out RTRIM and LTRIM, whose last four letters would
    // otherwise match.
    bool match = (at == 0 || !std::isalnum(static_cast<unsigned char>(u[at - 1]))) && p < u.size() && u[p] == '(';
    if (match) {
      p = blanks(u, p + 1);
      match = u.compare(p, 8, "TRAILING") == 0;
      p = blanks(u, p + 8);
      // compare throws when its start lies past the end. The short circuit prevents that: once
      // TRAILING has matched, p is still within the text after the eight letters.
      match = match && u.compare(p, 4, "FROM") == 0;
      p += 4;
    }
    if (!match) {
      // Copies up to and including this TRIM and resumes behind it, so a form that is left alone
      // cannot stop the scan.
      out += text.substr(i, at + 4 - i);
      i = at + 4;
      continue;
    }
    out += text.substr(i, at - i) + "RTRIM(";
    // The scan resumes at the operand, so a trailing trim nested inside it is rewritten too.
    i = blanks(u, p);
  }
  return out + text.substr(i);
}

// The catalog's tables, one row per object as the database lists it. Names
// compare without regard to case, as the catalog's do.
constexpr const char* kCatalogTables = R"(
CREATE TABLE DBC.DatabasesV (DatabaseName TEXT COLLATE NOCASE, DBKind TEXT, PermSpace INTEGER,
  SpoolSpace INTEGER, TempSpace INTEGER, AccessCount INTEGER, LastAccessTimeStamp TEXT, AccountName TEXT,
  ProtectionType TEXT, JournalFlag TEXT, OwnerName TEXT, CreatorName TEXT, CommentString TEXT);
CREATE TABLE DBC.TablesV (DataBaseName TEXT COLLATE NOCASE, TableName TEXT COLLATE NOCASE, TableKind TEXT,
  AccessCount INTEGER, LastAccessTimeStamp TEXT, QueueFlag TEXT, ProtectionType TEXT, Version INTEGER,
  CreatorName TEXT, CommentString TEXT, RequestText TEXT, CommitOpt TEXT, CheckOpt TEXT, JournalFlag TEXT,
  TVMFlavor TEXT);
CREATE TABLE DBC.ColumnsV (DatabaseName TEXT COLLATE NOCASE, TableName TEXT COLLATE NOCASE, ColumnId INTEGER,
  ColumnName TEXT COLLATE NOCASE, ColumnFormat TEXT, ColumnTitle TEXT, ColumnType TEXT, ColumnUDTName TEXT,
  ColumnLength INTEGER, DefaultValue TEXT, Nullable TEXT, CommentString TEXT, DecimalTotalDigits INTEGER,
  CharType INTEGER, SPParameterType TEXT, DecimalFractionalDigits INTEGER, UpperCaseFlag TEXT, Compressible TEXT,
  CreatorName TEXT, AccessCount INTEGER, LastAccessTimeStamp TEXT, CompressValueList TEXT);
CREATE TABLE DBC.IndicesV (DatabaseName TEXT COLLATE NOCASE, TableName TEXT COLLATE NOCASE, IndexName TEXT,
  ColumnName TEXT, IndexType TEXT, UniqueFlag TEXT, IndexNumber INTEGER, ColumnPosition INTEGER,
  AccessCount INTEGER, LastAccessTimeStamp TEXT);
CREATE VIEW DBC.DatabasesVX AS SELECT * FROM DatabasesV;
CREATE VIEW DBC.TablesVX AS SELECT * FROM TablesV;
CREATE VIEW DBC.ColumnsVX AS SELECT * FROM ColumnsV;
CREATE VIEW DBC.IndicesVX AS SELECT * FROM IndicesV;
)";

// Refills the tables from the main schema; ?1 is the database name. A key
// column is a primary index entry (K); other indexes are unique (U) or
// secondary (S).
constexpr const char* kRefill = R"(
DELETE FROM DBC.DatabasesV; DELETE FROM DBC.TablesV; DELETE FROM DBC.ColumnsV; DELETE FROM DBC.IndicesV;
INSERT INTO DBC.DatabasesV VALUES (?1, 'D',
  (SELECT page_count FROM pragma_page_count()) * (SELECT page_size FROM pragma_page_size()), 0, 0, 0, NULL,
  'DBC', 'N', 'N', 'DBC', 'DBC', NULL);
INSERT INTO DBC.TablesV SELECT ?1, name, CASE type WHEN 'view' THEN 'V' ELSE 'T' END, 0, NULL, 'N', 'N', 1,
  'DBC', NULL, CASE type WHEN 'view' THEN sql END, 'N', 'N', 'N', NULL
  FROM main.sqlite_master WHERE type IN ('table', 'view') AND name NOT LIKE 'sqlite\_%' ESCAPE '\';
INSERT INTO DBC.IndicesV SELECT ?1, m.name, NULL, p.name, 'K', 'Y', 1, p.pk, 0, NULL
  FROM main.sqlite_master m, pragma_table_info(m.name, 'main') p
  WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite\_%' ESCAPE '\' AND p.pk > 0;
INSERT INTO DBC.IndicesV SELECT ?1, m.name, l.name, i.name, CASE WHEN l."unique" THEN 'U' ELSE 'S' END,
  CASE WHEN l."unique" THEN 'Y' ELSE 'N' END, l.seq + 2, i.seqno + 1, 0, NULL
  FROM main.sqlite_master m, pragma_index_list(m.name, 'main') l, pragma_index_info(l.name, 'main') i
  WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite\_%' ESCAPE '\' AND l.origin <> 'pk';
)";

// Runs every statement of `sql`, binding `database` to ?1 where it appears.
void execAll(sqlite3* db, const char* sql, const std::string* database) {
  const char* end = sql + std::char_traits<char>::length(sql);
  while (sql < end) {
    ScopedStatement st;
    const char* tail = nullptr;
    // SQLite compiles one statement at a time and sets tail to where the next begins. A statement
    // that does not compile ends the run, and those after it are not executed.
    if (prepareStatement(db, sql, int(end - sql), st, &tail) != SQLITE_OK) return;
    sql = tail;
    // Blank text, such as the line break after the last semicolon, compiles to no statement.
    if (!st) continue;
    // The DELETE statements of kRefill take no parameter, so there is nothing to bind for them.
    if (database && sqlite3_bind_parameter_count(st.get()) > 0)
      sqlite3_bind_text(st.get(), 1, database->c_str(), -1, SQLITE_TRANSIENT);
    // One step completes these statements, as DDL, DELETE and INSERT ... SELECT return no rows.
    sqlite3_step(st.get());
  }
}

// Adds rows without clearing old ones, so a second call without the deletes of kRefill in between
// would list the columns twice.
void insertColumns(sqlite3* db, const std::string& database) {
  std::vector<std::string> objects;
  {
    // The names are collected in a scope of their own, so that reading the schema is over before
    // the inserts start.
    ScopedStatement names;
    if (prepareStatement(db,
                         "SELECT name FROM main.sqlite_master WHERE type IN ('table', 'view') "
                         "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'",
                         -1, names) == SQLITE_OK) {
      while (sqlite3_step(names.get()) == SQLITE_ROW)
        objects.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(names.get(), 0)));
    }
  }
  ScopedStatement inserting, reading;
  prepareStatement(db,
                   "INSERT INTO DBC.ColumnsV (DatabaseName, TableName, ColumnId, ColumnName, ColumnType, "
                   "ColumnLength, DefaultValue, Nullable, DecimalTotalDigits, DecimalFractionalDigits, CharType, "
                   "UpperCaseFlag, Compressible, CreatorName, AccessCount) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'N', 'N', 'DBC', 0)",
                   -1, inserting);
  prepareStatement(db, "SELECT cid, name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?, 'main')", -1,
                   reading);
  sqlite3_stmt* const ins = inserting.get();
  sqlite3_stmt* const info = reading.get();
  auto text = [](sqlite3_stmt* s, int i) { return reinterpret_cast<const char*>(sqlite3_column_text(s, i)); };
  // Turns the -1 that CatalogType uses for "none" into NULL. The NULL has to be bound explicitly:
  // sqlite3_reset keeps bindings, so the previous column's value would otherwise stay in place.
  auto bindOptional = [&](int at, int v) {
    if (v >= 0) sqlite3_bind_int(ins, at, v); else sqlite3_bind_null(ins, at);
  };
  for (const auto& t : objects) {
    // A statement that has run must be reset before its parameters can be bound again; the same
    // holds for the insert below.
    sqlite3_reset(info);
    sqlite3_bind_text(info, 1, t.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(info) == SQLITE_ROW) {
      const char* declared = text(info, 2);
      CatalogType c = catalogType(declared ? declared : "");
      bool character = c.code == "CV" || c.code == "CF" || c.code == "CO";
      // SQLite reports notnull only as declared, so the key position is checked as well: an "id
      // INTEGER PRIMARY KEY" has notnull 0 but pk 1, and is listed as not nullable.
      bool notNull = sqlite3_column_int(info, 3) != 0 || sqlite3_column_int(info, 5) > 0;
      sqlite3_reset(ins);
      sqlite3_bind_text(ins, 1, database.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 2, t.c_str(), -1, SQLITE_TRANSIENT);
      // SQLite numbers columns from 0, the catalog from 1.
      sqlite3_bind_int(ins, 3, sqlite3_column_int(info, 0) + 1);
      sqlite3_bind_text(ins, 4, text(info, 1), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 5, c.code.c_str(), -1, SQLITE_TRANSIENT);
      bindOptional(6, c.length);
      // The default is the expression's source text, so a string default keeps its quotes: DEFAULT
      // 'Oslo' is stored as 'Oslo' with them.
      if (const char* d = text(info, 4)) sqlite3_bind_text(ins, 7, d, -1, SQLITE_TRANSIENT); else sqlite3_bind_null(ins, 7);
      sqlite3_bind_text(ins, 8, notNull ? "N" : "Y", -1, SQLITE_STATIC);
      bindOptional(9, c.totalDigits);
      bindOptional(10, c.fractionalDigits);
      bindOptional(11, character ? 1 : -1);
      sqlite3_step(ins);
    }
  }
}

// The order matters: kRefill empties ColumnsV with the other tables, so the columns have to be
// added after it. It gives the primary key index number 1 and numbers other indexes from 2, as
// SQLite's seq starts at 0.
void refresh(sqlite3* db, const std::string& database) {
  execAll(db, kRefill, &database);
  insertColumns(db, database);
}

bool nameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#'; }

// "SHOW <kind> [schema.]name" as a query for the object's SQL in the schema;
// empty for any other text.
std::string showRequest(const std::string& text) {
  size_t first = blanks(text, 0);
  // Checks the prefix first, so that ordinary requests are not split into tokens.
  if (upper(text.substr(first, 5)) != "SHOW " && upper(text.substr(first, 5)) != "SHOW\t") return "";
  struct Token {
    bool name;
    std::string text;  // a name unquoted, or one character
  };
  // SHOW TABLE "main"."orders"; gives the tokens SHOW, TABLE, main, a dot, orders and a semicolon;
  // trailing semicolons are then dropped.
  std::vector<Token> tokens;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '"') {
      std::string n;
      for (++i; i < text.size(); ++i) {
        // A quote followed by another quote stands for one quote inside the name, so "a""b" is
        // read as a"b; a single one closes the name.
        if (text[i] == '"' && (i + 1 >= text.size() || text[i + 1] != '"')) break;
        if (text[i] == '"') ++i;
        n += text[i];
      }
      ++i;
      tokens.push_back({true, n});
    } else if (nameChar(c)) {
      size_t j = i;
      while (j < text.size() && nameChar(text[j])) ++j;
      tokens.push_back({true, text.substr(i, j - i)});
      i = j;
    } else {
      tokens.push_back({false, std::string(1, c)});
      ++i;
    }
  }
  while (!tokens.empty() && !tokens.back().name && tokens.back().text == ";") tokens.pop_back();
  // The shortest accepted form is SHOW, a kind and a name. The kind itself plays no part in the
  // lookup.
  if (tokens.size() < 3 || !tokens[0].name || upper(tokens[0].text) != "SHOW" || !tokens.back().name) return "";
  size_t n = tokens.size();
  std::string schema = "main";
  // A qualified name needs five tokens: SHOW, kind, schema, dot, name. Without a qualifier the
  // schema stays main.
  if (n >= 5 && !tokens[n - 2].name && tokens[n - 2].text == "." && tokens[n - 3].name) schema = tokens[n - 3].text;
  // Doubles the quote character inside the text, so a name containing one remains a single
  // identifier or string literal.
  auto quoted = [](const std::string& s, char q) {
    std::string out(1, q);
    for (char c : s) {
      out += c;
      if (c == q) out += q;
    }
    return out + q;
  };
  // SQLite's automatic indexes have a NULL sql and are left out; a name that is not found gives an
  // empty result instead of an error.
  return "SELECT sql AS \"Request Text\" FROM " + quoted(schema, '"') + ".sqlite_master WHERE name = " +
         quoted(tokens.back().text, '\'') + " COLLATE NOCASE AND sql IS NOT NULL";
}

}  // namespace

CatalogType catalogType(const std::string& declared) {
  // The row types' own table decides the type, so that the catalog and the
  // answers describe a column alike.
  struct Code {
    uint16_t code;
    const char* letters;
  };
  static constexpr Code kCodes[] = {
      {kBlob, "BO"}, {kClob, "CO"}, {kVarchar, "CV"}, {kChar, "CF"}, {kLongVarchar, "CV"}, {kFloat, "F"},
      {kDecimal, "D"}, {kInteger, "I"}, {kSmallint, "I2"}, {kBigint, "I8"}, {kNumber, "N"}, {kVarbyte, "BV"},
      {kByte, "BF"}, {kLongVarbyte, "BV"}, {kDate, "DA"}, {kByteint, "I1"}, {kTime, "AT"}, {kTimestamp, "TS"},
      {kTimeZoned, "TZ"}, {kTimestampZoned, "SZ"}, {kIntervalYear, "YR"}, {kIntervalYearToMonth, "YM"},
      {kIntervalMonth, "MO"}, {kIntervalDay, "DY"}, {kIntervalDayToHour, "DH"}, {kIntervalDayToMinute, "DM"},
      {kIntervalDayToSecond, "DS"}, {kIntervalHour, "HR"}, {kIntervalHourToMinute, "HM"}, {kIntervalHourToSecond, "HS"},
      {kIntervalMinute, "MI"}, {kIntervalMinuteToSecond, "MS"}, {kIntervalSecond, "SC"}, {kPeriodDate, "PD"},
      {kPeriodTime, "PT"}, {kPeriodTimeZoned, "PZ"}, {kPeriodTimestamp, "PS"}, {kPeriodTimestampZoned, "PM"},
      {kXml, "XM"}, {kJson, "JN"},
  };
  const std::string d = upper(declared);
  // Settled before declaredType is asked, with a length of one byte.
  if (has(d, "TINYINT")) return {"I1", -1, -1, 1};
  std::optional<ColumnType> t = declaredType(declared);
  // A type that declaredType does not know is listed as a VARCHAR of 64000 bytes, so the column
  // still appears.
  if (!t) return {"CV", -1, -1, 64000};
  // The byte count is capped because length is an int. The letters stay "CV" when the table below
  // has no entry for the code.
  CatalogType c{"CV", -1, -1, int(std::min<uint64_t>(t->byteCount, INT32_MAX))};
  for (const auto& k : kCodes)
    if (k.code == t->code) c.code = k.letters;
  // The length is the storage width for the precision, not the digit count: DECIMAL(10,2) gives
  // digits 10 and 2 and length 8.
  if (t->code == kDecimal) {
    c.totalDigits = t->precision;
    c.fractionalDigits = t->scale;
    c.length = int(decimalWidth(t->precision));
  } else if (isIntervalType(t->code)) {
    // INTERVAL DAY(3) TO SECOND(4) gives 3 leading digits and 4 fractional ones.
    c.totalDigits = t->intervalDigits;
    c.fractionalDigits = t->scale;
  } else if (isTimeType(t->code) || (isPeriodType(t->code) && t->code != kPeriodDate)) {
    // PERIOD(DATE) is excluded above because dates have no fractional seconds, so its digits stay
    // -1.
    c.fractionalDigits = t->scale;  // the fractional seconds
  }
  if (t->code == kNumber) c.length = 18;
  return c;
}

void attachCatalog(sqlite3* db) {
  // The schema has to be attached first, since the CREATE statements name their tables DBC.x.
  sqlite3_exec(db, "ATTACH DATABASE ':memory:' AS DBC", nullptr, nullptr, nullptr);
  execAll(db, kCatalogTables, nullptr);
}

std::string prepareCatalogRequest(sqlite3* db, const std::string& request, const ServedCatalog& served) {
  // Renaming comes before the SHOW check, so that SHOW TABLE demo.orders looks in
  // main.sqlite_master. A database already called main, in any case, needs no renaming.
  std::string text = upper(served.database) == "MAIN" ? request : renameQualifier(request, served.database, "main");
  std::string show = showRequest(text);
  if (!show.empty()) return show;
  if (!has(upper(text), "DBC.")) return text;
  // Refilled while the request is being prepared, so the query that follows sees the current
  // schema. An attached catalog file is skipped, as the refill would delete its rows.
  if (served.builtIn) refresh(db, served.database);
  return rewriteTrimTrailing(text);
}

}  // namespace testgateway
