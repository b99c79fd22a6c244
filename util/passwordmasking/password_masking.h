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

// A magic cell as it may be shown or logged: password values masked as
// above, and every logdata value (after "logdata=", any letter case) replaced
// by eight asterisks: a quoted value up to its closing quote, else up to the
// next comma, quote or line end. Log-on data has no SQL shape of its own, and
// it carries tokens or directory passwords.
std::string GetSecretMaskedMagic(std::string_view magic);

}  // namespace kv
