// Streams the archive to the robot through the system's OpenSSH client.
#pragma once

#include <chrono>
#include <filesystem>

#include "base/platform.h"

struct SshTimeouts {
  std::chrono::milliseconds wait{300000};           // the whole run
  std::chrono::milliseconds after_terminate{5000};  // for the end after a termination
};

// Runs the client once: archive as standard input, receipt file (created, must
// not exist) as standard output, the console as standard error. Returns when
// the client exited with 0; otherwise raises the user's message.
void run_ssh_transfer(const NativeText& target, const std::filesystem::path& archive,
                      const std::filesystem::path& receipt, const SshTimeouts& timeouts = {});
