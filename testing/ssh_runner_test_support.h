// Shared by the SSH runner tests on both platforms: the texts the user must
// see, written out again so the tests check the runner's own copies.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/platform.h"
#include "testing/test_support.h"
#include "transfer/ssh_runner.h"
#include "transfer/transfer_error.h"

const std::string kOpenFailed = "无法打开传输文件。";
#ifdef _WIN32
const std::string kStartFailed =
    "无法启动 Windows OpenSSH。请在 Windows 可选功能中安装 OpenSSH 客户端。";
#else
const std::string kStartFailed =
    "无法启动 ssh。请安装 OpenSSH 客户端（Debian 软件包 openssh-client）。";
#endif
const std::string kTimedOut = "SSH 超时。可用相同选择重试并再次核对接收回执。";
const std::string kTransferFailed =
    "SSH 传输或板端校验未完成。请查看助手窗口中的地址、登录或设备错误。";

// One run in full: the message and failure class ("" for both on success),
// and every progress report in the order the runner gave them.
struct RunOutcome {
  std::string message;
  std::string failure;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
};

inline RunOutcome run_outcome(const std::filesystem::path& archive,
                              const std::filesystem::path& receipt,
                              const SshTimeouts& timeouts = {},
                              const TransferCancel* cancel = nullptr) {
  RunOutcome result;
  const std::optional<TransferError> error = caught<TransferError>([&] {
    run_ssh_transfer(
        native_from_ascii("user@host"), archive, receipt, timeouts,
        [&](std::uint64_t sent, std::uint64_t total) { result.reports.emplace_back(sent, total); },
        cancel);
  });
  if (error) {
    result.message = error->what();
    result.failure = failure_name(error->failure());
  }
  return result;
}

// The message run_ssh_transfer raised for the target user@host, or "" when it returned.
inline std::string outcome(const std::filesystem::path& archive,
                           const std::filesystem::path& receipt, const SshTimeouts& timeouts = {}) {
  return run_outcome(archive, receipt, timeouts).message;
}

// Reports that start at 0 with the size, only ever rise and end at the whole archive.
inline bool rise_to(const RunOutcome& run, std::uint64_t total) {
  if (run.reports.empty() || run.reports.front() != std::make_pair(std::uint64_t{0}, total))
    return false;
  std::uint64_t before = 0;
  for (std::size_t i = 1; i < run.reports.size(); ++i) {
    const auto& [sent, size] = run.reports[i];
    if (sent <= before || size != total) return false;
    before = sent;
  }
  return before == total;
}

// The inactivity limit on either platform: `set_mode` sets the stand-in's mode,
// the archive holds `size` bytes.
inline void expect_only_a_stalled_client_given_up(const std::function<void(const char*)>& set_mode,
                                                  const std::filesystem::path& archive,
                                                  const std::filesystem::path& receipt,
                                                  std::uint64_t size) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    const char* mode;
    SshTimeouts timeouts;
    std::string message;
    std::uint64_t last_report;  // 0: any count short of the whole archive
  };
  // Pieces of 512 bytes with a pause of 300 ms after each: longer in all than
  // the idle limit of 1 s, but never idle that long.
  const Case cases[] = {
      {"reads, pauses, reads again", "trickle:300", {milliseconds(1000)}, "", size},
      {"stops reading", "stall", {milliseconds(1000), milliseconds(500)}, kTimedOut, 512},
      {"moves but passes the ceiling",
       "trickle:300",
       {milliseconds(5000), milliseconds(500), milliseconds(1000)},
       kTimedOut,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(receipt);
    set_mode(c.mode);
    const auto start = std::chrono::steady_clock::now();
    const RunOutcome run = run_outcome(archive, receipt, c.timeouts);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.message, c.message);
    if (c.message.empty()) {
      EXPECT_GT(elapsed, c.timeouts.idle);
      EXPECT_TRUE(rise_to(run, size));
    } else {
      EXPECT_EQ(run.failure, "timeout");
      ASSERT_FALSE(run.reports.empty());
      if (c.last_report != 0) {
        EXPECT_EQ(run.reports.back().first, c.last_report);
      }
      EXPECT_LT(run.reports.back().first, size);
    }
  }
}

// The runner's progress read must never move the position the client reads
// from: with a fast poll and a client that reads slowly, every byte the client
// got is the file's, once and in order. One wound-back read in a run is enough
// to fail it, and the runs are many so that a racy read fails almost surely.
inline void expect_progress_read_moves_nothing(const std::function<void(const char*)>& set_mode,
                                               const std::filesystem::path& archive,
                                               const std::filesystem::path& receipt,
                                               const std::filesystem::path& recorded) {
  std::string bytes;
  for (std::uint32_t i = 0; bytes.size() < 3u << 20; ++i) {
    const std::uint32_t word = i * 2654435761u;  // no two 4 KiB pieces alike
    bytes.append(reinterpret_cast<const char*>(&word), sizeof word);
  }
  write_bytes(archive, bytes);
  set_mode("slow-copy:200");
  SshTimeouts timeouts;
  timeouts.poll = std::chrono::milliseconds(1);
  const int runs = 12;
  int damaged = 0;
  for (int run = 0; run < runs; ++run) {
    std::filesystem::remove(receipt);
    std::filesystem::remove(recorded);
    const RunOutcome outcome = run_outcome(archive, receipt, timeouts);
    EXPECT_EQ(outcome.message, "") << "run " << run;
    if (read_bytes(recorded) != bytes) ++damaged;
  }
  EXPECT_EQ(damaged, 0) << "of " << runs << " runs the client read some bytes twice or not at all";
}
