/*
 * Tests the queues on real threads and timers, and ManualClock stepped by hand. Each test makes
 * its own SerialQueue with its own label, while the MainQueue test runs the shared queue on the
 * test thread until a timer quits it.
 */
#include "vorn/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace vorn {
namespace {

TEST(SerialQueue, RunsTasksInArrivalOrderOnItsOwnThread) {
  SerialQueue queue("vorn.test.order");
  std::vector<int> seen;
  std::thread::id worker;
  for (int i = 0; i < 1000; ++i) {
    queue.async([&, i] {
      worker = std::this_thread::get_id();
      seen.push_back(i);
    });
  }
  // An empty sync() acts as a barrier: it queues behind the 1000 tasks and returns only after they
  // ran.
  queue.sync([] {});
  ASSERT_EQ(seen.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(SerialQueue, SyncOnItsOwnThreadRunsDirectly) {
  SerialQueue queue("vorn.test.reentrant");
  bool inner = false;
  // The inner sync is on the queue's thread, so it runs inline instead of waiting on itself.
  queue.sync([&] { queue.sync([&] { inner = queue.isCurrent(); }); });
  EXPECT_TRUE(inner);
  EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueue, ThreadNameIsTheLabelCutTo15Bytes) {
  SerialQueue queue("vorn.desktop.session");
  char name[32] = {};
  queue.sync([&] { pthread_getname_np(pthread_self(), name, sizeof name); });
  // "vorn.desktop.session" is 20 bytes; setThreadName keeps the first 15.
  EXPECT_STREQ(name, "vorn.desktop.se");
  EXPECT_EQ(queue.label(), "vorn.desktop.session");
}

TEST(SerialQueue, DestructionRunsTasksQueuedBefore) {
  std::atomic<int> ran{0};
  {
    SerialQueue queue("vorn.test.drain");
    for (int i = 0; i < 100; ++i) queue.async([&] { ++ran; });
  }
  // The destructor's quit task queues behind all 100 increments.
  EXPECT_EQ(ran.load(), 100);
}

TEST(WorkItem, RunsOnceAfterTheDelay) {
  SerialQueue queue("vorn.test.after");
  std::promise<bool> done;
  auto start = std::chrono::steady_clock::now();
  auto item = queue.after(30ms, [&] { done.set_value(queue.isCurrent()); });
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(future.get());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST(WorkItem, CancelledItemNeverRuns) {
  SerialQueue queue("vorn.test.cancel");
  std::atomic<bool> ran{false};
  auto item = queue.after(20ms, [&] { ran = true; });
  item->cancel();
  item->cancel();  // Idempotent.
  std::this_thread::sleep_for(80ms);
  queue.sync([] {});
  EXPECT_FALSE(ran.load());
  EXPECT_TRUE(item->cancelled());
}

TEST(WorkItem, CancelOnTheQueueBeforeItFiresStopsIt) {
  SerialQueue queue("vorn.test.cancel2");
  std::atomic<bool> ran{false};
  std::shared_ptr<WorkItem> item;
  queue.sync([&] {
    item = queue.after(0ms, [&] { ran = true; });
    // The 0 ms timer falls due while this task holds the queue, so cancel() destroys its source
    // before it can be dispatched.
    std::this_thread::sleep_for(10ms);  // Due, but the queue is busy here.
    item->cancel();
  });
  std::this_thread::sleep_for(30ms);
  queue.sync([] {});
  EXPECT_FALSE(ran.load());
}

TEST(RepeatingTimer, RepeatsUntilCancelled) {
  SerialQueue queue("vorn.test.every");
  std::atomic<int> ticks{0};
  std::promise<void> third;
  auto timer = queue.every(5ms, [&] {
    if (++ticks == 3) third.set_value();
  });
  ASSERT_EQ(third.get_future().wait_for(5s), std::future_status::ready);
  // Cancelling on the queue means no tick runs at that moment, so the count read next is final.
  queue.sync([&] { timer->cancel(); });
  int after = ticks.load();
  EXPECT_GE(after, 3);
  std::this_thread::sleep_for(40ms);
  queue.sync([] {});
  EXPECT_EQ(ticks.load(), after);
}

TEST(MainQueue, ServesTasksAndTimersUntilQuit) {
  auto& main = MainQueue::shared();
  int order = 0;
  int taskAt = -1, timerAt = -1;
  // The idle task runs before the 10 ms timer, so they record 0 and 1.
  main.async([&] { taskAt = order++; });
  auto timer = main.after(10ms, [&] {
    timerAt = order++;
    main.quit();
  });
  main.run();
  EXPECT_EQ(taskAt, 0);
  EXPECT_EQ(timerAt, 1);
  // run() made this thread the main queue's.
  EXPECT_TRUE(main.isCurrent());
}

TEST(ConcurrentQueue, RunsWorkOffTheCallingThread) {
  std::promise<std::thread::id> where;
  ConcurrentQueue::async([&] { where.set_value(std::this_thread::get_id()); });
  auto future = where.get_future();
  ASSERT_EQ(future.wait_for(2s), std::future_status::ready);
  EXPECT_NE(future.get(), std::this_thread::get_id());
}

}  // namespace
// Timers of a queue on a hand-moved clock fire when it is moved, in the order
// they fall due, on the queue's thread; cancelled ones no more.
TEST(ManualClock, TimersFireAsTheClockIsMovedInTheOrderTheyFallDue) {
  auto clock = std::make_shared<ManualClock>();
  SerialQueue queue("vorn.test.clock");
  queue.useClock(clock);
  std::vector<std::string> fired;  // Only touched on the queue.
  bool onQueue = true;
  auto note = [&](std::string what) {
    return [&, what] {
      onQueue = onQueue && queue.isCurrent();
      fired.push_back(what + "@" + std::to_string(clock->now().count()));
    };
  };
  auto once = queue.after(std::chrono::milliseconds(100), note("once"));
  auto tick = queue.every(std::chrono::milliseconds(30), note("tick"));
  auto dropped = queue.after(std::chrono::milliseconds(10), note("dropped"));
  dropped->cancel();
  // Example: dropped at 10 is cancelled and skipped; tick at 30 runs and is re-added at 60, past
  // 50, so the clock stops at 50.
  clock->advance(std::chrono::milliseconds(50));
  queue.sync([&] { EXPECT_EQ(fired, (std::vector<std::string>{"tick@30"})); });
  clock->advance(std::chrono::milliseconds(60));
  tick->cancel();
  // The step to 110 ran tick at 60 and 90 and once at 100, leaving tick due at 120; now cancelled,
  // it is skipped and the clock ends at 210.
  clock->advance(std::chrono::milliseconds(100));
  queue.sync([&] {
    EXPECT_EQ(fired, (std::vector<std::string>{"tick@30", "tick@60", "tick@90", "once@100"}));
    EXPECT_TRUE(onQueue);
  });
  EXPECT_EQ(clock->now(), std::chrono::milliseconds(210));
}

}  // namespace vorn
