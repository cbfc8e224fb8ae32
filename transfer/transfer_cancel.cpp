/*
 * Serialises a transfer's start and end against requests to stop it, with one mutex guarding the
 * flags and a condition variable waking the waiters. A Run sets running_ and clears it again, and
 * a request counts only in between. Closing is permanent, since no function here resets closed_.
 */
#include "transfer/transfer_cancel.h"

#include "transfer/transfer_error.h"

bool TransferCancel::request() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!running_ || client_ended_) return false;
  requested_ = true;
  changed_.notify_all();
  return true;
}

bool TransferCancel::close_and_wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  closed_ = true;
  const bool was_running = running_;
  if (running_) requested_ = true;
  changed_.notify_all();
  // The wait releases the mutex, which ~Run needs to clear running_; a thread that owns the Run
  // itself would wait here forever.
  changed_.wait(lock, [this] { return !running_; });
  return was_running;
}

void TransferCancel::client_ended() {
  const std::lock_guard<std::mutex> lock(mutex_);
  client_ended_ = true;
}

bool TransferCancel::wait_requested(std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The result is the predicate's value, so a timeout with no request gives false.
  return changed_.wait_for(lock, limit, [this] { return requested_.load(); });
}

TransferCancel::Run::Run(TransferCancel* cancel) : cancel_(cancel) {
  if (!cancel_) return;
  const std::lock_guard<std::mutex> lock(cancel_->mutex_);
  if (cancel_->closed_) throw TransferError(kTransferCancelled, TransferFailure::cancelled);
  cancel_->running_ = true;
  cancel_->client_ended_ = false;
  // Cleared under the lock, so a request sees either no run or a fresh one.
  cancel_->requested_ = false;
}

TransferCancel::Run::~Run() {
  if (!cancel_) return;
  const std::lock_guard<std::mutex> lock(cancel_->mutex_);
  cancel_->running_ = false;
  cancel_->requested_ = false;
  cancel_->changed_.notify_all();
}

void throw_if_cancelled(const TransferCancel* cancel) {
  if (cancel && cancel->requested())
    throw TransferError(kTransferCancelled, TransferFailure::cancelled);
}
