// The navigator's typed catalog records: what the data dictionary makes of
// the catalog's rows before they become JSON for the front end. Every field
// is a text or a signed 32-bit number; values the catalog gave in another
// kind have already been read into these (see services/datadictionary).
#pragma once

#include <cstdint>
#include <string>

namespace kv::protobuffers::datadictionary {

struct Database {
  std::string Name;
  std::string Type;
  std::string PermSpace;
  std::string SpoolSpace;
  std::string TempSpace;
  int32_t AccessCount = 0;
  std::string LastAccess;
  std::string AccountName;
  std::string FallBack;
  std::string JournalFlag;
  std::string OwnerName;
  std::string CreatorName;
  std::string CommentString;
};

// A table or a view of a database's object list.
struct Table {
  std::string Name;
  std::string Type;
  std::string RawTableKind;
  std::string CreatorName;
  int32_t AccessCount = 0;
  std::string LastAccess;
  int32_t Version = 0;
  std::string Fallback;
  std::string Queue;
  std::string CommentString;
  std::string Sql;
  std::string Check;
  std::string Commit;
  std::string Journal;
};
using View = Table;

struct Column {
  std::string Name;
  std::string Format;
  std::string Title;
  std::string ColumnType;
  std::string UdtName;
  int32_t Length = 0;
  std::string DefaultValue;
  std::string Nullable;
  std::string Comment;
  int32_t TotalDigits = 0;
  int32_t FractionalDigits = 0;
  int32_t ColumnId = 0;
  std::string UpperCase;
  std::string Compressible;
  std::string Creator;
  int32_t AccessCount = 0;
  std::string LastAccess;
  std::string CompressValueList;
  std::string CharType;
  std::string SPParameterType;
};

// One row of a table's index list: which index type a column takes part in.
struct Index {
  std::string ColumnName;
  std::string IndexType;
};

}  // namespace kv::protobuffers::datadictionary
