// The part of the database catalog that data loads read: DBC.ColumnsV with
// one row per column of every table of the SQLite file, listed under the
// database name "main" (the SQLite schema the tables live in), and the
// dialect rewrite the catalog query needs on SQLite.
#pragma once

#include <string>

struct sqlite3;

namespace testgateway {

// Attaches an in-memory database "DBC" holding the catalog table.
void attachCatalog(sqlite3* db);

// For a request text that reads DBC.ColumnsV: refreshes the table from the
// main schema and rewrites "TRIM (TRAILING FROM x)" as "RTRIM(x)". Every
// other text comes back unchanged.
std::string prepareCatalogRequest(sqlite3* db, const std::string& text);

// The catalog's type code of a declared SQLite column type ("VARCHAR(20)" ->
// "CV"), with its decimal digits where the type has them.
struct CatalogType {
  std::string code;
  int totalDigits = -1;  // -1: none
  int fractionalDigits = -1;
};
CatalogType catalogType(const std::string& declared);

}  // namespace testgateway
