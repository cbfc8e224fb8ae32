// The program's run order and its one error boundary.
#pragma once

#include <vector>

#include "base/platform.h"

// Runs the program on its arguments (args[0] is the program path) and returns
// the exit code: 0 when the server loop ended normally, 1 after any failure.
int run_program(const std::vector<NativeText>& args);
