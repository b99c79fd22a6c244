/*
 * Pins down the error chain: its text order, sentinel identity, codes seen through wrappers, and
 * the empty error as success, along with the two states of Result.
 */
#include "util/error.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(Error, ChainPrintsOutermostFirstAndKeepsSentinel) {
  static const Error kNotFound("key not found");
  Error e = kNotFound.Wrap("Unable to get connection").Wrap("Unable to run SQL");
  EXPECT_EQ(e.Text(), "Unable to run SQL: Unable to get connection: key not found");
  EXPECT_EQ(e.Message(), "Unable to run SQL");
  EXPECT_EQ(e.RootMessage(), "key not found");
  EXPECT_TRUE(e.Is(kNotFound));
  EXPECT_FALSE(e.Is(Error("key not found")));  // identity, not text
  EXPECT_EQ(fmt::format("{}", e), e.Text());
}

TEST(Error, EmptyErrorStaysEmptyWhenWrapped) {
  Error ok;
  EXPECT_TRUE(ok.ok());
  // Wrapping must not turn a success into a failure, since callers wrap before testing.
  EXPECT_TRUE(ok.Wrap("context").ok());
  EXPECT_EQ(fmt::format("{}", ok), "<nil>");
}

TEST(Error, CodeIsFoundThroughWrappers) {
  Error e = Error("logon failed", 8017).Wrap("outer");
  // The wrapper's own code is 0, so the walk goes on to 8017.
  EXPECT_EQ(e.Code(), 8017);
  EXPECT_EQ(e.Cause().Message(), "logon failed");
}

TEST(Result, HoldsValueOrError) {
  Result<int> v = 3;
  Result<int> e = Error("bad");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, 3);
  // Asking a held value for its error gives the empty one.
  EXPECT_TRUE(v.error().ok());
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().Text(), "bad");
}

}  // namespace
}  // namespace kv
