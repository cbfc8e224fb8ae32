// Shared by the SSH runner tests on both platforms: the texts the user must
// see, written out again so the tests check the runner's own copies.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "base/platform.h"
#include "transfer/ssh_runner.h"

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
