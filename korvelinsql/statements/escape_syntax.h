// The escape-syntax translator: one pass over a request text that copies
// quoted strings, quoted names, comments and pass-through sections as they
// are, sends every line break of ordinary text as a carriage return, and
// translates the brace clauses (dates, times, timestamps, outer joins,
// calls, LIKE escapes and function blocks). Function blocks name a portable
// scalar function or one of the driver's escape functions, which set fields
// of the request's rows object or the connection. Malformed escapes are
// refused before anything is sent.
#pragma once

#include <string>
#include <span>
#include <string_view>

#include "util/error.h"

namespace korvelinsql {

class KorvelinRows;

// The arguments of one function block.
struct EscapeArgs {
  std::string name;  // as written, surrounding white space removed
  int count = 0;
  std::string a[4];  // the first four arguments, white space removed
  std::string all;   // everything between the parentheses, white space removed
};

// One entry of a function table. `counts` lists the allowed argument counts
// (-1: any); the first is named in the count message. The producer returns
// the text that replaces the block and may set `err`.
struct EscapeEntry {
  std::string_view name;
  int counts[2];
  std::string (*produce)(KorvelinRows& rows, const EscapeArgs& args, kv::Error& err);
  bool (*active)(const KorvelinRows& rows) = nullptr;  // null: always
};

// Translates `requestText` into rows.Options().m_sNativeSQL (stored only on success).
kv::Error toNativeSQL(KorvelinRows& rows, std::string_view requestText);

// The driver escape functions, tried after the scalar functions.
std::span<const EscapeEntry> driverEscapeFunctions();

// Field delimiter of KORVELIN_FIELD_SEP / KORVELIN_FIELD_QUOTE: a quoted
// single character; empty when invalid.
std::string validateFieldDelimiter(std::string_view text);

}  // namespace korvelinsql
