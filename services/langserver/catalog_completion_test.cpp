// Completion over the real data dictionary, whose catalog access object talks
// to a scripted catalog connection: what the kernel offers once a profile is
// connected.
#include <gtest/gtest.h>

#include "internal/config/registry.h"
#include "korvelin/korvelin.h"
#include "korvelin/splitterparser/splitter.h"
#include "services/connectionmanagement/connection_registry.h"
#include "services/dao/datadictionary/fake_catalog_test_util.h"
#include "services/dao/factory/factory.h"
#include "services/datadictionary/datadictionary.h"
#include "services/jupyterkernel/recording_sender_test_util.h"
#include "services/langserver/handlers.h"

namespace kv::langserver {
namespace {

using dao::datadictionary::testing::Answer;
using jupyterkernel::json;

// Answers by the first fragment found in the SQL text and ignores the arguments, so the names are
// the same whichever database or table is asked about. SQL that matches no fragment gets an answer
// without columns or rows, not an error.
Answer Catalog(const std::string& sql, const sql::Args&) {
  auto names = [](std::vector<std::string> v) {
    Answer a{{"Name"}, {}, {}};
    for (auto& n : v) a.rows.push_back({n});
    return a;
  };
  // The kind column decides the type a label gets: the D row is expected back as "database", the U
  // row as "user".
  if (sql.find("DBKind FROM") != std::string::npos)
    return Answer{{"Name", "DBKind"}, {{std::string("Sales"), std::string("D")}, {std::string("alice"), std::string("U")}}, {}};
  // One plain name and two that need quotes in SQL: \xC3\x9C is the UTF-8 form of a non-ASCII
  // letter, and "select" is reserved. The hex escape ends at the "n"; a following letter from a to
  // f would be read as part of it.
  if (sql.find("TableKind IN ('T', 'O')") != std::string::npos) return names({"ORDERS", "\xC3\x9Cnit", "select"});
  if (sql.find("TableKind IN ('V')") != std::string::npos) return names({"OrderView"});
  if (sql.find("ColumnName) AS Name") != std::string::npos) return names({"amount", "id"});
  return Answer{};
}

// The profile name must be the one the provider in SetUp accepts, and the version the one set as
// "parserversions".
class Connected : public KernelState {
 public:
  std::string ActiveProfile() override { return "prod"; }
  std::string DatabaseVersion(const std::string&) override { return "17.20"; }
  kv::Result<std::string> ProfileName(const std::string&) override { return std::string("prod"); }
};

// Makes Sales the default database, which is why ORDERS can be offered after a bare "FROM ".
class SalesLogin : public ProfileLogins {
 public:
  std::optional<ProfileLogin> ConnectedWith(const std::string&) override { return ProfileLogin{"bob", "Sales"}; }
  kv::Result<ProfileLogin> Stored(const Context&, const std::string&) override { return ProfileLogin{}; }
};

class CatalogCompletion : public ::testing::Test {
 protected:
  // Runs once, before the first SetUp, so the provider each test installs replaces the source the
  // connection service has put in place.
  static void SetUpTestSuite() {
    kv::korvelin::Register();
    kv::splitterparser::Register();
    config::Registry::Instance().Set("cachesize", 100);
    config::Registry::Instance().Set("parserversions", "17.20");
    connectionmanagement::Service::GetInstance();  // installs its own source first
  }
  void SetUp() override {
    fake_->answer = Catalog;
    dao::factory::SetMetaConnectionProvider(
        [this](const Context&, const std::string& p) -> kv::Result<dao::factory::Conn> {
          // A lookup under any other profile fails here instead of quietly getting the scripted
          // names.
          if (p != "prod") return Error("Profile=" + p + " does not exist");
          return dao::factory::Conn(fake_);
        });
  }
  // The provider captures this fixture, so it must be gone before the fixture is destroyed.
  void TearDown() override { dao::factory::SetMetaConnectionProvider(nullptr); }

  // type by label of the reply to completing at the end of `code`.
  std::map<std::string, std::string> Complete(const std::string& code) {
    auto sender = std::make_shared<jupyterkernel::testing::RecordingSender>("k");
    // The cursor is a byte count, while front ends count code points; the two agree because the
    // tests complete ASCII text only.
    jupyterkernel::MsgReceipt r{jupyterkernel::testing::Request(
                                    "complete_request", {{"code", code}, {"cursor_pos", code.size()}}),
                                {"peer"},
                                jupyterkernel::SocketGroup{sender, "k"}};
    EXPECT_TRUE(server_.HandleCompleteRequest(r).ok());
    std::map<std::string, std::string> out;
    // Without a complete_reply the map stays empty; if a label comes twice, its last type wins.
    for (const auto& s : sender->Sent())
      if (s.msg.header.msgType == "complete_reply")
        for (const auto& m : s.msg.content["metadata"]["_jupyter_types_experimental"]) out[m["text"]] = m["type"];
    return out;
  }

  // gtest builds a new fixture for each test, so neither the fake nor the server carries anything
  // over to the next one.
  std::shared_ptr<dao::datadictionary::testing::FakeCatalog> fake_ =
      std::make_shared<dao::datadictionary::testing::FakeCatalog>();
  LanguageServer server_{std::make_shared<Connected>(), KernelCatalogNames(), std::make_shared<SalesLogin>()};
};

TEST_F(CatalogCompletion, ObjectsOfADatabaseQuotedForSql) {
  auto got = Complete("SELECT * FROM Sales.");
  // Indexing a missing label yields an empty type, so the comparison fails as it should; absence
  // is checked with count, which inserts nothing.
  EXPECT_EQ(got["ORDERS"], "table");
  EXPECT_EQ(got["\"\xC3\x9Cnit\""], "table");  // not a plain name
  EXPECT_EQ(got["\"select\""], "table");       // a reserved word
  EXPECT_EQ(got["OrderView"], "view");
  EXPECT_EQ(got.count("Sales"), 0u);
}

TEST_F(CatalogCompletion, DatabasesUsersAndDefaultDatabaseTables) {
  auto got = Complete("SELECT * FROM ");
  EXPECT_EQ(got["Sales"], "database");
  EXPECT_EQ(got["alice"], "user");
  EXPECT_EQ(got["ORDERS"], "table");
  EXPECT_EQ(got["TABLE"], "keyword");
}

TEST_F(CatalogCompletion, ColumnsBehindAnAlias) {
  auto got = Complete("SELECT * FROM Sales.ORDERS o WHERE o.");
  EXPECT_EQ(got["amount"], "column");
  EXPECT_EQ(got["id"], "column");
  EXPECT_EQ(got.count("o"), 0u);  // the alias itself is not offered after "o."
}

TEST_F(CatalogCompletion, AfterADotOnlyNames) {
  // Operators, "(" and function keywords may follow a name, never its dot;
  // "*" may (t.*).
  for (const std::string code : {"SELECT * FROM Sales.ORDERS o WHERE o.", "SELECT * FROM Sales.", "SELECT o.am"}) {
    auto got = Complete(code);
    for (const auto& [label, type] : got)
      EXPECT_TRUE(type == "column" || type == "table" || type == "view" || label == "*")
          << code << ": " << label << " " << type;
  }
  // The loop above also passes on an empty reply, so these two make sure that names do come after
  // a dot.
  EXPECT_EQ(Complete("SELECT * FROM Sales.ORDERS o WHERE o.")["amount"], "column");
  EXPECT_EQ(Complete("SELECT * FROM Sales.")["ORDERS"], "table");
}

TEST_F(CatalogCompletion, ABegunNameKeepsTheColumnsOfferedBeforeIt) {
  // What is offered with nothing typed, narrowed by the prefix.
  EXPECT_EQ(Complete("SELECT * FROM Sales.ORDERS WHERE ")["amount"], "column");
  // Comparing the whole map shows that "am" drops "id" and lets no keyword in beside "amount".
  EXPECT_EQ(Complete("SELECT * FROM Sales.ORDERS WHERE am"), (std::map<std::string, std::string>{{"amount", "column"}}));
}

}  // namespace
}  // namespace kv::langserver
