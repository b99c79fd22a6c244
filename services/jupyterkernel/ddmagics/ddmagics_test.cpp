/*
 * Runs the data-dictionary and navigator magics as whole cells through RunMagic and checks the
 * error, the printed text or the message that comes back. The fixture's connection provider gives
 * one FakeCatalog to the profiles prod and site and refuses other names, so a test can compare the
 * SQL and arguments that reached fake_ with the cell it ran. The configuration registry, the
 * connection provider and the default service connection outlive a single test; SetUp therefore
 * resets the registry and installs the provider, and TearDown removes the provider and resets the
 * connection. Kernel information files live in a temporary folder made for each test.
 */
#include "services/jupyterkernel/ddmagics/ddmagics.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/config/kernel_info.h"
#include "internal/config/registry.h"
#include "internal/embeddeddb/embeddeddb.h"
#include "platform/platform.h"
#include "services/connectionmanagement/connection_registry.h"
#include "services/dao/datadictionary/fake_catalog_test_util.h"
#include "services/dao/factory/factory.h"
#include "services/jupyterkernel/magics/magics_test_util.h"
#include "services/preference/preference.h"

namespace kv::jupyterkernel::ddmagics {
namespace {

namespace fs = std::filesystem;
using dao::datadictionary::testing::Answer;
using dao::datadictionary::testing::FakeCatalog;
using magics::testing::RunMagic;

class DDMagicsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    connectionmanagement::Service::GetInstance();
    RegisterDictionaryMagics();
  }
  void SetUp() override {
    auto& reg = config::Registry::Instance();
    reg.Reset();
    // The process id and the test name keep test processes running at the same time out of each
    // other's folders.
    dir_ = fs::temp_directory_path() / ("kvddm-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_ / "KernelInfo");
    // updateKernelInfo and getNavigatorKernels look this setting up on every call, so they see
    // what WriteInfo puts here.
    reg.Set("kernelinfopath", (dir_ / "KernelInfo").string());
    fake_ = std::make_shared<FakeCatalog>();
    // Only a query that mentions RawTableKind gets a row, the table orders. Other queries get an
    // empty answer, which is why %showddl below ends in its "returned no DDL" error.
    fake_->answer = [](const std::string& sql, const sql::Args&) {
      if (sql.find("RawTableKind") != std::string::npos)
        return Answer{{"Name", "Type", "RawTableKind", "TVMFlavor"},
                      {{std::string("orders"), std::string("T"), std::string("T"), sql::Value()}},
                      {}};
      return Answer{};
    };
    // The provider captures this, so it must not outlive the fixture; TearDown takes it out again.
    dao::factory::SetMetaConnectionProvider(
        [this](const Context&, const std::string& p) -> kv::Result<dao::factory::Conn> {
          if (p != "prod" && p != "site") return Error("Profile=" + p + " does not exist");
          return dao::factory::Conn(fake_);
        });
  }
  void TearDown() override {
    dao::factory::SetMetaConnectionProvider(nullptr);
    // One test keeps its preference database inside dir_, so the default service connection is
    // reset before the folder is deleted.
    dao::factory::ResetDefaultServiceConnection();
    fs::remove_all(dir_);
  }
  // Needs at least one statement to have reached the fake, since back() on an empty list is
  // undefined.
  std::string LastSQL() { return fake_->sent().back().sql; }
  void WriteInfo(const std::string& file, const std::string& id, bool flag, int pid = 42) {
    // The stream is a temporary, closed at the end of this statement, so the record is on disk
    // before the next magic reads it.
    std::ofstream(dir_ / "KernelInfo" / file) << config::EncodeKernelInfo({pid, id, "sess", "standalone", flag});
  }

  fs::path dir_;
  std::shared_ptr<FakeCatalog> fake_;
};

// Each cell leaves out one thing more than the check before it would catch, which pins the order:
// connectname, then dbname, then the object. The offline cell passes those checks and fails only
// when the provider refuses the profile, so its error carries the provider's text inside the
// magic's own.
TEST_F(DDMagicsTest, ParametersAreCheckedInOrder) {
  struct Case {
    std::string cell, error;
  };
  const Case cases[] = {
      {"%tables prod, sales", "connectname is required"},  // positional values are never read
      {"%tables connectname=prod", "dbname is required"},
      {"%databases dbname=x", "connectname is required"},
      {"%columns connectname=prod, dbname=sales", "tablename or view name is required"},
      {"%columns connectname=prod, dbname=sales, tablename=t, viewname=v",
       "only one of tablename or view name is allowed"},
      {"%rowcount connectname=prod, dbname=sales", "objectname=<tablename> or <viewname> is required"},
      {"%showddl connectname=prod", "type is required"},
      {"%showddl connectname=prod, type=TABLE", "objectname=<tablename> or <viewname> is required"},
      {"%columndist connectname=prod, dbname=sales, columnname=c", "tablename is required"},
      {"%columndist connectname=prod, dbname=sales, tablename=t", "columnname is required"},
      {"%sampledata dbname=sales, tablename=t", "connectname is required"},
      {"%sampledata connectname=prod, dbname=sales", "tablename is required"},
      {"%tables connectname=offline, dbname=sales",
       "Unable to get Tables List, ERROR = 'Profile=offline does not exist'"},
  };
  for (const auto& c : cases) {
    auto r = RunMagic(c.cell);
    EXPECT_EQ(r.error, c.error) << c.cell;
    EXPECT_FALSE(r.message) << c.cell;
  }
  // SetUp makes a new fake for each test, so an empty list proves that none of the cells above
  // sent a query.
  EXPECT_TRUE(fake_->sent().empty());
}

TEST_F(DDMagicsTest, TablesAnswerTheNavigatorJson) {
  auto r = RunMagic("%tables connectname=prod, dbname=sales");
  ASSERT_EQ(r.error, "");
  ASSERT_TRUE(r.message);
  EXPECT_EQ(r.message->type, "datadictionary");
  auto j = nlohmann::json::parse(r.message->data);
  ASSERT_EQ(j["tables"].size(), 1u);
  EXPECT_EQ(j["tables"][0]["name"], "orders");
  // Without tablename the arguments are the database and the kind "T"; with it, as in the next
  // cell, the name goes between those two.
  EXPECT_EQ(fake_->sent().back().args, (sql::Args{std::string("sales"), std::string("T")}));
  ASSERT_EQ(RunMagic("%%tables connectname=prod, dbname=sales, tablename=orders\nignored body").error, "");
  EXPECT_EQ(fake_->sent().back().args, (sql::Args{std::string("sales"), std::string("orders"), std::string("T")}));
  ASSERT_EQ(RunMagic("%showddl connectname=prod, type=VIEW, objectname=v").error,
            "SHOW for object name = '\"v\"' returned no DDL");
  EXPECT_EQ(LastSQL(), "SHOW VIEW \"v\";");
}

// An explicit samplesize must lie between 1 and the maximum, which is 1000 unless maxsamplesize
// raises it: 4000 is refused by default but passes under 5000, while 5001 does not. A stored
// samplesize stands in only when the cell gives none.
TEST_F(DDMagicsTest, SampleSizesAndTheirLimits) {
  auto& reg = config::Registry::Instance();
  struct Case {
    std::string size;  // "" : no samplesize parameter
    std::string maxPref, sizePref;
    std::string sent;  // the SAMPLE clause, or the error
  };
  const Case cases[] = {
      {"", "", "", "SAMPLE 100;"},
      {"0", "", "", "must be integer value between 1 and 1000"},
      {"1001", "", "", "must be integer value between 1 and 1000"},
      {"many", "", "", "must be integer value between 1 and 1000"},
      {"1000", "", "", "SAMPLE 1000;"},
      {"+7", "", "", "SAMPLE 7;"},
      {"4000", "5000", "", "SAMPLE 4000;"},
      {"5001", "5000", "", "must be integer value between 1 and 5000"},
      {"", "", "2000", "SAMPLE 2000;"},  // a stored size is taken unchecked
  };
  for (const auto& c : cases) {
    // Without this reset a preference would leak into the next case; the maximum of 5000, for one,
    // would still hold there.
    reg.Reset();
    if (!c.maxPref.empty()) reg.Set("maxsamplesize", c.maxPref);
    if (!c.sizePref.empty()) reg.Set("samplesize", c.sizePref);
    std::string cell = "%sampledata connectname=prod, dbname=sales, tablename=t";
    if (!c.size.empty()) cell += ", samplesize=" + c.size;
    auto r = RunMagic(cell);
    // The outcome picks the comparison, and a wrong outcome still fails: if size 0 were accepted,
    // the SQL sent would not contain the "must be integer" text expected for it.
    if (r.error.empty()) {
      EXPECT_NE(LastSQL().find(c.sent), std::string::npos) << cell << " sent " << LastSQL();
    } else {
      EXPECT_NE(r.error.find(c.sent), std::string::npos) << cell << ": " << r.error;
      EXPECT_EQ(r.error.rfind("Invalid samplesize parameter, ", 0), 0u);
    }
  }
}

// The message depends on how many rows came back against how many were asked for: 40 rows for a
// request of 100 means the whole table was returned, while a request of 10 is reported as met. The
// fake returns its 40 mapped rows both times, whatever the SAMPLE clause says.
TEST_F(DDMagicsTest, SampleAnswerHoldsColumnsRowsAndHowManyCameBack) {
  fake_->mapped.columns = {{{"name", "id"}, {"type", "INTEGER"}}, {{"name", "b"}, {"type", "BYTE"}}};
  for (int i = 0; i < 40; ++i) fake_->mapped.rows.push_back({{"id", int64_t(i)}, {"b", std::string("0a")}});
  auto r = RunMagic("%sampledata connectname=prod, dbname=sales, tablename=t, samplesize=100");
  ASSERT_EQ(r.error, "");
  // ordered_json keeps the keys in the order of the text, so the next check really sees which came
  // first; plain json would sort them.
  auto j = nlohmann::ordered_json::parse(r.message->data);
  EXPECT_EQ(j.begin().key(), "columns");
  EXPECT_EQ(j["columns"][1].dump(), R"({"name":"b","type":"BYTE"})");
  EXPECT_EQ(j["data"].size(), 40u);
  EXPECT_EQ(j["data"][3].dump(), R"({"b":"0a","id":3})");  // keys ascending
  EXPECT_EQ(j["message"], "Requested sample of 100 is larger than total of 40 table rows. All data returned.");
  r = RunMagic("%sampledata connectname=prod, dbname=sales, tablename=t, samplesize=10");
  EXPECT_EQ(nlohmann::json::parse(r.message->data)["message"], "Requested sample size of 10 returned.");

  config::Registry::Instance().Set("SiteProfileName", "site");  // the hosted deployment's profile
  // The same kind of cell without connectname is refused in ParametersAreCheckedInOrder; setting
  // SiteProfileName is what lets it through here.
  EXPECT_EQ(RunMagic("%sampledata dbname=sales, tablename=t").error, "");
}

// Subcommands are matched exactly, case included, so ISZENTROVA and getKernels fall through to an
// empty outcome: no error, nothing printed, no message.
TEST_F(DDMagicsTest, NavigatorAnswersAndIgnoresUnknownWords) {
  for (const char* cell : {"%navigator", "%navigator nosuch", "%navigator ISZENTROVA", "%navigator getKernels"}) {
    auto r = RunMagic(cell);
    EXPECT_EQ(r.error, "") << cell;
    EXPECT_EQ(r.printed, "") << cell;
    EXPECT_FALSE(r.message) << cell;
  }
  auto& reg = config::Registry::Instance();
  struct Case {
    std::string mode, printed;
  };
  for (const Case& c : {Case{"standalone", "false"}, Case{"docker", "false"}, Case{"zentrova", "true"}}) {
    reg.Set("dockermode", c.mode);
    EXPECT_EQ(RunMagic("%navigator iszentrova").printed, c.printed) << c.mode;
  }
  // Stored as a boolean, but the handler reads it with GetString and compares it with "true", so
  // this also covers the conversion.
  reg.Set("kvusersettingsflag", true);
  EXPECT_EQ(RunMagic("%navigator usersettings").printed, "true");
}

// A failed read and a value other than the exact text both print false, so "True" fails on its
// case and "true " on its trailing space.
TEST_F(DDMagicsTest, ConnectionManagementAllowedOnlyForExactlyTrue) {
  std::string db = (dir_ / "userinfo.db").string();
  ASSERT_TRUE(embeddeddb::InitializeAt(db).ok());
  config::Registry::Instance().Set("dbpath", db);
  // Comes after dbpath is set, so that the preference service works on this test's database and
  // not on an earlier default connection.
  dao::factory::ResetDefaultServiceConnection();
  auto& prefs = preference::Service::GetInstance();
  Context bg = Context::Background();
  EXPECT_EQ(RunMagic("%navigator connectionmanagementallowed").printed, "false");  // not stored
  for (const auto& [value, printed] : {std::pair{"true", "true"}, {"True", "false"}, {"true ", "false"}}) {
    ASSERT_TRUE(prefs.WritePreference(bg, "ConnectionManagementAllowed", value).ok());
    EXPECT_EQ(RunMagic("%navigator connectionmanagementallowed").printed, printed) << value;
  }
}

TEST_F(DDMagicsTest, KernelsAreFlaggedAndListedInFileOrder) {
  auto none = RunMagic("%navigator getkernels");
  ASSERT_TRUE(none.message);
  EXPECT_EQ(none.message->type, "navigatorinfo");
  // With no flagged kernel the list is nullopt and is sent as the JSON text null, not as an empty
  // array.
  EXPECT_EQ(none.message->data, "null");

  WriteInfo("b.json", "b", true);
  // Written out of name order, and with a process id of its own, so that the listing must sort and
  // the setflag below must carry the id 7 over.
  WriteInfo("a.json", "a", false, 7);
  WriteInfo("c.json", "c", true);
  fs::create_directories(dir_ / "KernelInfo" / "sub");
  std::ofstream(dir_ / "KernelInfo" / "sub" / "junk.json") << "junk";  // a sub-folder is skipped whole
  EXPECT_EQ(RunMagic("%navigator getkernels").message->data, R"(["b","c"])");

  ASSERT_EQ(RunMagic("%navigator setflag, a").error, "");
  EXPECT_EQ(RunMagic("%navigator getkernels").message->data, R"(["a","b","c"])");
  auto a = config::DecodeKernelInfo(*platform::ReadFile((dir_ / "KernelInfo" / "a.json").string()));
  ASSERT_TRUE(a.ok());
  // Setting the flag rewrites the whole file, so the fields it does not concern must come back
  // unchanged.
  EXPECT_EQ(std::tie(a->processID, a->sessionID, a->dockerMode, a->navigatorFlag),
            std::make_tuple(7, std::string("sess"), std::string("standalone"), true));

  // Two of these would reach existing files but are refused for their slash or dots. The empty
  // identifier passes the name check and fails because there is no file called .json. All four
  // report the same read failure.
  for (const char* id : {"missing", "../KernelInfo/a", "sub/junk", ""}) {
    auto r = RunMagic(std::string("%navigator setflag, ") + id);
    EXPECT_EQ(r.error.rfind("Unable to read kernel info file: ", 0), 0u) << id << ": " << r.error;
  }
  // A refused setflag must not create the file it failed to find.
  EXPECT_FALSE(fs::exists(dir_ / "KernelInfo" / "missing.json"));

  std::ofstream(dir_ / "KernelInfo" / "bad.json") << "not a record";
  EXPECT_EQ(RunMagic("%navigator setflag, bad").error.rfind("Unable to unmarshal kernel info file: ", 0), 0u);
  // One undecodable file fails the whole listing, although a.json and b.json sort before bad.json
  // and were already read; no partial list is sent.
  auto r = RunMagic("%navigator getkernels");
  EXPECT_EQ(r.error.rfind("Unable to unmarshal kernel info: ", 0), 0u) << r.error;
  EXPECT_FALSE(r.message);
}

}  // namespace
}  // namespace kv::jupyterkernel::ddmagics
