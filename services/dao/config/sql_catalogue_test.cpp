/*
 * Checks the statement lookup, the variable expansion and the shape of the catalogue against the
 * catalogue held in the program, with no database involved. The expected texts of the version walk
 * are read from that same catalogue through At, so rewording a statement leaves those cases valid,
 * while statements written out here have to be changed along with it. The tests share nothing but
 * the parsed catalogue, which they only read, so their order does not matter.
 */
#include "services/dao/config/sql_catalogue.h"

#include <gtest/gtest.h>

namespace kv::dao::config {
namespace {

// Reads a version's own Table.selectAll without GetSQL, so that the walk is compared with a text
// it did not produce itself. The version has to exist: indexing a const json object with a missing
// key is undefined, not an error.
std::string At(const std::string& path) { return Catalogue()["korvelin"][path]["Table"]["selectAll"]; }

TEST(GetSQL, VersionWalk) {
  const std::string v14 = At("14.00"), v17 = At("17.00");
  // If the two texts were equal, the cases below could not tell at which version the walk stopped.
  ASSERT_NE(v14, v17);
  ASSERT_NE(v17.find("TVMFlavor"), std::string::npos);
  struct Case {
    std::string key, version, want;
  };
  const Case cases[] = {
      {"Table.selectAll", "16.20", v14},  // 16.20 .. 14.10 define nothing; 14.00 does
      {"Table.selectAll", "14.00", v14},
      {"Table.selectAll", "16.50", v14},
      {"Table.selectAll", "17.00", v17},
      {"Table.selectAll", "17.20", v17},  // unlisted: starts at the newest listed
      {"Table.selectAll", "13.00", v17},  // also the newest, not the nearest older
      {"table.SELECTALL", "16.20", v14},  // keys ignore case
      {"Database.selectAll", "16.20", Catalogue()["korvelin"]["Database"]["selectAll"]},  // section level
  };
  for (const auto& c : cases) {
    auto r = GetSQL(c.key, "korvelin", c.version);
    ASSERT_TRUE(r.ok()) << c.key << "@" << c.version << ": " << r.error().Text();
    EXPECT_EQ(*r, c.want) << c.key << "@" << c.version;
  }
}

TEST(GetSQL, StoreStatementsAndMissingKeys) {
  auto r = GetSQL("Preference.selectById", "sqlite", "");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "SELECT Key, Value FROM preference WHERE Key = ?;");
  EXPECT_EQ(*GetSQL("Profile.update", "postgres", ""),
            "UPDATE connectionprofile SET Description = $1, Type = $2, Username = $3, Dbaddress = $4, Defaultdb = $5, "
            "Properties = $6, Portnumber = $7, Catalog= $8 WHERE Profilename = $9;");
  // The parameter table's insert, written by nothing, is there as in every store.
  for (const char* type : {"sqlite", "postgres"})
    EXPECT_EQ(GetSQL("SQLHistory.insertParameters", type, "")->rfind("INSERT INTO historyItemParameter (", 0), 0u) << type;

  struct Case {
    std::string key, type, version, text;
  };
  const Case cases[] = {
      {"Preference.nosuch", "sqlite", "", "No SQL defined for 'sqlite.Preference.nosuch'"},
      {"SQLHistory.selectRange", "postgres", "", "No SQL defined for 'postgres.SQLHistory.selectRange'"},
      {"Table.nosuch", "korvelin", "16.20", "No SQL defined for 'korvelin.16.20.Table.nosuch'"},
      {"Table.nosuch", "korvelin", "17.20", "No SQL defined for 'korvelin.17.00.Table.nosuch'"},
      {"Preference", "sqlite", "", "No SQL defined for 'sqlite.Preference'"},  // a group is not a statement
  };
  // The path in the error names the version the walk started from: a listed 16.20 stays 16.20, an
  // unlisted 17.20 is reported as 17.00.
  for (const auto& c : cases) EXPECT_EQ(GetSQL(c.key, c.type, c.version).error().Text(), c.text);
}

TEST(GetSQL, FillsVariablesOnlyWithExactlyOneMap) {
  Variables v{{"viewName", "DBC.DatabasesV"}};
  EXPECT_EQ(*GetSQL("Database.selectAllNames", "korvelin", "16.20", {v}),
            "SELECT DatabaseName AS Name, DBKind FROM DBC.DatabasesV ORDER BY 1;");
  EXPECT_EQ(*GetSQL("Database.selectAllNames", "korvelin", "16.20"),
            "SELECT DatabaseName AS Name, DBKind FROM ${viewName} ORDER BY 1;");
  EXPECT_EQ(*GetSQL("Database.selectAllNames", "korvelin", "16.20", {v, v}),
            "SELECT DatabaseName AS Name, DBKind FROM ${viewName} ORDER BY 1;");
  // One empty map still counts as exactly one map, so the expansion runs and the missing viewName
  // leaves its bare name.
  EXPECT_EQ(*GetSQL("Database.selectAllNames", "korvelin", "16.20", {Variables{}}),
            "SELECT DatabaseName AS Name, DBKind FROM viewName ORDER BY 1;");
}

TEST(ExpandVariables, ShellForms) {
  // a and ab overlap, so $ab shows whether the longest name wins: it gives Y, where a scan that
  // stopped at a would give Xb.
  Variables v{{"a", "X"}, {"ab", "Y"}, {"1", "one"}, {"*", "star"}, {"empty", ""}};
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"${a}-${ab}", "X-Y"},
      {"$ab.$a", "Y.X"},         // the longest run of letters, digits and underscores
      {"$1x", "onex"},           // one digit is a whole name
      {"$*$", "star$"},          // special character; a final dollar stays
      {"${*}", "star"},
      {"a${}b", "ab"},           // empty braces are dropped
      {"a${open", "aopen"},      // no closing brace: "${" dropped, the rest stays
      {"$ %", "$ %"},            // any other character: the dollar stays
      {"${missing} ${empty}", "missing empty"},
      {"${name with blanks}", "name with blanks"},
      {"no vars", "no vars"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandVariables(c.in, v), c.out) << c.in;
}

TEST(Catalogue, ShapeOfTheSections) {
  const auto& c = Catalogue();
  // The list runs from oldest to newest and the walk goes through it backwards: from 16.20 over
  // 16.10, 16.00, 15.10, 15.00 and 14.10 to 14.00.
  EXPECT_EQ(c["korvelin"]["Versions"], "14.00,14.10,15.00,15.10,16.00,16.10,16.20,16.50,17.00");
  // The sizes count the statements of a group, so adding or removing one in the catalogue means
  // changing its number here.
  EXPECT_EQ(c["sqlite"]["Preference"].size(), 6u);
  EXPECT_EQ(c["sqlite"]["Profile"].size(), 6u);
  EXPECT_EQ(c["sqlite"]["SQLHistory"].size(), 16u);
  EXPECT_EQ(c["postgres"]["SQLHistory"].size(), 13u);
  EXPECT_EQ(c["korvelin"]["14.00"]["Table"].size(), 4u);
  EXPECT_EQ(c["korvelin"]["17.00"]["Table"]["selectTableKind"], c["korvelin"]["14.00"]["Table"]["selectTableKind"]);
  EXPECT_EQ(c["korvelin"]["QueryBand"]["setQueryBand"],
            "SET QUERY_BAND = 'ApplicationName=Plombavine;Version=${version};ClientUser=${userName};"
            "Source=MetadataQuery;' FOR SESSION;");
}

}  // namespace
}  // namespace kv::dao::config
