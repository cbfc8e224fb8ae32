/*
 * Writes one invocation in the two forms a process start needs: a single quoted line for Windows
 * and a list of separate arguments for POSIX. Both put the caller's options before the fixed ones,
 * then the target and the remote command. Only the line depends on quoting, so only there are the
 * caller's options checked.
 */
#include "transfer/ssh_command.h"

#include <stdexcept>

namespace {

// The fixed texts are ASCII, so widening is one code unit per byte.
void append_ascii(std::wstring& out, std::string_view ascii) {
  // Going through unsigned char keeps a byte above 127 from being sign-extended where char is
  // signed.
  for (char c : ascii) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
}

constexpr bool needs_no_quoting(std::string_view option) {
  if (option.empty()) return false;
  for (char c : option)
    if (c == ' ' || c == '\t' || c == '"') return false;
  return true;
}

constexpr bool all_need_no_quoting() {
  for (std::string_view option : kSshOptions)
    if (!needs_no_quoting(option)) return false;
  return true;
}
static_assert(all_need_no_quoting(), "ssh_command_line writes the options unquoted");

}  // namespace

std::wstring ssh_command_line(const std::wstring& client_path, const std::wstring& target,
                              const SshInvocation& invocation) {
  std::wstring line = L"\"";
  line += client_path;
  line.push_back(L'"');
  for (const std::string& option : invocation.options) {
    if (!needs_no_quoting(option)) throw std::invalid_argument("ssh option needs quoting");
    line.push_back(L' ');
    append_ascii(line, option);
  }
  for (std::string_view option : kSshOptions) {
    line.push_back(L' ');
    append_ascii(line, option);
  }
  line.push_back(L' ');
  line += target;
  line += L" \"";
  for (char c : invocation.remote_command) {
    // A bare quote would end the quoted argument, so "$d" goes out as \"$d\" and the client gets
    // the command as one argument with its quotes intact.
    if (c == '"') line.push_back(L'\\');
    line.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  }
  line.push_back(L'"');
  return line;
}

std::vector<std::string> ssh_arguments(const std::string& target, const SshInvocation& invocation) {
  std::vector<std::string> arguments = {"ssh"};
  arguments.insert(arguments.end(), invocation.options.begin(), invocation.options.end());
  for (std::string_view option : kSshOptions) arguments.emplace_back(option);
  arguments.push_back(target);
  arguments.emplace_back(invocation.remote_command);
  return arguments;
}
