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

// Whether a setting's name says its value is a secret: it names a password,
// a token, a secret, log-on data or a credential (any letter case, anywhere
// in the name, "access_token" and "myTokenKey" alike). Such values reach a
// log only masked.
bool IsSecretName(std::string_view name);
// The value as a log line shows it: "*****" for a secret name.
std::string LoggedValue(std::string_view name, std::string_view value);

}  // namespace kv
