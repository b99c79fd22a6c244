// The database catalog a session serves over its SQLite file: an in-memory
// database "DBC" with the views the kernel's catalog statements read
// (DatabasesV, TablesV, ColumnsV, IndicesV and their VX twins), filled from
// the file's schema when a request reads them. The file's tables are listed
// under one database name, and names qualified with it reach the file.
#pragma once

#include <string>

struct sqlite3;

namespace testgateway {

struct ServedCatalog {
  // The database the served file's tables are listed under; qualifiers
  // naming it are rewritten to SQLite's "main".
  std::string database = "main";
  // False when a catalog file was attached as DBC in place of the built-in
  // one: it is then read as it stands.
  bool builtIn = true;
};

// Attaches the in-memory DBC database with its (empty) catalog tables.
void attachCatalog(sqlite3* db);

// Prepares a request text for SQLite: qualifiers naming the served database
// become "main"; "SHOW <kind> <name>" reads the object's SQL from the
// schema; a text that reads DBC gets the built-in tables refreshed and
// "TRIM (TRAILING FROM x)" rewritten as "RTRIM(x)". Other texts come back
// unchanged.
std::string prepareCatalogRequest(sqlite3* db, const std::string& text, const ServedCatalog& served = {});

// The catalog's type code of a declared SQLite column type ("VARCHAR(20)" ->
// "CV"), with its decimal digits where the type has them and its length in
// bytes (-1: none).
struct CatalogType {
  std::string code;
  int totalDigits = -1;  // -1: none
  int fractionalDigits = -1;
  int length = -1;
};
CatalogType catalogType(const std::string& declared);

}  // namespace testgateway
