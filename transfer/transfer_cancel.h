// A way to stop a running transfer from outside it: the page's cancel
// button, a signal to the program. The runner's poll loop reads it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

// What the import answers once its transfer was cancelled.
inline constexpr char kTransferCancelled[] = "导入已取消。机器人保留取消前的模型集。";

class TransferCancel {
 public:
  // Asks the transfer that runs now to end. False when none runs: nothing
  // to cancel, and nothing is remembered for a later one.
  bool request();
  // Asks the running transfer to end, lets no other start, and returns once
  // none runs. True when a transfer was running.
  bool close_and_wait();
  // The running transfer's client ended well: from here on it can no longer
  // be cancelled (the robot holds the new set), and request() says so.
  void client_ended();
  // Read by the runner's poll loop.
  bool requested() const { return requested_.load(); }
  // Waits at most `limit` for a request; true when there is one.
  bool wait_requested(std::chrono::milliseconds limit) const;

  // Marks one transfer as running for its lifetime; raises the cancelled
  // TransferError when the cancel was closed already.
  class Run {
   public:
    explicit Run(TransferCancel* cancel);
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    ~Run();

   private:
    TransferCancel* cancel_;
  };

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::atomic<bool> requested_{false};
  bool running_ = false;
  bool client_ended_ = false;
  bool closed_ = false;
};

// A requested cancel raises the cancelled TransferError; null is never cancelled.
void throw_if_cancelled(const TransferCancel* cancel);
