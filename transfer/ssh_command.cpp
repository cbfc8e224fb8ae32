#include "transfer/ssh_command.h"

namespace {

// The fixed texts are ASCII, so widening is one code unit per byte.
void append_ascii(std::wstring& out, std::string_view ascii) {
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

std::wstring ssh_command_line(const std::wstring& client_path, const std::wstring& target) {
  std::wstring line = L"\"";
  line += client_path;
  line.push_back(L'"');
  for (std::string_view option : kSshOptions) {
    line.push_back(L' ');
    append_ascii(line, option);
  }
  line.push_back(L' ');
  line += target;
  line += L" \"";
  for (char c : kSshRemoteCommand) {
    if (c == '"') line.push_back(L'\\');
    line.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  }
  line.push_back(L'"');
  return line;
}

std::vector<std::string> ssh_arguments(const std::string& target) {
  std::vector<std::string> arguments = {"ssh"};
  for (std::string_view option : kSshOptions) arguments.emplace_back(option);
  arguments.push_back(target);
  arguments.emplace_back(kSshRemoteCommand);
  return arguments;
}
