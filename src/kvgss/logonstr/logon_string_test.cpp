/*
 * Checks the logon-text parser by running tables of texts through it and comparing the return
 * code, the raw status and the outputs that were set. The helper struct asks for all eleven
 * outputs, turns the non-null ones into a map by name, and releases them when it goes out of
 * scope. Further tests call the parser directly to check that unwanted keys are skipped and that
 * statuses pass through a caller's mapper.
 */
#include "src/kvgss/logonstr/logon_string.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

namespace kvgss {
namespace {

// Every output asked for; the set ones by name.
struct All {
  char* o[11] = {};
  uint32_t status = 0;
  uint32_t major = 0;
  static constexpr const char* kNames[11] = {"pos",  "authcid", "password", "realm", "authzid", "mech",
                                             "user", "profile", "userprops", "cred", "token"};
  // The outputs are passed in the order of kNames, so the two must change together; otherwise
  // Set() would report values under the wrong names.
  All(const char* text, int flags) {
    major = parse_logon_string(&status, text, &o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], &o[7], &o[8], &o[9],
                               &o[10], flags);
  }
  ~All() {
    for (char*& p : o) logon_string_release(&p);
  }
  // Null outputs are left out, so comparing the whole map also catches an output that was set
  // unexpectedly. An empty value would still appear, as an empty string.
  std::map<std::string, std::string> Set() const {
    std::map<std::string, std::string> m;
    for (int i = 0; i < 11; ++i)
      if (o[i]) m[kNames[i]] = o[i];
    return m;
  }
};

using M = std::map<std::string, std::string>;

TEST(LogonString, ItemsAndValues) {
  struct Case {
    const char* text;
    int flags;
    M want;
  } cases[] = {
      {"authcid=bob password=\"a \"\"b\" realm=R", 0, M{{"authcid", "bob"}, {"password", "a \"b"}, {"realm", "R"}}},
      {"AUTHCID=bob", 0, M{{"authcid", "bob"}}},
      {"token=abc,ignored rest", 7, M{{"token", "abc"}}},
      {",,word,user=bob", 7, M{{"user", "bob"}}},
      {",anything at all", 7, M{}},
      {"authcid= password=x", 0, M{{"authcid", "password=x"}}},
      {"user='it''s'", 0, M{{"user", "it's"}}},
      {"user=\"open", 0, M{{"user", "open"}}},
      {"alice@R@@pw profile=P", 7, M{{"pos", "alice@R@@pw"}, {"authcid", "alice@R"}, {"password", "pw"}, {"profile", "P"}}},
      {"a@@b@@c\\tx", 2, M{{"pos", "a@@b@@c\\tx"}, {"authcid", "a@@b"}, {"password", "c\tx"}}},
      {"  mech=KV2   cred=c  ", 7, M{{"mech", "KV2"}, {"cred", "c"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    All a(c.text, c.flags);
    EXPECT_EQ(a.major, 0u);
    EXPECT_EQ(a.status, kLogonOk);
    EXPECT_EQ(a.Set(), c.want);
  }
}

// Several cases set an output before they fail: "authcid=a realm=r authcid=b" has stored two
// values when the repeat is met. The empty map shows that they were released again.
TEST(LogonString, FailuresClearEveryOutput) {
  struct Case {
    const char* text;
    int flags;
    uint32_t status;
  } cases[] = {
      {"authcid=a realm=r authcid=b", 0, kLogonTwiceAuthcid},
      {"token=a token=b", 7, kLogonTwiceToken},
      {"user=bob stray", 7, kLogonUnknown},
      {",,word user=bob", 7, kLogonBadLeading},
      {"a@@", 2, kLogonUnknown},
      {"@@pw", 2, kLogonUnknown},
      {"nosplit", 2, kLogonUnknown},
      {"a/b realm=r", 7, kLogonUnknown},
      {"a@", 7, kLogonUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    All a(c.text, c.flags);
    EXPECT_EQ(a.major, kGssFailure);
    EXPECT_EQ(a.status, c.status);
    EXPECT_TRUE(a.Set().empty());
  }
}

// The user item comes first and has a null output, so the token is found only if the parser reads
// past the unwanted value.
TEST(LogonString, OnlyRequestedKeysAreKept) {
  char* token = nullptr;
  uint32_t status = 0;
  EXPECT_EQ(parse_logon_string(&status, "user=u token=t", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, &token, 7),
            0u);
  ASSERT_NE(token, nullptr);
  EXPECT_STREQ(token, "t");
  logon_string_release(&token);
  EXPECT_EQ(token, nullptr);
}

// kLogonOk is neither 16, 26 nor 0, so it passes through unchanged; that is why the success check
// below expects kLogonOk itself in `minor`.
uint32_t Map(uint32_t v) { return v == 16 ? 0xE3000470 : v == 26 ? 0xE300046F : v == 0 ? 0x2300044C : v; }

TEST(LogonString, StatusesGoThroughTheMapper) {
  uint32_t minor = 0;
  char* token = nullptr;
  EXPECT_EQ(parse_logon_string_status(Map, &minor, "token=a token=b", nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, &token, 7),
            kGssFailure);
  EXPECT_EQ(minor, 0xE300046Fu);
  EXPECT_EQ(token, nullptr);

  EXPECT_EQ(logon_has_explicit_credentials(Map, &minor, "user=u token=t"), 0u);
  EXPECT_EQ(minor, kLogonOk);
  EXPECT_EQ(logon_has_explicit_credentials(Map, &minor, "AUTHCID=u"), 0u);
  // The key is found although it is not at the start, and status 16 reaches `minor` through Map.
  EXPECT_EQ(logon_has_explicit_credentials(Map, &minor, "x authcid=u"), kGssFailure);
  EXPECT_EQ(minor, 0xE3000470u);
}

}  // namespace
}  // namespace kvgss
