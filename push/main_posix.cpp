#include <csignal>

#include "push/push.h"
#include "transfer/stop_signals.h"

int main(int argc, char** argv) {
  // A closed standard output is reported, not a silent death; the SSH runner
  // gives the client default signal handling again.
  std::signal(SIGPIPE, SIG_IGN);
  // Ctrl+C, SIGTERM and SIGHUP cancel the transfer; push then exits 130, 143, 129.
  static TransferCancel cancel;
  end_transfers_on_stop_signals(cancel, true);
  return run_push(std::vector<NativeText>(argv, argv + argc), &cancel);
}
