#include "transfer/stop_signals.h"

// No console control handler: the client's job object ends it with the
// program, however the program ends.
void end_transfers_on_stop_signals(TransferCancel&, bool) {}

int stop_exit_code() { return 0; }
