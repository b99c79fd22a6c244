// Principal lists over 8-bit text and UTF-16 code units. One template does
// both forms; they differ only in the unit type, the characters a domain
// may not escape and how escapes resolve.
#include "src/kvgss/logonstr/principal_list.h"

#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>

namespace kvgss {
namespace {

constexpr uint32_t kGrowth = 10;

bool IsHigh(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

template <class U>
constexpr bool kWide = sizeof(U) == 2;

// Units taken by the character at `p` (a surrogate pair is two).
template <class U>
size_t Step(const U* p, const U* e) {
  if constexpr (kWide<U>) return (IsHigh(*p) && p + 1 < e) ? 2 : 1;
  return 1;
}

// The units between two positions as a field.
template <class U>
principal_field Field(const U* b, const U* e) {
  // `length` counts bytes and `chars` counts characters: a single surrogate pair gives length 4
  // and chars 1. The value points into the list's own text and is not a copy.
  const uint64_t units = static_cast<uint64_t>(e - b);
  uint64_t chars = units;
  if constexpr (kWide<U>)
    for (const U* p = b; p < e; ++p)
      if (IsLow(*p) && p > b && IsHigh(p[-1])) --chars;
  return principal_field{reinterpret_cast<const char*>(b), units * sizeof(U), chars};
}

// A password runs to the end of the entry, is not empty and holds no "@"
// that is not escaped.
template <class U>
bool Password(U* p, U* e, principal_field* out) {
  if (p == e) return false;
  for (U* i = p; i < e;) {
    if (*i == '\\') {
      if (i + 1 >= e) return false;
      i += 1 + Step(i + 1, e);
    } else if (*i == '@') {
      return false;
    } else {
      i += Step(i, e);
    }
  }
  *out = Field(p, e);
  return true;
}

// Cuts one entry, user[@domain][@@password], into fields. Backslash pairs are stepped over, so an
// escaped "@" does not separate, and separators are overwritten with 0 so that the field before
// them is terminated in place. An empty entry is accepted, with an empty user.
template <class U>
bool Entry(U* s, U* e, principal_entry* out) {
  U* i = s;
  while (i < e && *i != '@') {
    if (*i == '\\') {
      if (i + 1 >= e) return false;
      i += 1 + Step(i + 1, e);
    } else {
      i += Step(i, e);
    }
  }
  out->user = Field(s, i);
  if (i == e) return true;
  *i = 0;
  U* at = i + 1;
  if (at < e && *at == '@') {
    *at = 0;
    return Password(at + 1, e, &out->password);
  }
  U* j = at;
  while (j < e && *j != '@') {
    if (*j == '\\') {
      if (j + 1 >= e) return false;
      const U c = j[1];
      // A domain names a host or realm: an escaped separator in it is a
      // mistake, not a character of the name.
      if (c == '/' || c == ':') return false;
      if (!kWide<U> && c == '0') return false;
      j += 1 + Step(j + 1, e);
    } else {
      j += Step(j, e);
    }
  }
  // An "@" with no domain after it fails, as in "a@".
  if (j == at) return false;
  out->domain = Field(at, j);
  if (j == e) return true;
  *j = 0;
  // Only "@@" may follow a domain: "a@R@@pw" has a password, while "a@R@pw" fails.
  if (j + 1 >= e || j[1] != '@') return false;
  j[1] = 0;
  return Password(j + 2, e, &out->password);
}

// Resolves escapes in place, which works because the write position never passes the read
// position. An escape not listed keeps its backslash, whereas the 8-bit form drops it.
void Unescape16(principal_field* f) {
  if (!f->value) return;
  auto* b = reinterpret_cast<uint16_t*>(const_cast<char*>(f->value));
  const uint64_t n = f->length / 2;
  uint64_t w = 0;
  for (uint64_t r = 0; r < n; ++r) {
    uint16_t c = b[r];
    if (c == '\\' && r + 1 < n) {
      const uint16_t next = b[r + 1];
      // 0xFFFF marks an escape that is not listed; 0 could not, because "\0" maps to it.
      uint16_t mapped = 0xFFFF;
      switch (next) {
        case 'n': mapped = 10; break;
        case 'b': mapped = 8; break;
        case 't': mapped = 9; break;
        case '0': mapped = 0; break;
        case '@': mapped = '@'; break;
        default: break;
      }
      if (mapped != 0xFFFF) {
        c = mapped;
        ++r;
      }
    }
    b[w++] = c;
  }
  // Clears what the shortened text leaves behind: "a\tb" written with its backslash goes from 4
  // units to 3, and the fourth becomes 0.
  for (uint64_t k = w; k < n; ++k) b[k] = 0;
  f->length = w * 2;
  uint64_t chars = 0;
  for (uint64_t k = 0; k < w; ++k) {
    // A surrogate half without its partner empties the whole field, which Pick then reports as
    // absent.
    if (IsHigh(b[k])) {
      if (k + 1 >= w || !IsLow(b[k + 1])) {
        f->length = f->chars = 0;
        return;
      }
      ++k;
    } else if (IsLow(b[k])) {
      f->length = f->chars = 0;
      return;
    }
    ++chars;
  }
  f->chars = chars;
}

// Also takes a partly built list. The fields point into `text`, so none may be used afterwards.
// The wipes must precede the frees, and they cover the full blocks, unused entries included.
void Release(principal_list* l) {
  if (!l) return;
  if (l->text) {
    OPENSSL_cleanse(l->text, l->text_length);
    std::free(l->text);
  }
  if (l->entries) {
    OPENSSL_cleanse(l->entries, sizeof(principal_entry) * l->capacity);
    std::free(l->entries);
  }
  std::free(l);
}

// `text_bytes` must include the terminator. If either block cannot be allocated, Release frees the
// other one.
principal_list* NewList(uint64_t text_bytes) {
  auto* l = static_cast<principal_list*>(std::calloc(1, sizeof(principal_list)));
  if (!l) return nullptr;
  l->capacity = kGrowth;
  l->entries = static_cast<principal_entry*>(std::calloc(kGrowth, sizeof(principal_entry)));
  l->text = static_cast<char*>(std::calloc(1, text_bytes));
  l->text_length = text_bytes;
  if (!l->entries || !l->text) {
    Release(l);
    return nullptr;
  }
  return l;
}

template <class U>
bool AddEntry(principal_list* l, U* s, U* e, uint32_t flags) {
  if (l->count == l->capacity) {
    // A full list of 10 entries grows to 20. The move is done by hand because realloc could free
    // the old block without wiping it. The fields stay valid, since they point into the text,
    // which does not move.
    const uint32_t grown = l->capacity + kGrowth;
    auto* more = static_cast<principal_entry*>(std::calloc(grown, sizeof(principal_entry)));
    if (!more) return false;
    std::memcpy(more, l->entries, sizeof(principal_entry) * l->capacity);
    OPENSSL_cleanse(l->entries, sizeof(principal_entry) * l->capacity);
    std::free(l->entries);
    l->entries = more;
    l->capacity = grown;
  }
  principal_entry* en = &l->entries[l->count];
  std::memset(en, 0, sizeof *en);
  if (!Entry(s, e, en)) return false;
  // Escapes are resolved only after Entry has found the separators; any earlier, an escaped "@"
  // would be taken for one.
  principal_field* fields[3] = {&en->user, &en->password, &en->domain};
  const uint32_t bits[3] = {kPrincipalUnescapeUser, kPrincipalUnescapePassword, kPrincipalUnescapeDomain};
  for (int k = 0; k < 3; ++k)
    if (flags & bits[k]) {
      if constexpr (kWide<U>)
        Unescape16(fields[k]);
      else
        principal_field_unescape(fields[k]);
    }
  ++l->count;
  return true;
}

// Splits the copy at every "/" that is not escaped and parses each entry.
template <class U>
principal_list* Split(principal_list* l, U* t, size_t n, uint32_t flags) {
  U* start = t;
  U* end = t + n;
  for (U* i = t; i < end;) {
    if (*i == '\\') {
      // A backslash takes the next character with it, so "\/" does not split. A lone backslash at
      // the very end is stepped over here and refused later by the entry parser.
      i += (i + 1 < end) ? 1 + Step(i + 1, end) : 1;
    } else if (*i == '/') {
      *i = 0;
      // On failure the list is released here, so the parse functions return the result with no
      // cleanup of their own.
      if (!AddEntry(l, start, i, flags)) {
        Release(l);
        return nullptr;
      }
      start = ++i;
    } else {
      i += Step(i, end);
    }
  }
  // For "a/b" the loop adds "a" and this adds "b". A trailing "/" adds nothing more, while "a//b"
  // has an empty entry in the middle.
  if (start < end && !AddEntry(l, start, end, flags)) {
    Release(l);
    return nullptr;
  }
  return l;
}

const principal_field* Pick(const principal_list* l, uint32_t index, int which) {
  if (!l || index >= l->count) return nullptr;
  const principal_entry& e = l->entries[index];
  const principal_field* f = which == 0 ? &e.user : which == 1 ? &e.password : &e.domain;
  // An empty field is reported like a missing one: for "@R" the user is null.
  return f->value && f->length ? f : nullptr;
}

}  // namespace

// Rewrites the field within the list's own text, as the result is never longer: "a\@b" shrinks
// from 4 bytes to 3 and the freed byte is zeroed. A lone backslash at the end is kept.
void principal_field_unescape(principal_field* f) {
  if (!f || !f->value) return;
  char* b = const_cast<char*>(f->value);
  uint64_t w = 0;
  for (uint64_t r = 0; r < f->length; ++r) {
    char c = b[r];
    if (c == '\\' && r + 1 < f->length) {
      const char next = b[++r];
      switch (next) {
        case 'n': c = '\n'; break;
        case 'b': c = '\b'; break;
        case 't': c = '\t'; break;
        case '0': c = '\0'; break;
        default: c = next; break;
      }
    }
    b[w++] = c;
  }
  for (uint64_t k = w; k < f->length; ++k) b[k] = 0;
  f->length = f->chars = w;
}

// An empty text gives a list with no entries; null means a null text, a failed allocation or a
// malformed entry. Separators are overwritten in the copy, so the caller's text stays unchanged.
principal_list* principal_list_parse(const char* text, uint32_t flags) {
  if (!text) return nullptr;
  const size_t n = std::strlen(text);
  principal_list* l = NewList(n + 1);
  if (!l) return nullptr;
  std::memcpy(l->text, text, n + 1);
  return Split(l, reinterpret_cast<uint8_t*>(l->text), n, flags);
}

// `length` is in bytes, and a zero unit inside it does not end the text. Null `bytes` is accepted
// when `length` is 0.
principal_list* principal_list_parse_utf16(const void* bytes, uint64_t length, uint32_t flags) {
  if (!bytes && length) return nullptr;
  // A character cut off by the end of the bytes.
  if (length % 2) return nullptr;
  principal_list* l = NewList(length + 2);
  if (!l) return nullptr;
  l->utf16 = 1;
  if (length) std::memcpy(l->text, bytes, length);
  auto* u = reinterpret_cast<uint16_t*>(l->text);
  const size_t n = length / 2;
  // Unpaired surrogate halves must be refused before Split, because Step takes a high half and the
  // unit after it as one character without checking the second.
  for (size_t i = 0; i < n; ++i) {
    if (IsHigh(u[i]) && i + 1 < n && IsLow(u[i + 1])) {
      ++i;
    } else if (IsHigh(u[i]) || IsLow(u[i])) {
      Release(l);
      return nullptr;
    }
  }
  return Split(l, u, n, flags);
}

uint32_t principal_list_count(const principal_list* l) { return l ? l->count : 0; }
const principal_field* principal_list_user(const principal_list* l, uint32_t i) { return Pick(l, i, 0); }
const principal_field* principal_list_password(const principal_list* l, uint32_t i) { return Pick(l, i, 1); }
const principal_field* principal_list_domain(const principal_list* l, uint32_t i) { return Pick(l, i, 2); }
// Returns -1 for a null list, which keeps it apart from 0 for an 8-bit one.
int principal_list_is_utf16(const principal_list* l) { return l ? static_cast<int>(l->utf16) : -1; }
void principal_list_free(principal_list* l) { Release(l); }

}  // namespace kvgss
