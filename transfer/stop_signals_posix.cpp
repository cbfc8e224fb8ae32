#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <thread>

#include "transfer/stop_signals.h"
#include "transfer/workspace.h"

namespace {

std::atomic<int> taken{0};

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void end_transfers_on_stop_signals(TransferCancel& cancel, bool caller_exits) {
  // Blocked here, so every thread started later has them blocked too and
  // only sigwait below takes them: no handler, nothing to keep signal-safe.
  const sigset_t set = stop_signals();
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
  std::thread([&cancel, caller_exits, set] {
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    taken = signal;
    const bool was_running = cancel.close_and_wait();
    if (was_running && caller_exits) return;
    // A workspace made before a transfer (push's, while it judges) goes with the program.
    remove_live_workspaces();
    std::cout.flush();
    ::_exit(128 + signal);
  }).detach();
}

int stop_exit_code() {
  const int signal = taken.load();
  return signal == 0 ? 0 : 128 + signal;
}
