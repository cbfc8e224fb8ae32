#include "modelcheck/model_check_tool.h"

// UTF-16 arguments, so any file name reaches the check as typed.
int wmain(int argc, wchar_t** argv) {
  return run_model_check(std::vector<NativeText>(argv, argv + argc));
}
