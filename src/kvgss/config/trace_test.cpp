/*
 * Registers two recording callbacks and checks the level limits, the delivery order, the longest
 * message and removal. The steps build on one another, because level and callbacks are
 * process-wide and carry over from step to step.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/kvgss/config/trace.h"
#include "src/kvgss/core/gss_types.h"

namespace kvgss {
namespace {

std::vector<std::string> g_seen;
// Puts the user text in front, which shows that the pointer given at registration arrives.
void First(const char* text, void* user) { g_seen.push_back(std::string(static_cast<const char*>(user)) + text); }
void Second(const char* text, void*) { g_seen.push_back(std::string("2:") + text); }

TEST(TraceTest, LevelsCallbacksAndLimits) {
  uint32_t minor = 0;
  EXPECT_EQ(gssp_set_trace_level(&minor, 6), kGssFailure);
  EXPECT_EQ(minor, kMinorBadArgument);
  ASSERT_EQ(gssp_set_trace_level(&minor, 2), kGssComplete);
  EXPECT_EQ(gssp_add_trace_callback(&minor, nullptr, nullptr), kGssFailure);
  EXPECT_EQ(minor, kMinorTraceNullCallback);
  static char tag[] = "1:";
  ASSERT_EQ(gssp_add_trace_callback(&minor, First, tag), kGssComplete);
  ASSERT_EQ(gssp_add_trace_callback(&minor, Second, nullptr), kGssComplete);
  g_seen.clear();
  // A message above the level raises the level to it and is delivered,
  // newest callback first.
  ASSERT_EQ(gssp_trace(4, "value %d", 7), kGssComplete);
  EXPECT_EQ(g_seen, (std::vector<std::string>{"2:value 7", "1:value 7"}));
  int32_t level = 0;
  gssp_get_trace_level(&minor, &level);
  EXPECT_EQ(level, 4);
  EXPECT_EQ(gssp_trace_level(), 4);

  g_seen.clear();
  std::string long_text(1023, 'x');
  EXPECT_EQ(gssp_trace(1, "%s", long_text.c_str()), kGssComplete);
  ASSERT_EQ(g_seen.size(), 2u);
  // First was registered earlier, so it is called second: 2 characters of tag plus 1023 of text
  // make 1025.
  EXPECT_EQ(g_seen[1].size(), 1025u);
  g_seen.clear();
  long_text += 'y';
  EXPECT_EQ(gssp_trace(1, "%s", long_text.c_str()), kGssFailure);
  EXPECT_TRUE(g_seen.empty());
  EXPECT_EQ(gssp_trace(0, "level zero reaches nobody"), kGssComplete);
  EXPECT_TRUE(g_seen.empty());

  // Second is now registered two times; one removal takes both entries, so the next removal finds
  // none.
  ASSERT_EQ(gssp_add_trace_callback(&minor, Second, nullptr), kGssComplete);  // twice
  ASSERT_EQ(gssp_remove_trace_callback(&minor, Second), kGssComplete);
  EXPECT_EQ(gssp_remove_trace_callback(&minor, Second), kGssFailure);
  EXPECT_EQ(minor, kMinorTraceNoCallback);
  g_seen.clear();
  gssp_trace(1, "after");
  EXPECT_EQ(g_seen, (std::vector<std::string>{"1:after"}));
  gssp_remove_trace_callback(&minor, First);
  EXPECT_EQ(gssp_get_trace_level(&minor, nullptr), kGssCallInaccessibleWrite);
  // Puts the process-wide level back to 0, and shows that a null minor is accepted.
  gssp_set_trace_level(nullptr, 0);
}

}  // namespace
}  // namespace kvgss
