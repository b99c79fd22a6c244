// The text of a request as SQLite must read it to mean what the database
// reads, and the few spellings of the database's SQL that the kernel's
// statements use and SQLite writes differently, rewritten before a request
// runs on SQLite. The database ends a "--" comment at a carriage return as
// well as at a line feed, and the driver writes every line break as a CR:
// SQLite would read the rest of the request as the comment, so the CR that
// ends one becomes a line feed. And:
// "TRIM (TRAILING FROM x)" becomes "RTRIM(x)", a lone "IN ?" becomes
// "IN (?)" and "SAMPLE n" becomes "LIMIT n" (the first rows stand in for a
// random sample). In CREATE TABLE, a PERIOD, an INTERVAL or a time WITH
// TIME ZONE type is quoted, so SQLite keeps it as the declared type. Text
// inside quotes and comments is left alone.
#pragma once

#include <string>

struct sqlite3;

namespace testgateway {

std::string toSqliteDialect(const std::string& text);

// Renames the schema qualifier `from` (bare or double-quoted, any case) to
// `to` wherever a name is qualified with it: "demo".t and demo.t both
// become main.t. Literals, comments and other names are left alone.
std::string renameQualifier(const std::string& text, const std::string& from, const std::string& to);

// The text with every comment replaced by a blank (literals and quoted
// names kept): what a request's first words are, as the database reads them.
std::string withoutComments(const std::string& text);

// The title the database gives a result column SQLite names after its
// expression: a CAST takes its operand's title and COUNT(*) is "Count(*)".
std::string columnTitle(const std::string& sqliteName);

// The hash functions the column distribution query calls: HASHROW of any
// value, HASHBUCKET of a row hash and HASHAMP of a bucket (four units).
void addDialectFunctions(sqlite3* db);

}  // namespace testgateway
