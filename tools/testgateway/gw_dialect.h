// The few spellings of the database's SQL that the kernel's statements use
// and SQLite writes differently, rewritten before a request runs on SQLite:
// "TRIM (TRAILING FROM x)" becomes "RTRIM(x)", a lone "IN ?" becomes
// "IN (?)" and "SAMPLE n" becomes "LIMIT n" (the first rows stand in for a
// random sample). In CREATE TABLE, a PERIOD, an INTERVAL or a time WITH
// TIME ZONE type is quoted, so SQLite keeps it as the declared type. Text
// inside quotes is left alone.
#pragma once

#include <string>

struct sqlite3;

namespace testgateway {

std::string toSqliteDialect(const std::string& text);

// Renames the schema qualifier `from` (bare or double-quoted, any case) to
// `to` wherever a name is qualified with it: "demo".t and demo.t both
// become main.t. Literals and other names are left alone.
std::string renameQualifier(const std::string& text, const std::string& from, const std::string& to);

// The title the database gives a result column SQLite names after its
// expression: a CAST takes its operand's title and COUNT(*) is "Count(*)".
std::string columnTitle(const std::string& sqliteName);

// The hash functions the column distribution query calls: HASHROW of any
// value, HASHBUCKET of a row hash and HASHAMP of a bucket (four units).
void addDialectFunctions(sqlite3* db);

}  // namespace testgateway
