#include "tools/testgateway/gw_errors.h"

#include <sqlite3.h>

#include <string_view>

#include <fmt/format.h>

#include "tools/testgateway/gw_codes.h"

namespace testgateway {
namespace {

enum class Name {
  AsWritten,  // the name as the request wrote it
  Table,      // a constraint's "table.column": the table, in its database
  Field,      // a constraint's "table.column", in its database
};

// An SQLite code (extended, or 0 for any) and a message pattern "before
// NAME after", and the database's answer with the name in {}.
struct Rule {
  int rc;
  std::string_view before, after;
  uint16_t code;
  std::string_view text;
  bool endsTransaction;
  Name name = Name::AsWritten;
};

constexpr Rule kRules[] = {
    {SQLITE_BUSY, "", "", kErrDeadlock, "Transaction ABORTed due to deadlock.", true},
    {SQLITE_LOCKED, "", "", kErrDeadlock, "Transaction ABORTed due to deadlock.", true},
    {SQLITE_BUSY_SNAPSHOT, "", "", kErrDeadlock, "Transaction ABORTed due to deadlock.", true},
    {SQLITE_CONSTRAINT_PRIMARYKEY, "UNIQUE constraint failed: ", "", kErrDuplicateKey,
     "Duplicate unique prime key error in {}.", false, Name::Table},
    {SQLITE_CONSTRAINT_UNIQUE, "UNIQUE constraint failed: ", "", kErrDuplicateKey,
     "Duplicate unique prime key error in {}.", false, Name::Table},
    {SQLITE_CONSTRAINT_NOTNULL, "NOT NULL constraint failed: ", "", kErrNotNull,
     "Cannot place a null value in a NOT NULL field: {}.", false, Name::Field},
    {SQLITE_CONSTRAINT_CHECK, "CHECK constraint failed: ", "", kErrCheckConstraint, "Check constraint violation: {}.",
     false},
    {SQLITE_CONSTRAINT_FOREIGNKEY, "", "", kErrReferenceIntegrity, "Operation violates reference integrity.", false},
    {SQLITE_TOOBIG, "", "", kErrRowSizeOverflow, "Row size or Sort Key size overflow.", false},
    // A statement interrupted by the client's Abort (SqlSession::watchForAbort).
    {SQLITE_INTERRUPT, "", "", kErrAborted, "The request was aborted by its client.", false},
    {0, "no such table: ", "", kErrNoSuchObject, "Object '{}' does not exist.", false},
    {0, "no such view: ", "", kErrNoSuchObject, "Object '{}' does not exist.", false},
    {0, "no such column: ", "", kErrNoSuchColumn, "Column/Parameter '{}' does not exist.", false},
    {0, "table ", " already exists", kErrTableExists, "Table '{}' already exists.", false},
    {0, "view ", " already exists", kErrViewExists, "View '{}' already exists.", false},
    {0, "index ", " already exists", kErrIndexExists, "Index '{}' already exists.", false},
    {0, "no such function: ", "", kErrNoSuchFunction, "Function '{}' does not exist.", false},
};

// The object name of SQLite's message as the client knows it: SQLite's
// main schema is the client's database.
std::string clientName(std::string name, Name kind, const std::string& database) {
  if (name.rfind("main.", 0) == 0) return database + name.substr(4);
  if (kind == Name::AsWritten) return name;
  if (kind == Name::Table) name = name.substr(0, name.find('.'));
  return database + "." + name;
}

}  // namespace

DatabaseError databaseError(sqlite3* db, bool preparing, const std::string& database) {
  const int rc = sqlite3_extended_errcode(db);
  const std::string message = sqlite3_errmsg(db);
  for (const Rule& r : kRules) {
    if (r.rc != 0 && r.rc != rc) continue;
    std::string name;
    if (!r.before.empty() || !r.after.empty()) {
      if (message.rfind(r.before, 0) != 0) {
        if (r.rc == 0) continue;
      } else {
        size_t end = message.size();
        if (!r.after.empty()) {
          end = message.rfind(r.after);
          if (end == std::string::npos || end + r.after.size() != message.size() || end < r.before.size()) continue;
        }
        name = clientName(message.substr(r.before.size(), end - r.before.size()), r.name, database);
      }
    }
    return {r.code, fmt::format(fmt::runtime(r.text), name), r.endsTransaction};
  }
  if (preparing) return {kErrSyntax, "Syntax error: " + message, false};
  return {kErrSyntax, message, false};
}

}  // namespace testgateway
