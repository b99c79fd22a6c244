/*
 * Checks InputHistory on objects of its own rather than the shared instance, so no test sees
 * another's entries. One test runs a table of requests over four recorded cells, the other
 * overfills the queue.
 */
#include "services/jupyterkernel/input_history.h"

#include <gtest/gtest.h>

namespace kv::jupyterkernel {
namespace {

using json = nlohmann::json;

// The repeated "%help" at counts 1 and 3 tells plain search from unique search, which keeps only
// 3. The range from 2 to 3 returns count 2 alone, because the stop is exclusive.
TEST(InputHistory, TailRangeAndSearchAsTheProtocolAsks) {
  InputHistory h;
  h.Record(1, "%help");
  h.Record(2, "SELECT 1");
  h.Record(3, "%help");
  h.Record(5, "%helpme");  // a count skipped by a silent cell
  // In json's brace lists a list of pairs that start with a string becomes an object, and others
  // such as {1, 3, "%help"} become arrays.
  struct Case {
    json request;
    json history;
  } cases[] = {
      {{{"hist_access_type", "tail"}, {"n", 2}}, {{1, 3, "%help"}, {1, 5, "%helpme"}}},
      {{{"hist_access_type", "tail"}, {"n", 9}}, {{1, 1, "%help"}, {1, 2, "SELECT 1"}, {1, 3, "%help"}, {1, 5, "%helpme"}}},
      {{{"hist_access_type", "tail"}, {"n", 1}, {"output", true}}, {{1, 5, {"%helpme", nullptr}}}},
      {{{"hist_access_type", "range"}, {"session", 1}, {"start", 2}, {"stop", 3}}, {{1, 2, "SELECT 1"}}},
      // Session 0 is the current one; a stop of null runs to the end.
      {{{"hist_access_type", "range"}, {"session", 0}, {"start", 3}, {"stop", nullptr}},
       {{1, 3, "%help"}, {1, 5, "%helpme"}}},
      {{{"hist_access_type", "range"}, {"session", -1}, {"start", 1}, {"stop", 9}}, json::array()},
      {{{"hist_access_type", "search"}, {"pattern", "%hel*"}}, {{1, 1, "%help"}, {1, 3, "%help"}, {1, 5, "%helpme"}}},
      {{{"hist_access_type", "search"}, {"pattern", "%hel*"}, {"unique", true}}, {{1, 3, "%help"}, {1, 5, "%helpme"}}},
      {{{"hist_access_type", "search"}, {"pattern", "%hel*"}, {"n", 1}}, {{1, 5, "%helpme"}}},
      {{{"hist_access_type", "search"}, {"pattern", "select*"}}, json::array()},  // case matters, as in a glob
      {{{"hist_access_type", "nosuch"}}, json::array()},
      {json::array({1, 2}), json::array()},
  };
  for (const auto& c : cases) {
    // The whole reply is compared, so unknown types and malformed requests must still answer with
    // status ok.
    EXPECT_EQ(h.Reply(c.request), (json{{"status", "ok"}, {"history", c.history}})) << c.request.dump();
  }
}

TEST(InputHistory, KeepsTheNewestEntries) {
  InputHistory h;
  for (int64_t i = 1; i <= static_cast<int64_t>(InputHistory::kLimit) + 5; ++i) h.Record(i, "x");
  // An n of 0 sets no limit, so this returns everything that was kept.
  json all = h.Reply({{"hist_access_type", "tail"}, {"n", 0}})["history"];
  ASSERT_EQ(all.size(), InputHistory::kLimit);
  // Element 1 of an entry is its count. Of 10005 recorded cells the first 5 were dropped, so the
  // oldest left is 6.
  EXPECT_EQ(all.front()[1], 6);
}

}  // namespace
}  // namespace kv::jupyterkernel
