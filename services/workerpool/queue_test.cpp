/*
 * Checks the task queue's order, concurrency limit, waiting, thread reuse and stopping. Handlers
 * record what they were given in a Recorder and can be held at a Gate, which lets a test look at
 * the queue while calls are still running. Both are declared before the queue that uses them, so
 * they outlive its handlers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

#include "services/workerpool/workerpool.h"

namespace kv::workerpool {
namespace {

// A gate the handlers wait at until the test opens it.
class Gate {
 public:
  // The gate stays open, so calls that reach it later pass at once.
  void Open() {
    std::lock_guard l(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Pass() {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Records handled items and the most handler calls seen at once.
struct Recorder {
  std::mutex mu;
  std::vector<std::string> order;
  std::atomic<int> active{0}, maxActive{0};
  void Handle(const std::any& item, Gate* gate = nullptr) {
    int now = ++active;
    int seen = maxActive.load();
    // Raises the maximum without a lock. A failed exchange reloads seen, and the loop ends once
    // this call's count is stored or another thread has stored one at least as high.
    while (now > seen && !maxActive.compare_exchange_weak(seen, now)) {
    }
    if (gate) gate->Pass();
    for (int i = 0; i < 100; ++i) std::this_thread::yield();  // give a second call room to overlap
    {
      std::lock_guard l(mu);
      order.push_back(std::any_cast<std::string>(item));
    }
    --active;
  }
};

TEST(Queue, LimitOneRunsInPushOrderOneAtATime) {
  Recorder rec;
  auto q = Queue::NewQueue([&](std::any it) { rec.Handle(it); }, 1);
  // The items are wrapped in std::string because Handle casts to exactly that type; a bare const
  // char* would make the cast throw.
  for (const char* s : {"A", "B", "C", "D", "E"}) ASSERT_TRUE(q->Push(std::string(s)).ok());
  q->Wait();
  EXPECT_EQ(rec.order, (std::vector<std::string>{"A", "B", "C", "D", "E"}));
  EXPECT_EQ(rec.maxActive, 1);
}

TEST(Queue, LimitBoundsRunningCalls) {
  struct Case {
    int limit;
    std::pair<int, int> len;  // after three pushes with every call held
  };
  for (const Case& c : {Case{0, {3, 0}}, Case{1, {1, 2}}, Case{2, {2, 1}}}) {
    Recorder rec;
    Gate gate;
    auto q = Queue::NewQueue([&](std::any it) { rec.Handle(it, &gate); }, c.limit);
    for (const char* s : {"A", "B", "C"}) ASSERT_TRUE(q->Push(std::string(s)).ok());
    // Push returns after the dispatcher has started whatever the limit allows, so the counts are
    // exact without sleeping. Limit 0 means unlimited: all three calls run and none wait.
    EXPECT_EQ(q->Len(), c.len) << "limit " << c.limit;
    gate.Open();
    q->Wait();
    EXPECT_EQ(rec.order.size(), 3u);
  }
}

TEST(Queue, WaitReturnsOnlyWhenEveryPushedItemIsHandled) {
  std::atomic<int> handled{0};
  auto q = Queue::NewQueue([&](std::any) { ++handled; }, 1);
  q->Wait();  // nothing pushed: returns at once
  for (int i = 0; i < 3; ++i) q->Push(std::string("x"));
  q->Wait();
  EXPECT_EQ(handled, 3);
}

TEST(Queue, SequentialItemsReuseTheHandlerThread) {
  std::mutex mu;
  std::vector<std::thread::id> ids;
  auto q = Queue::NewQueue(
      [&](std::any) {
        std::lock_guard l(mu);
        ids.push_back(std::this_thread::get_id());
      },
      1);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(q->Push(i).ok());
    // The finished call's done event is queued ahead of the next push, so under limit 1 the
    // running count is back to 0 when that push is handled, and the idle thread gets the item.
    q->Wait();  // the finished thread is idle before Wait returns
  }
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0], ids[1]);
  EXPECT_EQ(ids[1], ids[2]);
  q->Stop();
}

TEST(Queue, StopFinishesTheRunningCallAndDropsTheWaitingOnes) {
  Recorder rec;
  Gate gate;
  auto q = Queue::NewQueue([&](std::any it) { rec.Handle(it, &gate); }, 1);
  for (const char* s : {"A", "B", "C"}) q->Push(std::string(s));
  EXPECT_EQ(q->Len(), (std::pair<int, int>{1, 2}));
  // Stop returns once the dispatcher has taken the event, not when A is finished, so the gate can
  // still be opened afterwards.
  q->Stop();
  gate.Open();
  q->Wait();  // pending drops to zero: A handled, B and C dropped
  EXPECT_EQ(rec.order, std::vector<std::string>{"A"});
  // Wait returned because the ending dispatcher took B and C off the pending count, so the queue
  // has certainly ended by now.
  EXPECT_FALSE(q->Push(std::string("D")).ok());  // refused after the dispatcher ended
  q->Wait();
  q->Stop();  // harmless
}

TEST(Queue, DiscardingAQueueStopsItAfterTheRunningCall) {
  Recorder rec;
  Gate gate;
  {
    auto q = Queue::NewQueue([&](std::any it) { rec.Handle(it, &gate); }, 1);
    q->Push(std::string("A"));
    q->Push(std::string("B"));
    // The gate is opened from another thread because reset() blocks until the running call has
    // finished.
    std::thread opener([&] { gate.Open(); });
    q.reset();
    opener.join();
  }
  // B may or may not run, depending on whether A finishes before the stop is taken, so the test
  // checks just the first entry.
  ASSERT_FALSE(rec.order.empty());
  EXPECT_EQ(rec.order.front(), "A");
}

}  // namespace
}  // namespace kv::workerpool
