#include "tools/testgateway/gw_catalog.h"

#include <sqlite3.h>

#include <cctype>
#include <cstdlib>
#include <vector>

namespace testgateway {
namespace {

std::string upper(std::string s) {
  for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool has(const std::string& s, const char* word) { return s.find(word) != std::string::npos; }

int digitsAt(const std::string& decl, size_t which, int dflt) {
  size_t pos = decl.find('(');
  for (size_t k = 0; pos != std::string::npos && k < which; ++k) pos = decl.find(',', pos + 1);
  return pos == std::string::npos ? dflt : std::atoi(decl.c_str() + pos + 1);
}

// Skips blanks from `i` in `u`; returns the new position.
size_t blanks(const std::string& u, size_t i) {
  while (i < u.size() && std::isspace(static_cast<unsigned char>(u[i]))) ++i;
  return i;
}

std::string rewriteTrimTrailing(const std::string& text) {
  const std::string u = upper(text);
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t at = u.find("TRIM", i);
    if (at == std::string::npos) break;
    size_t p = blanks(u, at + 4);
    bool match = (at == 0 || !std::isalnum(static_cast<unsigned char>(u[at - 1]))) && p < u.size() && u[p] == '(';
    if (match) {
      p = blanks(u, p + 1);
      match = u.compare(p, 8, "TRAILING") == 0;
      p = blanks(u, p + 8);
      match = match && u.compare(p, 4, "FROM") == 0;
      p += 4;
    }
    if (!match) {
      out += text.substr(i, at + 4 - i);
      i = at + 4;
      continue;
    }
    out += text.substr(i, at - i) + "RTRIM(";
    i = blanks(u, p);
  }
  return out + text.substr(i);
}

void refresh(sqlite3* db) {
  sqlite3_exec(db, "DELETE FROM DBC.ColumnsV", nullptr, nullptr, nullptr);
  std::vector<std::string> tables;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT name FROM main.sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'",
                         -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  }
  sqlite3_finalize(st);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO DBC.ColumnsV VALUES ('main', ?, ?, ?, ?, ?, ?, 1)", -1, &ins, nullptr);
  sqlite3_stmt* info = nullptr;
  sqlite3_prepare_v2(db, "SELECT cid, name, type FROM pragma_table_info(?, 'main')", -1, &info, nullptr);
  for (const auto& t : tables) {
    sqlite3_reset(info);
    sqlite3_bind_text(info, 1, t.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(info) == SQLITE_ROW) {
      const char* declared = reinterpret_cast<const char*>(sqlite3_column_text(info, 2));
      CatalogType c = catalogType(declared ? declared : "");
      sqlite3_reset(ins);
      sqlite3_bind_text(ins, 1, t.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(ins, 2, sqlite3_column_int(info, 0) + 1);
      sqlite3_bind_text(ins, 3, reinterpret_cast<const char*>(sqlite3_column_text(info, 1)), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 4, c.code.c_str(), -1, SQLITE_TRANSIENT);
      if (c.totalDigits >= 0) sqlite3_bind_int(ins, 5, c.totalDigits); else sqlite3_bind_null(ins, 5);
      if (c.fractionalDigits >= 0) sqlite3_bind_int(ins, 6, c.fractionalDigits); else sqlite3_bind_null(ins, 6);
      sqlite3_step(ins);
    }
  }
  sqlite3_finalize(info);
  sqlite3_finalize(ins);
}

}  // namespace

CatalogType catalogType(const std::string& declared) {
  const std::string d = upper(declared);
  if (has(d, "BIGINT")) return {"I8"};
  if (has(d, "SMALLINT")) return {"I2"};
  if (has(d, "BYTEINT") || has(d, "TINYINT")) return {"I1"};
  if (has(d, "INT")) return {"I"};
  if (has(d, "FLOAT") || has(d, "REAL") || has(d, "DOUBLE")) return {"F"};
  if (has(d, "DECIMAL") || has(d, "NUMERIC")) return {"D", digitsAt(d, 0, 18), digitsAt(d, 1, 0)};
  if (has(d, "NUMBER")) return {"N"};
  if (has(d, "TIMESTAMP")) return {"TS"};
  if (has(d, "DATE")) return {"DA"};
  if (has(d, "TIME")) return {"AT"};
  if (has(d, "CLOB")) return {"CO"};
  if (has(d, "BLOB")) return {"BO"};
  if (has(d, "VARBYTE")) return {"BV"};
  if (has(d, "BYTE")) return {"BF"};
  if (has(d, "CHAR") && !has(d, "VARCHAR")) return {"CF"};
  return {"CV"};
}

void attachCatalog(sqlite3* db) {
  sqlite3_exec(db,
               "ATTACH DATABASE ':memory:' AS DBC;"
               "CREATE TABLE DBC.ColumnsV (DatabaseName TEXT, TableName TEXT, ColumnId INTEGER, ColumnName TEXT, "
               "ColumnType TEXT, DecimalTotalDigits INTEGER, DecimalFractionalDigits INTEGER, CharType INTEGER)",
               nullptr, nullptr, nullptr);
}

std::string prepareCatalogRequest(sqlite3* db, const std::string& text) {
  if (!has(upper(text), "DBC.COLUMNSV")) return text;
  refresh(db);
  return rewriteTrimTrailing(text);
}

}  // namespace testgateway
