// The SSH client's invocation: the fixed remote command, the Windows command
// line and the POSIX argument list. Platform-neutral, so every build tests it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/release_files.h"

// Runs on the robot: unpacks the archive from standard input into a private
// temporary directory, runs the staging script from it, removes it on exit.
inline constexpr std::string_view kSshRemoteCommand =
    "set -eu; umask 077; d=$(mktemp -d); trap 'rm -rf -- \"$d\"' EXIT; "
    "tar -xf - -C \"$d\"; sh \"$d/stage-lumenkite-models.sh\" \"$d\"";
// The command is fixed text; it runs the script under its name in the archive.
static_assert(kSshRemoteCommand.find(kStagingScriptName) != std::string_view::npos);

// What the runners tell the user; the same texts on every platform.
inline constexpr char kSshOpenFailed[] = "无法打开传输文件。";
inline constexpr char kSshStartFailed[] =
    "无法启动 Windows OpenSSH。请在 Windows 可选功能中安装 OpenSSH 客户端。";
inline constexpr char kSshTimedOut[] = "SSH 超时。可用相同选择重试并再次核对接收回执。";
// A client that ended with an error (TransferError::client_ended): its own
// lines are in the program's window.
inline constexpr char kSshTransferFailed[] =
    "SSH 传输或板端校验未完成。请查看助手窗口中的地址、登录或设备错误。";

// The client's options, between the program and the target, in this order on
// every platform. The Windows command line joins them with blanks unquoted, so
// none may be empty or hold a blank or a double quote.
inline constexpr std::string_view kSshOptions[] = {
    "-T", "-o", "ConnectTimeout=12", "-o", "ServerAliveInterval=15", "-o", "ServerAliveCountMax=2",
};

// What a caller may add to an invocation: client options checked by its
// caller, each one argument of ASCII that is never empty and holds no blank
// or double quote, placed before the fixed options (the client takes the
// first value of an option, so a caller's ConnectTimeout counts); and the
// remote command, fixed text of the program's own.
struct SshInvocation {
  std::vector<std::string> options;
  std::string_view remote_command = kSshRemoteCommand;
};

// The command line for CreateProcessW: the quoted client path, the options, the
// target as it is (an ImportTarget needs no quoting), and the remote command
// quoted with each double quote in it escaped by a backslash.
std::wstring ssh_command_line(const std::wstring& client_path, const std::wstring& target,
                              const SshInvocation& invocation = {});

// The ten arguments for a client started without a shell: "ssh", the options,
// the target and the remote command as one argument, unescaped.
std::vector<std::string> ssh_arguments(const std::string& target,
                                       const SshInvocation& invocation = {});
