/*
 * Hands the arguments unchanged to run_model_check, whose result becomes the exit code.
 */
#include "modelcheck/model_check_tool.h"

int main(int argc, char** argv) {
  return run_model_check(std::vector<NativeText>(argv, argv + argc));
}
