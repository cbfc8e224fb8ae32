#include "push/push.h"

// UTF-16 arguments, so typed addresses and file names reach the checks unchanged.
int wmain(int argc, wchar_t** argv) { return run_push(std::vector<NativeText>(argv, argv + argc)); }
