#include "launcher/entry.h"

int main(int argc, char** argv) { return run_program(std::vector<NativeText>(argv, argv + argc)); }
