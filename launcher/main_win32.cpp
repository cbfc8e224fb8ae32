#include "base/wincompat.h"
#include "launcher/entry.h"

// UTF-16 arguments, so a typed address reaches the checks unchanged.
int wmain(int argc, wchar_t** argv) {
  DWORD processes[2];
  DWORD mode = 0;
  const bool closes_with_program =
      console_closes_with_program(GetConsoleProcessList(processes, 2),
                                  GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0);
  return run_program(std::vector<NativeText>(argv, argv + argc),
                     closes_with_program ? wait_for_enter : std::function<void()>());
}
