// The client options a command line may add to the fixed ones: "--port N",
// "--identity FILE" and "--ssh-option Key=Value" for a short list of keys.
// Each arrives as outside input, so each is checked as strictly as the
// address and becomes arguments of its own; nothing can add an option through
// a blank, a quote or a comma, and no option that can run a command passes.
#pragma once

#include <string>
#include <vector>

#include "base/platform.h"

// One option as typed: its flag and the value after it.
struct SshOptionText {
  NativeText flag;
  NativeText value;
};

// True for "--port", "--identity" and "--ssh-option", which take a value.
bool is_ssh_option_flag(const NativeText& arg);

// The client's arguments for the options, in the order given ("-p", "N",
// "-i", FILE, "-o", "Key=Value"); raises a UserError naming the first one
// refused. An identity must be an existing regular file.
std::vector<std::string> check_ssh_options(const std::vector<SshOptionText>& options);

// The keys "--ssh-option" accepts, for the help text: "ProxyJump, ...".
std::string accepted_ssh_option_keys();

// True when the client's own lines say that the robot was never reached
// (refused, timed out, no route, name not resolved), as opposed to a host
// key or a login that was refused.
bool says_unreachable(const std::string& client_lines);
