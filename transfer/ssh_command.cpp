#include "transfer/ssh_command.h"

namespace {

// The fixed texts are ASCII, so widening is one code unit per byte.
void append_ascii(std::wstring& out, std::string_view ascii) {
  for (char c : ascii) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
}

}  // namespace

std::wstring ssh_command_line(const std::wstring& client_path, const std::wstring& target) {
  std::wstring line = L"\"";
  line += client_path;
  append_ascii(line, kSshOptionText);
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
  return {"ssh",  "-T",
          "-o",   "ConnectTimeout=12",
          "-o",   "ServerAliveInterval=15",
          "-o",   "ServerAliveCountMax=2",
          target, std::string(kSshRemoteCommand)};
}
