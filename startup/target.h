// The command line and the one robot address a run serves.
#pragma once

#include <string>
#include <vector>

#include "base/platform.h"

struct LaunchOptions {
  bool open_browser = true;
  NativeText target_text;  // as typed; empty when none was given
};

// The tested address user@host, in the two forms with the same characters.
struct ImportTarget {
  NativeText typed;    // for the SSH command line
  std::string narrow;  // ASCII, for the console and the replies
};

// Reads "--target VALUE" and "--no-browser" from args (args[0], the program, is
// skipped). Raises the usage message for anything else.
LaunchOptions parse_arguments(const std::vector<NativeText>& args);

// Tests a typed address: ASCII only, the user@host pattern, no "..".
ImportTarget check_target(const NativeText& text);
