// How a program that carries models ends when it is asked to stop.
#pragma once

#include "transfer/transfer_cancel.h"

// POSIX: SIGINT, SIGTERM and SIGHUP end the program cleanly. A running
// transfer is cancelled (its client ended with the termination sequence, its
// workspace removed); then, or at once when none runs, the program exits with
// 128 + the signal (130, 143, 129). With `caller_exits` a cancelled transfer
// is left to its caller, which ends the program itself (stop_exit_code).
// Call at the start of main, before any other thread exists: the signals are
// blocked in every thread and taken by one of their own.
// Windows: nothing; the client's job object ends it with the program.
void end_transfers_on_stop_signals(TransferCancel& cancel, bool caller_exits);

// 128 + the stop signal taken, or 0 when none was.
int stop_exit_code();
