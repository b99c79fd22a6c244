/*
 * Runs the three preference magics through the dispatch against the real preference service, with
 * a store prepared by StoreTest for each test. Results are checked twice: in the printed text or
 * error, and in the stored map read back through All(). The cases pin down what happens on a
 * partial failure: a rejected %setpreference list stores nothing, while %rmpreference and
 * %lspreference keep what they did before the failing name.
 */
#include "services/jupyterkernel/magics/prefmagics/pref_magics.h"

#include <mutex>

#include <gtest/gtest.h>

#include "services/jupyterkernel/magics/magics_test_util.h"
#include "services/logging/logging.h"
#include "services/preference/preference.h"
#include "services/profile/profile_test_store.h"

namespace kv::jupyterkernel::magics {
namespace {

using testing::Ran;
using testing::RunMagic;

// The magics over the real preference service on a fresh store.
class PrefMagics : public profile::StoreTest {
 protected:
  // The base class prepares the store first; the handlers registered after it reach that store
  // through the service.
  void SetUp() override {
    StoreTest::SetUp();
    RegisterPreferenceMagics();
  }
  // Copies the snapshot into a plain map, so a test can compare the whole content at once.
  static std::map<std::string, std::string> All() {
    return *preference::Service::GetInstance().GetAllPreferences(Context::Background());
  }
};

// "a=b=c" is cut at the second "=" and gives the value "b"; "e=" is valid and gives an empty
// value. A trailing comma leaves an empty last entry, which has no "=" and therefore fails.
TEST_F(PrefMagics, SplitsPreferenceEntries) {
  auto list = splitPreferences("MyKey=10, Other = x ,a=b=c,e=");
  ASSERT_TRUE(list.ok());
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& p : *list) got.emplace_back(p.Key, p.Value);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"mykey", "10"}, {"other", "x"}, {"a", "b"}, {"e", ""}}));
  EXPECT_TRUE(splitPreferences("")->empty());
  for (const char* bad : {"a=1,", "a=1,b", ","}) EXPECT_FALSE(splitPreferences(bad).ok()) << bad;
}

TEST_F(PrefMagics, SetsOneOrSeveral) {
  Ran r = RunMagic("%setpreference key=MyKey, value=10");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.printed, "Success: setting preference 'MyKey' to value '10'\n");
  // "key" wins over "prefs".
  r = RunMagic("%setpreference key=k2, value=v2, prefs=\"ignored=1\"");
  EXPECT_EQ(r.error, "");
  r = RunMagic("%setpreference prefs=\"MyKey=11, Other = x, a=b=c\"");
  EXPECT_EQ(r.printed, "Success: setting multiple preferences\n");
  // "MyKey" and "mykey" are separate entries: the key parameter is stored as typed, but names in
  // prefs are lower-cased. "ignored" is absent because prefs is not read when key is given.
  EXPECT_EQ(All(), (std::map<std::string, std::string>{
                       {"MyKey", "10"}, {"a", "b"}, {"k2", "v2"}, {"mykey", "11"}, {"other", "x"}}));

  const struct {
    const char* cell;
    const char* error;
  } cases[] = {
      {"%setpreference", "PREFS or KEY parameter must be specified"},
      {"%setpreference value=1", "PREFS or KEY parameter must be specified"},
      {"%setpreference key=k", "Value parameter must be specified"},
      {"%setpreference prefs=\"z=1,\"", "Preference entry '' must be written as name=value"},
  };
  for (const auto& c : cases) {
    r = RunMagic(c.cell);
    EXPECT_EQ(r.error, c.error) << c.cell;
    EXPECT_EQ(r.printed, "") << c.cell;
  }
  // The list is parsed in full before the first write, so the valid "z=1" ahead of the empty entry
  // is not stored.
  EXPECT_EQ(All().count("z"), 0u);
}

// Settings the site controls are refused with %setenv's words, whatever
// their case, and a list holding one stores nothing.
TEST_F(PrefMagics, SiteSettingsAreRefused) {
  for (const char* key : {"jupyterlabroot", "KVPath", "imagesdir", "resultsetdir", "dbpath", "kernelinfopath",
                          "userdatapath", "ConnectionManagementAllowed", "dockermode", "testmode", "enablejwt"}) {
    // With the key parameter the refusal repeats the name as typed; the prefs route has
    // lower-cased it by then, hence the separate lower string below.
    const std::string refusal = std::string("'") + key + "' is set by the site and cannot be changed from a notebook";
    EXPECT_EQ(RunMagic(std::string("%setpreference key=") + key + ", value=/").error, refusal);
    std::string lower = key;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(RunMagic(std::string("%setpreference prefs=\"rowlimit=5, ") + key + "=/\"").error,
              "'" + lower + "' is set by the site and cannot be changed from a notebook");
  }
  // "rowlimit=5" stood before each refused entry, so an empty store shows that the check covers
  // the whole list before anything is written.
  EXPECT_TRUE(All().empty());
}

// A preference whose key names a token (or any secret) is written and read
// back as given, and no log line at any level carries its value.
TEST_F(PrefMagics, SecretValuesNeverReachTheLog) {
  // Collects the log lines in memory. The mutex keeps the text whole if lines arrive from more
  // than one thread.
  struct Capture : log::Sink {
    std::mutex mu;
    std::string text;
    void Write(std::string_view line) override {
      std::lock_guard l(mu);
      text += line;
    }
  };
  auto cap = std::make_shared<Capture>();
  auto saved = log::Output();
  log::SetOutput(cap);
  // Trace lets the most detailed lines through, so the absence of a value is checked at the lowest
  // level too.
  log::SetLevel(log::Level::Trace);
  const char* cells[] = {"%setpreference key=refresh_token, value=eyJhbGciOiJub25lIn0.tok1",
                         "%setpreference prefs=\"MyTokenKey=tok2secret, plain=shown\"", "%lspreference",
                         "%lspreference refresh_token"};
  for (const char* cell : cells) EXPECT_EQ(RunMagic(cell).error, "") << cell;
  preference::Service::GetInstance().GetAllPreferences(Context::Background());
  // The sink is put back before the checks, so later log lines no longer go to the captured text.
  log::SetOutput(saved);
  log::SetLevel(log::Level::Info);
  EXPECT_EQ(All().at("refresh_token"), "eyJhbGciOiJub25lIn0.tok1");
  EXPECT_EQ(All().at("mytokenkey"), "tok2secret");
  EXPECT_NE(cap->text.find("refresh_token"), std::string::npos) << "the lines were written";
  EXPECT_NE(cap->text.find("shown"), std::string::npos) << "other values stay readable";
  for (const char* secret : {"tok1", "tok2secret"}) EXPECT_EQ(cap->text.find(secret), std::string::npos) << cap->text;
}

TEST_F(PrefMagics, ListsAllOrNamed) {
  EXPECT_EQ(RunMagic("%lspreference").printed, "No preferences defined. Use %pref to define a preference.");
  auto& prefs = preference::Service::GetInstance();
  for (auto [k, v] : {std::pair{"historymaxsize", "300"}, {"B", "x\"y"}, {"a", "1"}, {"empty", ""}}) {
    ASSERT_TRUE(prefs.WritePreference(Context::Background(), k, v).ok());
  }
  // Names come in byte order, so "B" precedes "a", and a quote inside a value is printed
  // unescaped.
  EXPECT_EQ(RunMagic("%lspreference").printed,
            "B = \"x\"y\"\na = \"1\"\nempty = \"\"\nhistorymaxsize = \"300\"\n");
  // A named lookup shows an empty value as <undefined>, whereas the full listing above prints it
  // as "".
  EXPECT_EQ(RunMagic("%lspreference historymaxsize, empty").printed,
            "historymaxsize = \"300\"\nempty = <undefined>\n");
  // A named parameter is also looked up under its positional "key=x".
  Ran r = RunMagic("%lspreference a, key=a");
  // The positional "a" is printed first, then "key=a" fails and ends the command, so "a" appears
  // only once.
  EXPECT_EQ(r.error, "Error trying to retrieve preference, 'key=a', Key Not Found");
  EXPECT_EQ(r.printed, "a = \"1\"\n");
}

TEST_F(PrefMagics, RemovesNamed) {
  auto& prefs = preference::Service::GetInstance();
  for (const char* k : {"a", "c", "keep"}) ASSERT_TRUE(prefs.WritePreference(Context::Background(), k, "1").ok());
  EXPECT_EQ(RunMagic("%rmpreference").error, "Must specify one or more preference keys");
  Ran r = RunMagic("%rmpreference a, c");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.printed, "Preference(s) removed");
  EXPECT_EQ(All(), (std::map<std::string, std::string>{{"keep", "1"}}));
  // What was removed before the missing name stays removed.
  ASSERT_TRUE(prefs.WritePreference(Context::Background(), "a", "1").ok());
  // "a" exists and is deleted before "b" is found to be absent; the error then replaces the
  // success text.
  r = RunMagic("%rmpreference a, b");
  EXPECT_EQ(r.error, "Preference, 'b', does not exist");
  EXPECT_EQ(r.printed, "");
  EXPECT_EQ(All(), (std::map<std::string, std::string>{{"keep", "1"}}));
}

}  // namespace
}  // namespace kv::jupyterkernel::magics
