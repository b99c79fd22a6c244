/*
 * Parses short principal strings and checks the fields, counts and refusals that come back, first
 * in the 8-bit form and then in UTF-16. The tables pair an input with the entries it must give,
 * and Text turns an absent field into an empty optional so that both sides compare directly. The
 * flags value 7 is 1 + 2 + 4, so all three kinds of field get their escapes resolved.
 */
#include "src/kvgss/logonstr/principal_list.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kvgss {
namespace {

std::optional<std::string> Text(const principal_field* f) {
  if (!f) return std::nullopt;
  return std::string(f->value, f->length);
}

// The order is user, domain, password, as in the text, while principal_entry holds the password
// before the domain.
struct Parsed {
  std::optional<std::string> user, domain, password;
};

TEST(PrincipalList, AcceptedForms) {
  struct Case {
    const char* text;
    std::vector<Parsed> entries;
  } cases[] = {
      {"alice", {{"alice", {}, {}}}},
      {"alice@EXAMPLE", {{"alice", "EXAMPLE", {}}}},
      {"@EXAMPLE", {{{}, "EXAMPLE", {}}}},
      {"alice@@pw", {{"alice", {}, "pw"}}},
      {"alice@EXAMPLE@@pw", {{"alice", "EXAMPLE", "pw"}}},
      {"a@R/b@@x", {{"a", "R", {}}, {"b", {}, "x"}}},
      {"a/", {{"a", {}, {}}}},
      {"a//b", {{"a", {}, {}}, {{}, {}, {}}, {"b", {}, {}}}},
      {"", {}},
      // Escapes stay inside their field; "\n" becomes a line feed, "\/" does not split.
      {"al\\@ice@R\\@S@@p\\@w", {{"al@ice", "R@S", "p@w"}}},
      {"a\\nb\\/c", {{"a\nb/c", {}, {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    principal_list* l = principal_list_parse(c.text, 7);
    ASSERT_NE(l, nullptr);
    // Fatal on a mismatch, because the loop below takes its bound from the expected entries and
    // not from the list.
    ASSERT_EQ(principal_list_count(l), c.entries.size());
    for (uint32_t i = 0; i < c.entries.size(); ++i) {
      EXPECT_EQ(Text(principal_list_user(l, i)), c.entries[i].user);
      EXPECT_EQ(Text(principal_list_domain(l, i)), c.entries[i].domain);
      EXPECT_EQ(Text(principal_list_password(l, i)), c.entries[i].password);
    }
    EXPECT_EQ(principal_list_user(l, principal_list_count(l)), nullptr);
    EXPECT_EQ(principal_list_is_utf16(l), 0);
    principal_list_free(l);
  }
  EXPECT_EQ(principal_list_is_utf16(nullptr), -1);
}

TEST(PrincipalList, RefusedForms) {
  // An unescaped "@" inside a password is refused, though the escaped one passes above. The last
  // text has a good first entry, which does not save the list.
  for (const char* text : {"a@R@x", "a@", "a@@", "a@R@", "a@R@@", "a@@p@w", "a\\", "a@@p\\", "a@R\\0", "a@R\\/x",
                           "a@R\\:x", "ok/a@"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(principal_list_parse(text, 7), nullptr);
  }
}

TEST(PrincipalList, EscapesResolveOnlyForTheFlaggedFields) {
  principal_list* l = principal_list_parse("a\\tb@@c\\td", kPrincipalUnescapePassword);
  ASSERT_NE(l, nullptr);
  // The user keeps its four characters, backslash included, while the password shrinks from four
  // characters to three.
  EXPECT_EQ(Text(principal_list_user(l, 0)), "a\\tb");
  EXPECT_EQ(Text(principal_list_password(l, 0)), "c\td");
  principal_list_free(l);
}

TEST(PrincipalList, GrowsPastTenEntries) {
  std::string text;
  for (int i = 0; i < 11; ++i) text += (i ? "/u" : "u") + std::to_string(i);
  principal_list* l = principal_list_parse(text.c_str(), 7);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->count, 11u);
  // Ten entries fill the first allocation, so the eleventh makes it 10 + 10 = 20. Index 10, read
  // below, is the first entry in the added part.
  EXPECT_EQ(l->capacity, 20u);
  EXPECT_EQ(Text(principal_list_user(l, 10)), "u10");
  principal_list_free(l);
}

std::vector<uint16_t> U16(const std::u16string& s) { return std::vector<uint16_t>(s.begin(), s.end()); }

TEST(PrincipalList, Utf16Form) {
  // A user with a character outside the basic plane, a domain and a password.
  std::vector<uint16_t> t = U16(u"\U0001F600x@R@@p\\@w");
  principal_list* l = principal_list_parse_utf16(t.data(), t.size() * 2, 7);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(principal_list_is_utf16(l), 1);
  const principal_field* u = principal_list_user(l, 0);
  ASSERT_NE(u, nullptr);
  // The surrogate pair takes 4 bytes and "x" takes 2, which makes 6 bytes but only 2 characters.
  EXPECT_EQ(u->length, 6u);
  EXPECT_EQ(u->chars, 2u);
  const principal_field* p = principal_list_password(l, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(p->value), p->length / 2), u"p@w");
  principal_list_free(l);

  // A backslash before another character is kept in the UTF-16 form.
  t = U16(u"a\\qb");
  l = principal_list_parse_utf16(t.data(), t.size() * 2, 7);
  ASSERT_NE(l, nullptr);
  // All four code units stay, 4 * 2 = 8 bytes; the 8-bit form would drop the backslash.
  EXPECT_EQ(principal_list_user(l, 0)->length, 8u);
  principal_list_free(l);

  // An escaped "0" in a domain is allowed here; "/" and ":" are not.
  t = U16(u"a@R\\0");
  l = principal_list_parse_utf16(t.data(), t.size() * 2, 7);
  EXPECT_NE(l, nullptr);
  principal_list_free(l);
  // The last two texts hold unpaired surrogates: a low half with nothing before it, and a high
  // half that ends the text.
  for (const std::u16string& bad : {std::u16string(u"a@R\\/"), std::u16string(u"a@R\\:"),
                                    std::u16string(1, char16_t(0xDC00)), std::u16string(u"a") + char16_t(0xD800)}) {
    t = U16(bad);
    EXPECT_EQ(principal_list_parse_utf16(t.data(), t.size() * 2, 7), nullptr);
  }
  // A character cut off by the end of the bytes.
  t = U16(u"ab");
  // Three bytes are one whole code unit and half of the next.
  EXPECT_EQ(principal_list_parse_utf16(t.data(), 3, 7), nullptr);
}

}  // namespace
}  // namespace kvgss
