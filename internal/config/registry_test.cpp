/*
 * Exercises the layer order, the conversions, dotted lookup and the merged view. Each test builds
 * its own Registry, so no values pass between tests or into the process-wide instance.
 */
#include "internal/config/registry.h"

#include <gtest/gtest.h>

namespace kv::config {
namespace {

TEST(Registry, LayersAndCaseInsensitiveKeys) {
  Registry r;
  r.SetDefault("rowlimit", 100000);
  EXPECT_EQ(r.GetInt("RowLimit"), 100000);
  r.SetConfigDocument(json{{"rowlimit", 7}});
  EXPECT_EQ(r.GetInt("rowlimit"), 7);  // document beats default
  r.SetFlag("rowLimit", 50);
  EXPECT_EQ(r.GetInt("rowlimit"), 50);  // given option beats document
  // Stored as a string and converted on each read, so GetInt and GetString below both work on it.
  r.Set("ROWLIMIT", "10");
  EXPECT_EQ(r.GetInt("rowlimit"), 10);  // run-time value beats everything
  EXPECT_EQ(r.GetString("rowlimit"), "10");
  EXPECT_FALSE(r.IsSet("missing"));
  EXPECT_EQ(r.GetString("missing"), "");
}

TEST(Registry, LooseConversions) {
  Registry r;
  r.Set("a", "true");
  r.Set("b", true);
  r.Set("c", 12);
  r.Set("d", "0x10");
  EXPECT_TRUE(r.GetBool("a"));
  EXPECT_EQ(r.GetString("b"), "true");
  EXPECT_EQ(r.GetString("c"), "12");
  EXPECT_EQ(r.GetInt("d"), 16);
  EXPECT_FALSE(r.GetBool("c2"));
}

TEST(Registry, DottedPathsFindMembersWithDots) {
  json doc = json::parse(R"({"korvelin": {"Versions": "14.00,17.00",
      "17.00": {"Table": {"selectAll": "v17"}}, "Table": {"selectAll": "base"}}})");
  // "17.00" is one member name spread over two segments; the search joins them before it goes on
  // to "Table".
  EXPECT_EQ(LookupPath(doc, "korvelin.17.00.table.SELECTALL").value(), "v17");
  EXPECT_EQ(LookupPath(doc, "Korvelin.Table.selectAll").value(), "base");
  // There is no fallback: a missing "16.00" does not lead to the "Table" beside it.
  EXPECT_FALSE(LookupPath(doc, "korvelin.16.00.Table.selectAll").has_value());
  Registry r;
  r.SetConfigDocument(doc);
  EXPECT_EQ(r.GetString("korvelin.versions"), "14.00,17.00");
}

TEST(Registry, AllGivesTheStrongestLayerPerKey) {
  Registry r;
  r.SetDefault("rowlimit", 100000);
  r.SetDefault("batchsize", 5000);
  r.SetConfigDocument(json{{"Korvelin", {{"a", 1}}}, {"batchsize", 7}});
  r.SetFlag("testmode", true);
  r.Set("RowLimit", "10");
  auto all = r.All();
  // Six stored settings collapse to four keys, as rowlimit and batchsize each appear in two
  // layers.
  EXPECT_EQ(all.size(), 4u);
  EXPECT_EQ(all["rowlimit"], "10");
  EXPECT_EQ(all["batchsize"], 7);
  EXPECT_EQ(all["korvelin"], (json{{"a", 1}}));
  EXPECT_EQ(all["testmode"], true);
}

}  // namespace
}  // namespace kv::config
