#include "httpfront/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

TEST(WorkerPool, RefusesWorkOnlyWhenEveryWorkerIsBusyAndTheQueueFull) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> ran{0};
  {
    WorkerPool pool(1, 1);
    std::promise<void> started;
    ASSERT_TRUE(pool.try_enqueue([&] {
      started.set_value();
      released.wait();
      ++ran;
    }));
    started.get_future().wait();
    EXPECT_TRUE(pool.try_enqueue([&] { ++ran; }));   // waits in the queue
    EXPECT_FALSE(pool.try_enqueue([&] { ++ran; }));  // no room
    release.set_value();
    // The queue drains, so there is room again.
    for (int i = 0; i < 1000 && ran < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(pool.try_enqueue([&] { ++ran; }));
  }
  // Destruction runs what was queued before it joins.
  EXPECT_EQ(ran, 3);
}
