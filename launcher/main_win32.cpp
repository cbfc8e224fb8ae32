#include "launcher/entry.h"

// UTF-16 arguments, so a typed address reaches the checks unchanged.
int wmain(int argc, wchar_t** argv) {
  return run_program(std::vector<NativeText>(argv, argv + argc));
}
