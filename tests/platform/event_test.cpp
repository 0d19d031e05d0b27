/*
 * Runs real threads against the event to check its two reset modes and its waits. Set comes from
 * the main thread or a worker, and counters and wait results show who got through. Threads are
 * joined before the locals they capture by reference go away.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/event.h"

using platform::Event;

// Waits here are bounded generously: a broken event fails the test instead of hanging it.
constexpr uint32_t kLongWait = 20000;

TEST(Event, ManualResetReleasesEveryWaiterAndStaysSet) {
  Event event(Event::ResetMode::kManual);
  std::atomic<int> released = 0;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (event.WaitFor(kLongWait)) ++released;
    });
  // Some waiters may not have started waiting yet; a manual event stays set, so latecomers pass
  // too.
  event.Set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released, 3);
  EXPECT_TRUE(event.TryWait());
  EXPECT_TRUE(event.TryWait());
  event.Reset();
  EXPECT_FALSE(event.TryWait());
  EXPECT_FALSE(event.WaitFor(1));
}

TEST(Event, AutoResetReleasesOneWaiterPerSet) {
  Event event(Event::ResetMode::kAuto, true);
  EXPECT_TRUE(event.TryWait());
  EXPECT_FALSE(event.TryWait());

  std::atomic<int> released = 0;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i)
    waiters.emplace_back([&] {
      if (event.WaitFor(kLongWait)) ++released;
    });
  // One Set, one waiter through, and the signal is used up by it.
  event.Set();
  while (released == 0) std::this_thread::yield();
  EXPECT_FALSE(event.TryWait());
  EXPECT_EQ(released, 1);
  event.Set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released, 2);
  EXPECT_FALSE(event.TryWait());
}

TEST(Event, WaitForSeesASetFromAnotherThread) {
  Event ready(Event::ResetMode::kAuto);
  Event go(Event::ResetMode::kManual);
  std::thread worker([&] {
    go.Wait();
    ready.Set();
  });
  // The worker is still held at `go`, so `ready` cannot be set yet and a zero wait must fail.
  EXPECT_FALSE(ready.WaitFor(0));
  go.Set();
  EXPECT_TRUE(ready.WaitFor(Event::kInfinite));
  worker.join();
}
