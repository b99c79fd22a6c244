/*
 * Checks the flag parser against the kernel's own option table, KernelOptions(), so a changed
 * option type or default can fail here just as a changed parser can. The parsing and usage tests
 * look only at what ParseFlags and FlagUsage return. The last test goes on through BindCommandLine
 * into the shared Registry, and resets it before and after so that its values do not leak into
 * other tests.
 */
#include "internal/config/flags.h"

#include <gtest/gtest.h>

#include <sstream>

#include "internal/config/options.h"
#include "internal/config/registry.h"
#include "platform/platform.h"

namespace kv::config {
namespace {

FlagParse P(std::vector<std::string> args) { return ParseFlags(KernelOptions(), args); }

TEST(Flags, DashesValuesAndBools) {
  auto r = P({"--loglevel", "debug", "-logstdout", "-cachesize=7", "--logcompress=false", "rest", "-x"});
  ASSERT_EQ(r.status, FlagParse::Status::kOk) << r.error;
  EXPECT_EQ(r.given["loglevel"], "debug");
  EXPECT_EQ(r.given["logstdout"], true);
  EXPECT_EQ(r.given["cachesize"], 7);
  EXPECT_EQ(r.given["logcompress"], false);
  // Parsing stops at the first non-option.
  EXPECT_EQ(r.rest, (std::vector<std::string>{"rest", "-x"}));
}

TEST(Flags, BareBoolDoesNotTakeNextArgument) {
  // testmode is a boolean, so the separate word "false" counts as the first non-option: the flag
  // reads true and the word lands in rest.
  auto r = P({"-testmode", "false"});
  ASSERT_EQ(r.status, FlagParse::Status::kOk);
  EXPECT_EQ(r.given["testmode"], true);
  EXPECT_EQ(r.rest, std::vector<std::string>{"false"});
}

TEST(Flags, Errors) {
  struct Case {
    std::vector<std::string> args;
    FlagParse::Status want;
  } cases[] = {
      {{"-nosuch"}, FlagParse::Status::kError},
      {{"-cachesize", "abc"}, FlagParse::Status::kError},
      {{"-cachesize"}, FlagParse::Status::kError},
      {{"-logstdout=maybe"}, FlagParse::Status::kError},
      {{"-h"}, FlagParse::Status::kHelp},
      {{"--help"}, FlagParse::Status::kHelp},
  };
  for (auto& c : cases) EXPECT_EQ(P(c.args).status, c.want) << c.args[0];
}

TEST(Flags, UsageShowsHelpAndDefaults) {
  std::string u = FlagUsage("korvelinkernel", KernelOptions());
  EXPECT_NE(u.find("  -loglevel string\n    \tLogging level (debug, info, warn, error, fatal, panic) (default \"info\")\n"),
            std::string::npos);
  EXPECT_NE(u.find("  -logstdout\n    \tWrite log entries to stdout\n"), std::string::npos);
  EXPECT_NE(u.find("  -maxchunksize int64\n"), std::string::npos);
  EXPECT_NE(u.find("(default true)"), std::string::npos);
  // Pins the size of the option table, so adding or removing an option means changing this number
  // too.
  EXPECT_EQ(KernelOptions().size(), 28u);
}

TEST(Flags, BindCommandLine) {
  Registry::Instance().Reset();
  std::ostringstream err;
  EXPECT_FALSE(BindCommandLine({"-maxchunksize", "50", "-dockermode=docker"}, err).has_value());
  EXPECT_EQ(GetString("dockermode"), "docker");
  EXPECT_EQ(GetString("loglevel"), "info");
  // This default follows the machine: with 4 processors it is 12.
  EXPECT_EQ(GetInt("workerpoolsize"), 3 * platform::NumCPU());
  // A good command line gave an empty optional above; a bad one gives the value 2, with the reason
  // written to the stream passed in.
  EXPECT_EQ(BindCommandLine({"-bogus"}, err), 2);
  EXPECT_NE(err.str().find("flag provided but not defined: -bogus"), std::string::npos);
  Registry::Instance().Reset();
}

}  // namespace
}  // namespace kv::config
