#include <csignal>

#include "push/push.h"

int main(int argc, char** argv) {
  // A closed standard output is reported, not a silent death; the SSH runner
  // gives the client default signal handling again.
  std::signal(SIGPIPE, SIG_IGN);
  return run_push(std::vector<NativeText>(argv, argv + argc));
}
