/*
 * Checks the text and the numeric codes of the errors the driver builds: the bracketed prefix, the
 * stack frames under the first line, the causes below them, and the code read back out of the
 * result. The tests build errors directly from a connection or a plain text and compare what
 * Text() gives, so the exact layout is what they pin. The recursion and its wrapper shape the call
 * stack on purpose, so their noinline attributes and their places inside or outside the anonymous
 * namespace are part of the test. The frame patterns contain this file's own name, so renaming the
 * file breaks them.
 */
#include "korvelinsql/outcome/driver_errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <openssl/evp.h>

#include <filesystem>

#include "korvelinsql/outcome/call_stack.h"
#include "korvelinsql/outcome/connection.h"

namespace korvelinsql {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// A text without a newline makes find return npos, and substr then gives the whole text, so
// one-line errors work too.
std::string firstLine(const kv::Error& e) {
  std::string t = e.Text();
  return t.substr(0, t.find('\n'));
}

TEST(DriverErrors, CodeWithCauseAndFrames) {
  KorvelinConnection conn;
  conn.m_uSessionNo = 1234;
  kv::Error eof("EOF");
  kv::Error lost = makeDriverErrorCode(conn, eof, 503, "Lost connection to the Korvelin Database");
  EXPECT_EQ(firstLine(lost), "[Version 17.20.7] [Session 1234] [Korvelin SQL Driver] [Error 503] Lost connection to "
                             "the Korvelin Database");
  std::string t = lost.Text();
  // The first frame names this test's body, its callers follow, then the cause.
  EXPECT_THAT(t, MatchesRegex(".*\n at [^ ]+ driver_errors_test\\.cpp:[0-9]+(\n at [^ ]+ [^ ]+:0x[0-9a-f]+)+"
                              "\nCaused by EOF"));
  EXPECT_EQ(getErrorCode(lost), 503);

  kv::Error outer = makeDriverError(conn, lost, "Failure receiving message header");
  EXPECT_EQ(firstLine(outer), "[Version 17.20.7] [Session 1234] [Korvelin SQL Driver] Failure receiving message header");
  // The inner error is nested whole, with its own frames and its own cause.
  EXPECT_THAT(outer.Text(), HasSubstr("\nCaused by " + t));
  // This error was built without a code, so the 503 comes from the cause nested in it.
  EXPECT_EQ(getErrorCode(outer), 503);

  // With a code at both levels the outer one wins: 549, not the 503 beneath it.
  kv::Error own = makeDriverErrorCode(conn, lost, 549, "x");
  EXPECT_EQ(getErrorCode(own), 549);
}

// Counts frames by the lead of their lines. The search resumes at at + 1 because resuming at the
// match itself would find it again forever.
int frameLines(const std::string& text) {
  int n = 0;
  for (size_t at = text.find("\n at "); at != std::string::npos; at = text.find("\n at ", at + 1)) ++n;
  return n;
}

}  // namespace

// Outside the anonymous namespace, so that the program's symbol table names
// its frames.
__attribute__((noinline)) kv::Error errorAtDepth(const KorvelinConnection& conn, int depth) {
  // The error is built at depth 0, so a call with depth n leaves n + 1 frames of this function on
  // the stack.
  if (depth == 0) return makeDriverError(conn, {}, "deep");
  kv::Error e = errorAtDepth(conn, depth - 1);
  asm volatile("");  // no tail call: every level keeps its frame
  return e;
}

namespace {

// A function the program does not name: its frame is left out of the text.
__attribute__((noinline)) kv::Error hiddenCaller(const KorvelinConnection& conn) {
  // Depth 2 gives three errorAtDepth frames inside this one. The pattern in the next test counts
  // on that: one frame with a line number, then exactly two in the 0x form.
  kv::Error e = errorAtDepth(conn, 2);
  asm volatile("");
  return e;
}

TEST(DriverErrors, NamelessFramesAreLeftOut) {
  KorvelinConnection conn;
  const std::string text = hiddenCaller(conn).Text();
  EXPECT_THAT(text, Not(HasSubstr(" ?? "))) << text;
  // The named frames inside and outside the nameless one are all there.
  EXPECT_THAT(text, MatchesRegex(".*deep\n at .*errorAtDepth driver_errors_test\\.cpp:[0-9]+(\n at .*errorAtDepth "
                                 "[^ ]+:0x[0-9a-f]+){2}(\n at [^?][^ ]* [^ ]+:0x[0-9a-f]+)+"))
      << text;
}

TEST(DriverErrors, FramesRunOutwardToAtMost64) {
  KorvelinConnection conn;
  // The baseline: a single errorAtDepth frame plus whatever lies outside the test body.
  kv::Error shallow = errorAtDepth(conn, 0);
  const std::string own = shallow.Text();
  EXPECT_THAT(own, HasSubstr("errorAtDepth driver_errors_test.cpp:"));
  // The recursion's own frames, then the test body's callers.
  EXPECT_GE(frameLines(errorAtDepth(conn, 5).Text()), frameLines(own) + 5);
  // Depth 100 alone would give 101 frames, so an exact 64 shows the cap at work.
  EXPECT_EQ(frameLines(errorAtDepth(conn, 100).Text()), 64);
}

// Runs once per digest, but only the first call records the stack; later calls find the string
// filled and leave it alone.
void onDigest(EVP_MD*, void* arg) {
  auto* seen = static_cast<std::string*>(arg);
  if (seen->empty()) *seen = simpleCallStack("|");
}

TEST(DriverErrors, ModuleSummaryNamesEachModuleOnceOutermostFirst) {
  // The link leads to the running executable, so the expected name follows the binary instead of
  // being written here.
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  EXPECT_EQ(simpleCallStack(" "), program);  // the C library and the run time are left out
  // Called back from the crypto library, which was met after the program.
  Dl_info crypto{};
  // Gives the path of the module that holds this function. It must succeed before dli_fname is
  // read, hence ASSERT.
  ASSERT_TRUE(dladdr(reinterpret_cast<void*>(&EVP_MD_do_all_provided), &crypto));
  const std::filesystem::path lib(crypto.dli_fname);
  std::string seen;
  EVP_MD_do_all_provided(nullptr, onDigest, &seen);
  // The stack holds the program (onDigest), the library, then the program again (the test body).
  // The program is listed once, at the place of its innermost frame, so the library stands before
  // it. A library is named with its last directory, the program by file name alone.
  EXPECT_EQ(seen, lib.parent_path().filename().string() + "/" + lib.filename().string() + "|" + program);
}

TEST(DriverErrors, SecurityForms) {
  ConParams p;
  // The mechanism name appears in the wanted texts of 1206, 1215 and 1216.
  p.M_sLogMech = "KRB5";
  KorvelinConnection conn(p);
  // Each row holds the two status numbers, a part of the first line, and the code to be read back.
  // The 851968 row has no [Error n] part, so its code is 0.
  struct Case {
    uint32_t major, minor;
    std::string want;
    int code;
  } cases[] = {
      {1206, 0,
       "[Version 17.20.7] [Session 0] [Korvelin Security] [Error 1206] Gateway does not support logon mechanism KRB5 "
       "from gss_init maj_stat=1206 (0x4B6) min_stat=0 (0x0)",
       1206},
      {851968, 0xE1000093u,
       "[Version 17.20.7] [Session 0] [Korvelin Security] Error from gss_init maj_stat=851968 (0xD0000) "
       "min_stat=3774873747 (0xE1000093)",
       0},
      {1200, 0, "[Error 1200] Memory allocation failure from", 1200},
      {1201, 0, "[Error 1201] Invalid parameter value from", 1201},
      {1215, 0, "[Error 1215] Invalid logon mechanism KRB5 from", 1215},
      {1216, 0, "[Error 1216] Character set not supported by logon mechanism KRB5 from", 1216},
  };
  for (const auto& c : cases) {
    kv::Error e = makeSecurityError(conn, "gss_init", c.major, c.minor);
    EXPECT_THAT(firstLine(e), HasSubstr(c.want));
    EXPECT_THAT(e.Text(), ::testing::Not(HasSubstr("Caused by")));
    EXPECT_EQ(getErrorCode(e), c.code) << c.major;
  }
}

// An empty error on either side disappears without leaving a separator, and two empty ones stay
// ok, so errors can be gathered in a loop that starts from an empty one.
TEST(DriverErrors, Joining) {
  kv::Error a("A"), b("B"), none;
  EXPECT_EQ(chainError(a, b).Text(), "A\nFollowed by B");
  EXPECT_EQ(chainErrors(a, b).Text(), "A\nB");
  EXPECT_EQ(chainError(a, none).Text(), "A");
  EXPECT_EQ(chainError(none, b).Text(), "B");
  EXPECT_TRUE(chainError(none, none).ok());
  EXPECT_EQ(chainErrors(none, b).Text(), "B");
  EXPECT_EQ(enumerateErrors({a, b}).Text(), "Error 1 of 2: A\nError 2 of 2: B");
}

// A bracket that does not hold digits alone is passed over and the search goes on, so the row with
// x, 3807 and 5 gives 3807. A number out of range gives 0, just like no code at all.
TEST(DriverErrors, GetErrorCode) {
  struct Case {
    const char* text;
    int code;
  } cases[] = {
      {"no bracket", 0},
      {"[Error ] none", 0},
      {"[Error x1] none", 0},
      {"[Error 12a] none", 0},
      {"[Error 7]", 7},
      {"[Error x] then [Error 3807] and [Error 5]", 3807},
      {"a\nCaused by [Error 503] lost", 503},
      {"[Error 99999999999] too big", 0},
  };
  // The explicit string_view picks the overload for plain text; the line after the loop covers the
  // one for kv::Error.
  for (const auto& c : cases) EXPECT_EQ(getErrorCode(std::string_view(c.text)), c.code) << c.text;
  EXPECT_EQ(getErrorCode(kv::Error()), 0);
}

TEST(DriverErrors, PlainFormHasNoPrefix) {
  kv::Error e = formatError(kv::Error("bad json"), "Unable to parse JSON connection parameters");
  EXPECT_THAT(e.Text(), StartsWith("Unable to parse JSON connection parameters\n at "));
  EXPECT_THAT(e.Text(), HasSubstr("\nCaused by bad json"));
  // With an empty first argument the "Caused by" part is left out altogether.
  EXPECT_EQ(formatStackTrace("", "m").find("Caused by"), std::string::npos);
}

}  // namespace
}  // namespace korvelinsql
