/*
 * Runs a WorkerPool under real thread contention and checks what its callers can observe: values,
 * errors and thrown exceptions coming back through Run and Execute, the cap on concurrent tasks,
 * nested calls, and refusal by TrySubmit. Each test builds its own small pool, so worker and slot
 * counts are chosen to force the situation wanted. The submission test steers the worker with one
 * mutex and condition variable, which makes its order of events fixed instead of timed.
 */
#include "services/workerpool/workerpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kv::workerpool {
namespace {

TEST(WorkerPool, ResultsAndErrorsReachTheirCallers) {
  WorkerPool pool(2, 4);
  auto v = pool.Run<std::string>([]() -> kv::Result<std::string> { return std::string("value"); });
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, "value");
  Error sentinel("task failed on purpose");
  // Wrapping must keep the sentinel recognisable to Is after the trip through std::any and back to
  // the caller's type.
  auto e = pool.Run<int>([&]() -> kv::Result<int> { return sentinel.Wrap("ctx"); });
  ASSERT_FALSE(e.ok());
  EXPECT_TRUE(e.error().Is(sentinel));
  auto empty = pool.Execute([]() -> kv::Result<std::any> { return std::any(); });
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->has_value());
  auto thrown = pool.Execute([]() -> kv::Result<std::any> { throw std::runtime_error("boom"); });
  EXPECT_EQ(thrown.error().Text(), "task failed: boom");
}

TEST(WorkerPool, ManyCallersNeverExceedTheWorkerCount) {
  WorkerPool pool(3, 2);
  std::atomic<int> active{0}, maxActive{0}, done{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 12; ++i)
    callers.emplace_back([&, i] {
      auto r = pool.Run<int>([&, i]() -> kv::Result<int> {
        int now = ++active;
        int seen = maxActive.load();
        // Raises the maximum without losing a concurrent update: a failed exchange reloads seen,
        // and the loop ends once seen is at least now.
        while (now > seen && !maxActive.compare_exchange_weak(seen, now)) {
        }
        // Yielding keeps each task in flight for a while, so that tasks overlap and a missing
        // limit would show.
        for (int k = 0; k < 100; ++k) std::this_thread::yield();
        --active;
        return i;
      });
      // Comparing with the caller's own i catches a result handed to the wrong caller.
      if (r.ok() && *r == i) ++done;
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(done, 12);
  EXPECT_LE(maxActive, 3);
  EXPECT_GE(maxActive, 1);
}

TEST(WorkerPool, NestedExecuteOnASaturatedPoolDoesNotDeadlock) {
  WorkerPool pool(1, 1);
  auto r = pool.Run<int>([&]() -> kv::Result<int> {
    auto inner = pool.Run<int>([]() -> kv::Result<int> { return 41; });
    if (!inner.ok()) return inner.error();
    return *inner + 1;
  });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 42);
}

TEST(WorkerPool, SubmittedTasksReportToTheirCallbackAndAFullChannelRefusesThem) {
  std::mutex mu;
  std::condition_variable cv;
  bool started = false, release = false, blockerDone = false;
  std::vector<std::string> results;
  auto record = [&](kv::Result<std::any> r) {
    std::lock_guard l(mu);
    results.push_back(r.ok() ? std::any_cast<std::string>(*r) : r.error().Text());
    cv.notify_all();
  };
  // Declared after the mutex, condition variable and results, so its destructor joins the worker
  // while everything the callbacks touch still exists.
  WorkerPool pool(1, 1);
  // However the test ends, the held worker is let go before the pool stops.
  struct LetGo {
    std::function<void()> fn;
    ~LetGo() { fn(); }
  } letGo{[&] {
    std::lock_guard l(mu);
    release = true;
    cv.notify_all();
  }};
  // The one worker is held by a task.
  ASSERT_TRUE(pool.TrySubmit(
      [&]() -> kv::Result<std::any> {
        std::unique_lock l(mu);
        started = true;
        cv.notify_all();
        cv.wait(l, [&] { return release; });
        return std::any(std::string("first"));
      },
      [&](kv::Result<std::any> r) {
        record(std::move(r));
        // record has already released mu here; taking this lock before calling it would deadlock,
        // as std::mutex is not recursive.
        std::lock_guard l(mu);
        blockerDone = true;
      }));
  {
    std::unique_lock l(mu);
    // Until the worker has taken the blocker, that task may still fill the only slot and the next
    // submission would be refused.
    cv.wait(l, [&] { return started; });
  }
  // The worker busy, the slot takes one more task and no other.
  ASSERT_TRUE(pool.TrySubmit([]() -> kv::Result<std::any> { throw std::runtime_error("boom"); }, record));
  TaskFn refused = []() -> kv::Result<std::any> { return std::any(std::string("third")); };
  std::function<void(kv::Result<std::any>)> unused = record;
  EXPECT_FALSE(pool.TrySubmit(std::move(refused), std::move(unused)));
  // Refused, the task is still the caller's to run another way.
  ASSERT_TRUE(refused);
  ASSERT_TRUE(unused);
  // The release must come before Execute, which waits for room in the channel. The destructor's
  // second call only sets release again.
  letGo.fn();
  auto third = pool.Execute(std::move(refused));
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(std::any_cast<std::string>(*third), "third");
  {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return results.size() == 2 && blockerDone; });
    EXPECT_EQ(results, (std::vector<std::string>{"first", "task failed: boom"}));
  }
  // On one of the pool's own workers nothing is queued.
  auto nested = pool.Run<bool>([&]() -> kv::Result<bool> {
    return pool.TrySubmit([]() -> kv::Result<std::any> { return std::any(); }, [](kv::Result<std::any>) {});
  });
  ASSERT_TRUE(nested.ok());
  EXPECT_FALSE(*nested);
}

}  // namespace
}  // namespace kv::workerpool
