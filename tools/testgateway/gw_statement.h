// A prepared SQLite statement owned by its scope: finalized on every way out
// of it, early answers and failures included. A statement left alive keeps
// its connection from closing, so no path of the gateway finalizes by hand.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>

namespace testgateway {

struct FinalizeStatement {
  void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};
using ScopedStatement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// Prepares the first statement of the `n` bytes at `sql` (-1: up to its
// terminator) into `st`, which finalizes what it held; `tail`, when given,
// receives where the next statement begins. SQLite's result code; `st` is
// empty after a failure and for white space or a comment.
inline int prepareStatement(sqlite3* db, const char* sql, int n, ScopedStatement& st, const char** tail = nullptr) {
  sqlite3_stmt* made = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql, n, &made, tail);
  st.reset(made);
  return rc;
}
inline int prepareStatement(sqlite3* db, const std::string& sql, ScopedStatement& st) {
  return prepareStatement(db, sql.c_str(), int(sql.size()), st);
}

}  // namespace testgateway
