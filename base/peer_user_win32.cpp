#include "base/wincompat.h"

#include <iphlpapi.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "base/peer_user.h"
#include "base/unique_handle_win32.h"

namespace {

using Handle = UniqueHandle;

// The user SID of a process's token, as bytes; empty when it cannot be read.
std::vector<unsigned char> token_user(HANDLE process) {
  Handle token;
  if (!OpenProcessToken(process, TOKEN_QUERY, token.out())) return {};
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  if (!IsValidSid(user->User.Sid)) return {};
  const auto* sid = static_cast<const unsigned char*>(user->User.Sid);
  return std::vector<unsigned char>(sid, sid + GetLengthSid(user->User.Sid));
}

std::optional<bool> runs_as_us(std::uint64_t pid) {
  static const std::vector<unsigned char> ours = token_user(GetCurrentProcess());
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (process.get() == nullptr || ours.empty()) return std::nullopt;
  const std::vector<unsigned char> theirs = token_user(process.get());
  if (theirs.empty()) return std::nullopt;
  return theirs == ours;
}

// The table's ports are in network byte order in the low 16 bits.
int port_of(DWORD field) { return static_cast<int>(((field & 0xff) << 8) | ((field >> 8) & 0xff)); }

// The table of one address family; empty when it cannot be had.
std::vector<unsigned char> connection_table(ULONG family) {
  std::vector<unsigned char> buffer;
  DWORD size = 0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    buffer.resize(size);
    const DWORD result = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE,
                                             family, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    if (result == NO_ERROR) return buffer;
    // The table grew between the two calls.
    if (result != ERROR_INSUFFICIENT_BUFFER) break;
  }
  return {};
}

void add_ipv4_rows(std::vector<SocketRow>& rows) {
  const std::vector<unsigned char> buffer = connection_table(AF_INET);
  if (buffer.empty()) return;
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& entry = (&table->table[0])[i];
    unsigned char local[4], remote[4];
    std::memcpy(local, &entry.dwLocalAddr, 4);
    std::memcpy(remote, &entry.dwRemoteAddr, 4);
    rows.push_back({{dotted_ipv4(local), port_of(entry.dwLocalPort)},
                    {dotted_ipv4(remote), port_of(entry.dwRemotePort)},
                    entry.dwOwningPid,
                    entry.dwOwningPid != 0});
  }
}

// A dual-stack socket towards our IPv4 one is listed with mapped addresses.
void add_mapped_ipv6_rows(std::vector<SocketRow>& rows) {
  static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  const std::vector<unsigned char> buffer = connection_table(AF_INET6);
  if (buffer.empty()) return;
  const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCP6ROW_OWNER_PID& entry = (&table->table[0])[i];
    if (std::memcmp(entry.ucLocalAddr, mapped, 12) != 0 ||
        std::memcmp(entry.ucRemoteAddr, mapped, 12) != 0)
      continue;
    rows.push_back({{dotted_ipv4(entry.ucLocalAddr + 12), port_of(entry.dwLocalPort)},
                    {dotted_ipv4(entry.ucRemoteAddr + 12), port_of(entry.dwRemotePort)},
                    entry.dwOwningPid,
                    entry.dwOwningPid != 0});
  }
}

}  // namespace

PeerUser peer_user(const Endpoint& local, const Endpoint& remote) {
  // A system that gave our own socket to no process (wine) does so for every
  // connection, and its table costs it about 0.6 s a request to make; it is
  // judged on the first connection. Windows always names the process.
  static std::atomic<bool> owners_unknown{false};
  if (owners_unknown.load()) return PeerUser::unknown;
  std::vector<SocketRow> rows;
  add_ipv4_rows(rows);
  add_mapped_ipv6_rows(rows);
  const PeerUser peer = decide_by_process(rows, local, remote, GetCurrentProcessId(), runs_as_us);
  if (peer == PeerUser::unknown) owners_unknown.store(true);
  return peer;
}
