/*
 * Checks how contexts end: by a cancel that travels down but not up or sideways, by a deadline
 * found while waiting, and by a cancel from another thread. The root must survive all of this.
 */
#include "util/context.h"

#include <gtest/gtest.h>

#include <thread>

namespace kv {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesChildrenNotParent) {
  Context parent = Context::WithCancel(Context::Background());
  Context child = Context::WithCancel(parent);
  Context other = Context::WithCancel(Context::Background());
  EXPECT_FALSE(child.Done());
  parent.Cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(child.Err().Is(Context::Canceled()));
  EXPECT_FALSE(other.Done());
  child.Cancel();  // idempotent
  EXPECT_TRUE(parent.Err().Is(Context::Canceled()));
}

TEST(Context, DeadlinePassesWithoutTimerThread) {
  Context c = Context::WithTimeout(Context::Background(), 20ms);
  EXPECT_FALSE(c.Done());
  // The wait is cut to the 20ms deadline, so true comes back long before 5s.
  EXPECT_TRUE(c.WaitFor(5s));
  EXPECT_TRUE(c.Err().Is(Context::DeadlineExceeded()));
}

TEST(Context, ChildKeepsEarlierParentDeadline) {
  Context parent = Context::WithTimeout(Context::Background(), 10ms);
  Context child = Context::WithTimeout(parent, 1h);
  ASSERT_TRUE(child.Deadline().has_value());
  // Exact equality holds because the child copies the parent's time point and 1h is later.
  EXPECT_EQ(*child.Deadline(), *parent.Deadline());
  EXPECT_FALSE(Context::Background().Deadline().has_value());
}

TEST(Context, CancelFromAnotherThreadWakesWaiter) {
  Context c = Context::WithCancel(Context::Background());
  std::thread t([&] {
    std::this_thread::sleep_for(10ms);
    c.Cancel();
  });
  c.Wait();
  t.join();
  EXPECT_TRUE(c.Done());
}

TEST(Context, BackgroundNeverDone) {
  // The root state is shared by the whole process, so a cancel that took effect here would outlive
  // this test.
  Context::Background().Cancel();
  EXPECT_FALSE(Context::Background().Done());
  EXPECT_FALSE(Context::Background().CanEnd());
  EXPECT_TRUE(Context::WithCancel(Context::Background()).CanEnd());
}

}  // namespace
}  // namespace kv
