// Masking of password values in SQL text before it is logged or stored in the
// history. The text that runs is never changed: only copies meant for people
// to read pass through here.
//
// This is a text heuristic, not a SQL parser: four patterns find values after
// the PASSWORD keyword (double-quoted, single-quoted, in parentheses, bare);
// matches that start inside a comment or a quoted string are passed over, and
// so are the password attributes of CREATE/MODIFY PROFILE statements.
#pragma once

#include <string>
#include <string_view>

namespace kv {

// Returns `sql` with every password value replaced by eight asterisks (kept in
// the value's quotes or parentheses). Never fails; safe to call concurrently.
std::string GetPasswordMaskedSQL(std::string_view sql);

}  // namespace kv
