// Who runs the process at the other end of a loopback TCP connection: one
// neutral interface, the system's socket table read by peer_user_posix.cpp
// and peer_user_win32.cpp. The decisions on a table are plain functions here,
// so that both platforms' rules can be tested anywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// An IPv4 endpoint: dotted address ("127.0.0.1") and port.
struct Endpoint {
  std::string address;
  int port = 0;
};

bool operator==(const Endpoint& a, const Endpoint& b);

// "a.b.c.d" of the four bytes of an IPv4 address in network order.
std::string dotted_ipv4(const unsigned char* bytes);

enum class PeerUser {
  same,     // the peer's process runs as our user
  other,    // another user, or a peer that cannot be identified
  unknown,  // the system cannot tell the owner of our own socket either
};

// The user behind the peer of our connection from `local` (our end) to
// `remote` (the peer's end). Linux asks the kernel for the peer's socket
// alone (sock_diag), and reads /proc/net/tcp where it cannot; Windows reads
// the connection table, and once it has answered unknown answers so for good.
PeerUser peer_user(const Endpoint& local, const Endpoint& remote);

// One row of a socket table. `owner` is a uid (Linux) or a process id
// (Windows); `owned` is false where no process holds the socket.
struct SocketRow {
  Endpoint local;
  Endpoint remote;
  std::uint64_t owner = 0;
  bool owned = false;
};

// The row from `local` to `remote`; null when there is none.
const SocketRow* find_row(const std::vector<SocketRow>& rows, const Endpoint& local,
                          const Endpoint& remote);

// The rows of /proc/net/tcp or /proc/net/tcp6 text; IPv6 rows only for
// IPv4-mapped addresses (what an IPv6 socket has towards our IPv4 one).
// Addresses are read in the byte order of the host, as the kernel prints
// them. A socket with inode 0 (closed, in time-wait) has no owner.
std::vector<SocketRow> parse_proc_net_tcp(std::string_view text);

// Linux: rows carry uids. The peer's row is the one whose local endpoint is
// the peer's end; missing or unowned, the peer is not identified.
PeerUser decide_by_uid(const std::vector<SocketRow>& rows, const Endpoint& local,
                       const Endpoint& remote, std::uint64_t our_uid);

// Windows: rows carry process ids, and `same_user_as_us` says whether a
// process runs as our user (nothing when it cannot be opened or read). Rows
// of process 0 are unowned; where our own socket's row is one of them, no
// row's owner can be told.
PeerUser decide_by_process(
    const std::vector<SocketRow>& rows, const Endpoint& local, const Endpoint& remote,
    std::uint64_t our_pid,
    const std::function<std::optional<bool>(std::uint64_t pid)>& same_user_as_us);
