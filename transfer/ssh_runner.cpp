#include "transfer/ssh_runner.h"

#include <algorithm>

#include "transfer/transfer_error.h"

namespace {

// The client's own failures (connection, host key, login, a lost link) end
// it with this code; the remote command's status comes back otherwise.
constexpr int kClientFailed = 255;

}  // namespace

bool watch_client(const SshTimeouts& timeouts, std::uint64_t total,
                  const std::function<bool(std::chrono::milliseconds)>& wait_end,
                  const std::function<std::uint64_t()>& position, const SentReport& report,
                  std::uint64_t& sent, const TransferCancel* cancel) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  const Clock::time_point start = Clock::now();
  Clock::time_point last_move = start;
  sent = 0;
  auto tell = [&] {
    if (!report) return;
    try {
      report(sent, total);
    } catch (...) {
      // A report is for a person to look at; it never ends a transfer.
    }
  };
  tell();  // the size is known before the first byte moves
  for (;;) {
    const Clock::time_point now = Clock::now();
    const Clock::time_point deadline =
        std::min(last_move + timeouts.idle, start + timeouts.ceiling);
    const milliseconds left =
        std::max(milliseconds(0), std::chrono::ceil<milliseconds>(deadline - now));
    const bool ended = wait_end(std::min(timeouts.poll, left));
    const std::uint64_t at = position();
    if (at != sent) {
      sent = at;
      last_move = Clock::now();
      tell();
    }
    if (ended) return true;
    if (cancel && cancel->requested()) return false;
    const Clock::time_point after = Clock::now();
    if (after >= last_move + timeouts.idle || after >= start + timeouts.ceiling) return false;
  }
}

void judge_client_end(const int* exit_code, std::uint64_t sent) {
  if (exit_code && *exit_code == 0) return;
  if (exit_code && *exit_code != kClientFailed)
    throw TransferError::client_ended(TransferFailure::robot);
  // The client asks its host-key and password questions before it reads any
  // byte, so nothing taken means it never got through.
  throw TransferError::client_ended(sent == 0 ? TransferFailure::login : TransferFailure::link);
}
