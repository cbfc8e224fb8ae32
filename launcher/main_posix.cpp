#include "launcher/entry.h"
#include "transfer/stop_signals.h"

int main(int argc, char** argv) {
  // Ctrl+C, SIGTERM and SIGHUP end a running transfer and its workspace first.
  static TransferCancel cancel;
  end_transfers_on_stop_signals(cancel, false);
  return run_program(std::vector<NativeText>(argv, argv + argc), {}, &cancel);
}
