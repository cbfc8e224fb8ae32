// Shared by the SSH runner tests on both platforms: the texts the user must
// see, written out again so the tests check the runner's own copies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/platform.h"
#include "transfer/ssh_runner.h"
#include "transfer/transfer_error.h"

const std::string kOpenFailed = "无法打开传输文件。";
const std::string kStartFailed =
    "无法启动 Windows OpenSSH。请在 Windows 可选功能中安装 OpenSSH 客户端。";
const std::string kTimedOut = "SSH 超时。可用相同选择重试并再次核对接收回执。";
const std::string kTransferFailed =
    "SSH 传输或板端校验未完成。请查看助手窗口中的地址、登录或设备错误。";

// The message run_ssh_transfer raised for the target user@host, or "" when it returned.
inline std::string outcome(const std::filesystem::path& archive,
                           const std::filesystem::path& receipt, const SshTimeouts& timeouts = {}) {
  try {
    run_ssh_transfer(native_from_ascii("user@host"), archive, receipt, timeouts);
    return "";
  } catch (const std::runtime_error& e) {
    return e.what();
  }
}

// One run in full: the message and failure class ("" for both on success),
// and every progress report in the order the runner gave them.
struct RunOutcome {
  std::string message;
  std::string failure;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
};

inline RunOutcome run_outcome(const std::filesystem::path& archive,
                              const std::filesystem::path& receipt,
                              const SshTimeouts& timeouts = {}) {
  RunOutcome result;
  try {
    run_ssh_transfer(
        native_from_ascii("user@host"), archive, receipt, timeouts,
        [&](std::uint64_t sent, std::uint64_t total) { result.reports.emplace_back(sent, total); });
  } catch (const TransferError& e) {
    result.message = e.what();
    result.failure = failure_name(e.failure());
  }
  return result;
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
