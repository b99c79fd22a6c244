/*
 * Checks registration and lookup of parser factories, the process end on a null factory, and the
 * per-state keyword sets, all without a real grammar. The registry is shared by the whole test
 * program and offers no removal, so a test that needs an unused key has to pick its own.
 */
#include "korvelinparser/parser.h"

#include <gtest/gtest.h>


namespace kv::korvelinparser {
namespace {

// The marker tells which of two factories under one key answered, and the fixed error of
// MakeParser tells a factory that was reached from a key that was not found.
std::shared_ptr<ParserFactory> FakeFactory(std::string marker) {
  auto f = std::make_shared<ParserFactory>();
  f->MakeParser = [](std::unique_ptr<antlr4::CharStream>) -> kv::Result<std::unique_ptr<KorvelinParser>> {
    return kv::Error("fake parser");
  };
  f->MakeTreeWalker = [](const std::string&) { return std::unique_ptr<KorvelinTreeWalker>(); };
  f->GetCompletionToken = [marker] { return marker; };
  return f;
}

TEST(Registry, LookupByAllThreeFields) {
  // Registered before the capture starts, so the warning found below can come only from the second
  // call.
  RegisterParserFactory("testvendor", "1.0", "d", FakeFactory("first"));
  testing::internal::CaptureStderr();  // the log's destination in a test program
  RegisterParserFactory("testvendor", "1.0", "d", FakeFactory("second"));
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "level=warning msg=\"Parser Factory for Vendor testvendor, Version 1.0, Dialect d already registered. "
                "Ignoring\""),
            std::string::npos);
  auto tok = GetCompletionToken("testvendor", "1.0", "d");
  ASSERT_TRUE(tok.ok());
  EXPECT_EQ(*tok, "first");  // the first registration wins

  // The factory's own failure passes through.
  auto p = CreateParser("testvendor", "1.0", "d", NewCharStream("x"));
  EXPECT_EQ(p.error().Text(), "fake parser");

  // Each key differs from the registered one in a single field: version, dialect, then vendor.
  const VendorVersion missing[] = {{"testvendor", "1.1", "d"}, {"testvendor", "1.0", "e"}, {"other", "1.0", "d"}};
  for (const auto& k : missing) {
    auto want = "No parser for Vendor " + k.vendor + " Version " + k.version + " Dialect " + k.dialect;
    EXPECT_EQ(CreateParser(k.vendor, k.version, k.dialect, NewCharStream("x")).error().Text(), want);
    EXPECT_EQ(CreateTreeWalker(k.vendor, k.version, k.dialect, "x").error().Text(), want);
    EXPECT_EQ(GetCompletionToken(k.vendor, k.version, k.dialect).error().Text(), want);
  }
  EXPECT_EQ((VendorVersion{"korvelin", "17.20", "ryx"}).Text(), "Vendor: korvelin, Version: 17.20, Dialect: ryx");
}

TEST(RegistryDeathTest, NullFactoryEndsTheProcess) {
  // The statement runs in a child process, so the abort does not end the test program; the text is
  // matched against the child's standard error.
  EXPECT_DEATH(RegisterParserFactory("v", "1", "d", nullptr),
               "Parser Factory for Vendor v, Version 1, Dialect d does not exist.");
}

TEST(UnreservedKeywordsCollection, SecondSightingClosesTheState) {
  UnreservedKeywordsCollection c;
  EXPECT_TRUE(c.GetWordsForState(5).empty());
  c.Add(5, "X");
  c.Add(5, "Y");
  // The repeated X closes state 5, so the Z after it is refused.
  c.Add(5, "X");
  c.Add(5, "Z");
  auto words = c.GetWordsForState(5);
  // Sorted because GetWordsForState promises no order.
  std::sort(words.begin(), words.end());
  EXPECT_EQ(words, (std::vector<std::string>{"X", "Y"}));
  EXPECT_TRUE(c.GetWordsForState(6).empty());
}

}  // namespace
}  // namespace kv::korvelinparser
