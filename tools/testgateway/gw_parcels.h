// The pieces the gateway's SQL answers are assembled from alike, whether
// they answer an ordinary request, a prepare, a load or an export.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "tools/testgateway/gw_codes.h"
#include "tools/testgateway/gw_wire.h"

struct sqlite3;
struct sqlite3_stmt;

namespace testgateway {

std::string upperText(std::string s);
// Without the blanks and semicolons around it.
std::string trimmedText(const std::string& s);
// The file a session's SQLite database is kept in: the key of the loads
// and exports running on it, which all its sessions share.
std::string fileOf(sqlite3* db);
// What runs on a database file (its loads, its exports), kept for all the
// file's sessions under one lock.
template <class T>
struct ByFile {
  std::mutex mu;
  std::map<std::string, T> items;
};
// A 2-byte length, then the bytes.
void putText(Buf& b, const std::string& s);

// One column as a full StatementInfo item (layout 1): `content` 1 for a
// parameter, 2 for a result column; `flags` are the six Y/N bytes after
// its four empty names (AS name, title, format, default).
struct InfoColumn {
  std::string database, table, name;
  uint16_t position = 0;
  uint16_t code = kVarchar;
  uint64_t byteCount = 0;
  uint16_t precision = 0, scale = 0;
  // A character column's characters (0: as many as its bytes).
  uint64_t chars = 0;
  uint16_t intervalDigits = 0;
};
Buf statementInfoItem(uint16_t content, const InfoColumn& c, const char (&flags)[7]);

// Prepares the statements of a request text, in SQLite's dialect, one after
// the other and hands each to `each` with its number from 1 and its text;
// an answer `each` returns stops the walk. A statement that does not
// prepare stops it with the database's syntax error. Each statement is
// finalized after `each`.
using EachStatement = std::function<std::optional<Buf>(sqlite3_stmt*, uint16_t number, const std::string& text)>;
std::optional<Buf> forEachStatement(sqlite3* db, const std::string& requestText, const EachStatement& each);

}  // namespace testgateway
