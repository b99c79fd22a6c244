/*
 * Compares whole output strings, so text outside a secret must come back byte for byte. A table of
 * SQL goes through GetPasswordMaskedSQL, a loop of magic commands through GetSecretMaskedMagic,
 * and a last test calls the SQL masker from several threads. The expected mask is eight asterisks
 * whatever the secret's length, so the length does not show.
 */
#include "util/passwordmasking/password_masking.h"

#include <thread>

#include <gtest/gtest.h>

namespace kv {
namespace {

struct Case {
  // Doubles as the generated test's name, so it must be unique in the table and hold only letters,
  // digits or underscores.
  const char* name;
  std::string in;
  std::string want;
};
// Failure messages name the case, not its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Masking : public testing::TestWithParam<Case> {};

TEST_P(Masking, Masks) { EXPECT_EQ(GetPasswordMaskedSQL(GetParam().in), GetParam().want); }

// The prefix puts these rows in the suite Table/Masking, apart from the plain Masking tests below.
// In DoubleQuoted the doubled quote belongs to the value, so one mask replaces everything between
// the outer quotes. A profile's parenthesised PASSWORD holds rules and stays, but that exemption
// must end with its statement: ModifyProfileThenUser still expects pw to be masked.
INSTANTIATE_TEST_SUITE_P(
    Table, Masking,
    testing::Values(
        Case{"BareValueEndsAtSemicolon", "CREATE USER u AS PERM=0, PASSWORD=secret;",
             "CREATE USER u AS PERM=0, PASSWORD=********;"},
        Case{"BareValueEndsAtComma", "MODIFY USER u AS PASSWORD = s3cr3t, DEFAULT DATABASE = d",
             "MODIFY USER u AS PASSWORD = ********, DEFAULT DATABASE = d"},
        Case{"BareValueAtEnd", "create user u as password=abc", "create user u as password=********"},
        Case{"DoubleQuoted", "CREATE USER u AS PASSWORD=\"se\"\"c ret\";",
             "CREATE USER u AS PASSWORD=\"********\";"},
        Case{"SingleQuoted", "CREATE USER u AS PASSWORD = 'it''s';",
             "CREATE USER u AS PASSWORD = '********';"},
        Case{"Parenthesised", "CREATE USER u AS PASSWORD(abc) PERM=0",
             "CREATE USER u AS PASSWORD(********) PERM=0"},
        Case{"LowerCaseKeepsCase", "create user Bob as PassWord=Hunter2 perm=0;",
             "create user Bob as PassWord=******** perm=0;"},
        Case{"TwoStatements", "CREATE USER a AS PASSWORD=x1;\nCREATE USER b AS PASSWORD=\"y2\";",
             "CREATE USER a AS PASSWORD=********;\nCREATE USER b AS PASSWORD=\"********\";"},
        Case{"InBlockComment", "/* password=x; */ SELECT 1;", "/* password=x; */ SELECT 1;"},
        Case{"InMultiLineComment", "/* a\n password=x\n */ SELECT 1;",
             "/* a\n password=x\n */ SELECT 1;"},
        Case{"InLineComment", "SELECT 1; -- password=x\nSELECT 2;",
             "SELECT 1; -- password=x\nSELECT 2;"},
        Case{"InQuotedString", "SELECT 'password=x' AS t;", "SELECT 'password=x' AS t;"},
        Case{"RightAfterComment", "/*c*/password=x;", "/*c*/password=********;"},
        Case{"RightAfterString", "SELECT 'a'password=x;", "SELECT 'a'password=********;"},
        Case{"ProfileUnchanged",
             "CREATE PROFILE p AS PASSWORD = (EXPIRE = 90, MAXLOGONATTEMPTS = 3);",
             "CREATE PROFILE p AS PASSWORD = (EXPIRE = 90, MAXLOGONATTEMPTS = 3);"},
        Case{"ModifyProfileThenUser",
             "MODIFY PROFILE p AS PASSWORD = (EXPIRE = 9); CREATE USER u AS PASSWORD = pw;",
             "MODIFY PROFILE p AS PASSWORD = (EXPIRE = 9); CREATE USER u AS PASSWORD = ********;"},
        Case{"UserWithProfile", "CREATE USER u AS PASSWORD = abc, PROFILE = p;",
             "CREATE USER u AS PASSWORD = ********, PROFILE = p;"},
        Case{"NoKeyword", "SELECT * FROM t WHERE c = 'x';", "SELECT * FROM t WHERE c = 'x';"},
        Case{"Empty", "", ""},
        Case{"NonAsciiAroundValue", "CREATE USER \xC3\xBC AS PASSWORD=\xC3\x9F\xC3\x9F;",
             "CREATE USER \xC3\xBC AS PASSWORD=********;"},
        Case{"QuotedBeatsBare", "CREATE USER u AS PASSWORD = \"a b\" PERM=0",
             "CREATE USER u AS PASSWORD = \"********\" PERM=0"}),
    [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// An unquoted logdata value runs to the next comma or the line's end, so token=abc.def is one
// secret despite its equals sign. In quotes of its own a comma is part of the value; inside the
// quoted props a comma ends it, and tmode=ANSI survives. An unclosed quote comes back closed.
TEST(Masking, MagicSecrets) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"%connect p, logdata=token=abc.def", "%connect p, logdata=********"},
      {"%connect p, LogData = \"token=a,b\", rowcount=5", "%connect p, LogData = \"********\", rowcount=5"},
      {"%addconnect name=x, host=h, props=\"logmech=LDAP,logdata=authcid=u pw,tmode=ANSI\"",
       "%addconnect name=x, host=h, props=\"logmech=LDAP,logdata=********,tmode=ANSI\""},
      {"%connect p, password=s3cret, logdata='x'", "%connect p, password=********, logdata='********'"},
      {"%connect p, logdata=\"unclosed", "%connect p, logdata=\"********\""},
      {"%%connect p, logdata=t1\nSELECT 'logdata' FROM t", "%%connect p, logdata=********\nSELECT 'logdata' FROM t"},
      {"%lsconnect", "%lsconnect"},
  };
  // These rows have no names, so a failure prints the input instead.
  for (const auto& c : cases) EXPECT_EQ(GetSecretMaskedMagic(c.in), c.want) << c.in;
}

TEST(Masking, ConcurrentCalls) {
  const std::string in = "CREATE USER u AS PASSWORD='x'; SELECT 'password=y';";
  const std::string want = "CREATE USER u AS PASSWORD='********'; SELECT 'password=y';";
  // Atomic because four threads may add to it; the assertion itself waits for the main thread.
  std::atomic<int> bad{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (GetPasswordMaskedSQL(in) != want) ++bad;
      }
    });
  }
  // The threads hold in, want and bad by reference, so they must finish before the total is read
  // and the locals go away.
  for (auto& t : ts) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace kv
