// Streams the archive to the robot through the system's OpenSSH client.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "base/platform.h"
#include "transfer/ssh_command.h"
#include "transfer/transfer_cancel.h"

struct SshTimeouts {
  // No byte of the archive taken for this long: a prompt left unanswered or
  // a stalled link. A slow transfer that moves is never cut by it.
  std::chrono::milliseconds idle{300000};
  std::chrono::milliseconds after_terminate{5000};  // for the end after a termination
  std::chrono::milliseconds ceiling{3600000};       // the whole run, however it moves
  std::chrono::milliseconds poll{250};              // how often the client's progress is read
};

// How far the client has read the archive, and its size; called on the
// runner's thread whenever the count moved. Must not throw.
using SentReport = std::function<void(std::uint64_t sent, std::uint64_t total)>;

// Runs the client once: archive as standard input, receipt file (created, must
// not exist) as standard output, the console as standard error. Returns when
// the client exited with 0; otherwise raises a TransferError with the user's
// message and its failure class. A requested `cancel` ends the client with
// the termination sequence and raises the cancelled error. The client never
// outlives the program: a job object on Windows, the parent's death signal on
// Linux.
void run_ssh_transfer(const NativeText& target, const std::filesystem::path& archive,
                      const std::filesystem::path& receipt, const SshTimeouts& timeouts = {},
                      const SentReport& report = {}, const TransferCancel* cancel = nullptr,
                      const SshInvocation& invocation = {});

// The platform-neutral wait of both runners. `wait_end(limit)` waits at most
// `limit` for the client's end and tells whether it ended; `position()` reads
// the shared file position of its input. Returns true when the client ended,
// false when it is to be given up on (timed out, or `cancel` requested);
// `sent` holds the last position read.
bool watch_client(const SshTimeouts& timeouts, std::uint64_t total,
                  const std::function<bool(std::chrono::milliseconds)>& wait_end,
                  const std::function<std::uint64_t()>& position, const SentReport& report,
                  std::uint64_t& sent, const TransferCancel* cancel = nullptr);

// Raises the error for a client that ended: `exit_code` is null when no code
// could be had (killed by a signal, say). Nothing when it exited with 0.
void judge_client_end(const int* exit_code, std::uint64_t sent);
