// The CSV field form of the stored result sets (see CsvRows in sql.h).
#include <cstring>

#include "platform/sql/sql.h"

namespace kv::sql {

void AppendCsvField(std::string& out, std::string_view v) {
  out += '"';
  // Whole runs between quotes at a time; each quote is doubled.
  for (;;) {
    const void* q = v.empty() ? nullptr : std::memchr(v.data(), '"', v.size());
    if (!q) break;
    size_t n = static_cast<size_t>(static_cast<const char*>(q) - v.data()) + 1;
    out.append(v.data(), n);
    out += '"';
    v.remove_prefix(n);
  }
  out.append(v.data(), v.size());
  out += '"';
}

}  // namespace kv::sql
