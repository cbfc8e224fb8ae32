// The program's run order and its one error boundary.
#pragma once

#include <functional>
#include <vector>

#include "base/platform.h"

class TransferCancel;

// Runs the program on its arguments (args[0] is the program path) and returns
// the exit code: 0 when the server loop ended normally, 1 after any failure.
// `after_error` runs once a start-up error's message is out, before the end.
// `cancel`, when given, is the one the import and the cancel route share.
int run_program(const std::vector<NativeText>& args, const std::function<void()>& after_error = {},
                TransferCancel* cancel = nullptr);

// True when the console closes with the program, so a start-up error must
// wait to be read: the program is the console's only process (a double-click
// made the console for it) and reads its input from it, where Enter can be pressed.
bool console_closes_with_program(unsigned long console_processes, bool input_is_console);

// Asks for Enter on standard output and waits for the line.
void wait_for_enter();
