/*
 * Checks when a cancel can reach a transfer and that closing blocks until the running one is over.
 * Run objects stand for transfers: the first test opens and ends them on one thread, the second
 * ends one on another thread while the test closes.
 */
#include "transfer/transfer_cancel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "testing/test_support.h"
#include "transfer/transfer_error.h"

TEST(TransferCancel, ReachesOnlyARunningTransferBeforeItsClientEnded) {
  TransferCancel cancel;
  EXPECT_FALSE(cancel.request()) << "nothing runs";
  {
    const TransferCancel::Run run(&cancel);
    EXPECT_FALSE(cancel.requested()) << "an earlier request carried over";
    EXPECT_TRUE(cancel.request());
    EXPECT_TRUE(cancel.requested());
  }
  EXPECT_FALSE(cancel.requested());
  {
    const TransferCancel::Run run(&cancel);
    EXPECT_FALSE(cancel.requested());
    cancel.client_ended();
    EXPECT_FALSE(cancel.request()) << "the robot holds the new set already";
    EXPECT_FALSE(cancel.requested());
  }
  const TransferCancel::Run unwatched(nullptr);
  EXPECT_NO_THROW(throw_if_cancelled(nullptr));
}

TEST(TransferCancel, ClosingWaitsForTheRunAndLetsNoOtherStart) {
  TransferCancel cancel;
  std::atomic<bool> run_ended{false};
  std::thread transfer;
  {
    // Made before the thread starts, so close_and_wait() is certain to find a run.
    auto run = std::make_unique<TransferCancel::Run>(&cancel);
    transfer = std::thread([&, held = std::move(run)]() mutable {
      while (!cancel.requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // The pause gives a close that fails to wait the time to return while run_ended is still
      // false.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      run_ended = true;
      // Releasing the run comes after run_ended is set; the other order could wake the closer too
      // early.
      held.reset();
    });
  }
  EXPECT_TRUE(cancel.close_and_wait());
  EXPECT_TRUE(run_ended) << "returned before the run was over";
  transfer.join();
  const auto error = caught<TransferError>([&] { const TransferCancel::Run late(&cancel); });
  ASSERT_TRUE(error) << "a run started after the close";
  EXPECT_EQ(error->failure(), TransferFailure::cancelled);
  EXPECT_STREQ(error->what(), "导入已取消。机器人保留取消前的模型集。");
  EXPECT_FALSE(cancel.close_and_wait()) << "nothing ran this time";
}
