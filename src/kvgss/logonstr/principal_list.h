// Principal lists: the parsed form of a logon name that names one or more
// principals, "user", "user@domain", "user@@password" or
// "user@domain@@password", several separated by "/", a backslash escaping
// the character after it. One grammar over 8-bit text and over UTF-16 code
// units (host byte order).
//
// The list parses its own copy of the text in place: delimiters become
// terminators, escapes are resolved inside the copy and every field points
// into it. The copy may hold passwords, so releasing the list zeroes it.
#pragma once

#include <cstdint>

namespace kvgss {

// Bits of the flags argument: which fields get their escapes resolved.
inline constexpr uint32_t kPrincipalUnescapeUser = 1;
inline constexpr uint32_t kPrincipalUnescapePassword = 2;
inline constexpr uint32_t kPrincipalUnescapeDomain = 4;

struct principal_field {
  const char* value;  // into the list's text; null when absent
  uint64_t length;    // bytes
  uint64_t chars;     // UTF-16 form: characters (a surrogate pair counts one)
};

struct principal_entry {
  principal_field user;
  principal_field password;
  principal_field domain;
};

struct principal_list {
  uint32_t capacity;  // entries allocated: 10, then 10 more at a time
  uint32_t count;
  uint32_t utf16;
  uint64_t text_length;  // bytes of `text`
  char* text;
  principal_entry* entries;
};

// Null on any syntax error, invalid UTF-16 or allocation failure; a list is
// never returned in part.
principal_list* principal_list_parse(const char* text, uint32_t flags);
principal_list* principal_list_parse_utf16(const void* bytes, uint64_t length, uint32_t flags);

uint32_t principal_list_count(const principal_list* list);
// Null when the index is not below the count or the field is absent or empty.
const principal_field* principal_list_user(const principal_list* list, uint32_t index);
const principal_field* principal_list_password(const principal_list* list, uint32_t index);
const principal_field* principal_list_domain(const principal_list* list, uint32_t index);
// 0 or 1; -1 for no list.
int principal_list_is_utf16(const principal_list* list);
// Zeroes the text copy, then releases it and the record. Nothing for null.
void principal_list_free(principal_list* list);

// The 8-bit unescape of one field, in place: \n \b \t \0 become line feed,
// backspace, tab and the zero byte; a backslash before any other character
// gives that character.
void principal_field_unescape(principal_field* field);

}  // namespace kvgss
