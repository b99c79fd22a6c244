#include "services/workerpool/workerpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace kv::workerpool {
namespace {

TEST(WorkerPool, ResultsAndErrorsReachTheirCallers) {
  WorkerPool pool(2, 4);
  auto v = pool.Run<std::string>([]() -> kv::Result<std::string> { return std::string("value"); });
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, "value");
  Error sentinel("task failed on purpose");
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
        while (now > seen && !maxActive.compare_exchange_weak(seen, now)) {
        }
        for (int k = 0; k < 100; ++k) std::this_thread::yield();
        --active;
        return i;
      });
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

}  // namespace
}  // namespace kv::workerpool
