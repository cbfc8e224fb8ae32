// What the SSH runner tells the user, shared by its tests on both platforms.
#pragma once

#include <string>

const std::string kOpenFailed = "无法打开传输文件。";
const std::string kStartFailed =
    "无法启动 Windows OpenSSH。请在 Windows 可选功能中安装 OpenSSH 客户端。";
const std::string kTimedOut = "SSH 超时。可用相同选择重试并再次核对接收回执。";
const std::string kTransferFailed =
    "SSH 传输或板端校验未完成。请查看助手窗口中的地址、登录或设备错误。";
