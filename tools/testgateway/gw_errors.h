// SQLite's failures as the database reports the same cases: its error
// codes and texts, objects named by the database the client uses rather
// than SQLite's schema name, and whether the failure ends the whole
// transaction or only the request.
#pragma once

#include <cstdint>
#include <string>

struct sqlite3;

namespace testgateway {

struct DatabaseError {
  uint16_t code = 0;
  std::string text;
  // Lock conflicts end the transaction in every session mode; other
  // failures end only the request in an ANSI session.
  bool endsTransaction = false;
};

// The last failure of `db`; `preparing` when the statement did not compile.
// `database` stands for SQLite's "main" schema in object names.
DatabaseError databaseError(sqlite3* db, bool preparing, const std::string& database);

}  // namespace testgateway
