/*
 * Turns the kernel's socket table text into rows and decides from rows whether a connection's peer
 * runs as our user. Both decisions look up the peer's row by swapping the two ends, since a
 * loopback connection has one socket for each end. They make no system calls themselves: the
 * caller passes in the user or process id and, for processes, the lookup. A peer without an owned
 * row is never reported as the same user.
 */
#include "base/peer_user.h"

#include <array>
#include <cstring>
#include <sstream>

namespace {

bool parse_hex(std::string_view text, std::uint64_t& value) {
  // Sixteen hex digits fill 64 bits exactly, so the multiplication below cannot overflow.
  if (text.empty() || text.size() > 16) return false;
  value = 0;
  for (char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0) return false;
    value = value * 16 + static_cast<std::uint64_t>(digit);
  }
  return true;
}

bool parse_decimal(std::string_view text, std::uint64_t& value) {
  // Nineteen nines still fit in 64 bits; twenty digits might not, so they are refused.
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

// "0100007F:1F90", or 32 hex digits before the colon for IPv6. The kernel
// prints each 32-bit word of the address as a number in host byte order, so
// the word's bytes in memory are the address's bytes.
bool parse_endpoint(std::string_view text, Endpoint& endpoint) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view address = text.substr(0, colon);
  std::uint64_t port = 0;
  if (!parse_hex(text.substr(colon + 1), port) || port > 65535) return false;
  // With only these two lengths each step of the loop below gets a full eight-digit word, and at
  // most four words fill the 16 bytes.
  if (address.size() != 8 && address.size() != 32) return false;
  std::array<unsigned char, 16> bytes{};
  for (std::size_t word = 0; word * 8 < address.size(); ++word) {
    std::uint64_t value = 0;
    if (!parse_hex(address.substr(word * 8, 8), value)) return false;
    const auto host_word = static_cast<std::uint32_t>(value);
    // On a little-endian host 0100007F is stored as the bytes 7f 00 00 01, which read 127.0.0.1.
    std::memcpy(bytes.data() + word * 4, &host_word, 4);
  }
  if (address.size() == 8) {
    endpoint.address = dotted_ipv4(bytes.data());
  } else {
    // The prefix of ::ffff:a.b.c.d. Any other IPv6 address, ::1 included, makes the endpoint fail
    // and so drops its row.
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(bytes.data(), mapped, sizeof mapped) != 0) return false;
    endpoint.address = dotted_ipv4(bytes.data() + 12);
  }
  endpoint.port = static_cast<int>(port);
  return true;
}

}  // namespace

const SocketRow* find_row(const std::vector<SocketRow>& rows, const Endpoint& local,
                          const Endpoint& remote) {
  for (const SocketRow& row : rows) {
    // Both ends must match, because connections accepted on one port share their local endpoint.
    // The pointer refers into the caller's vector and lasts only as long as its elements stay in
    // place.
    if (row.local == local && row.remote == remote) return &row;
  }
  return nullptr;
}

std::string dotted_ipv4(const unsigned char* bytes) {
  return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
         std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
}

bool operator==(const Endpoint& a, const Endpoint& b) {
  return a.port == b.port && a.address == b.address;
}

std::vector<SocketRow> parse_proc_net_tcp(std::string_view text) {
  std::vector<SocketRow> rows;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode))
      continue;
    SocketRow row;
    std::uint64_t inode_number = 0;
    // The header line has enough words to get this far; it is dropped here because "local_address"
    // holds no colon.
    if (!parse_endpoint(local, row.local) || !parse_endpoint(remote, row.remote) ||
        !parse_decimal(uid, row.owner) || !parse_decimal(inode, inode_number))
      continue;
    row.owned = inode_number != 0;
    rows.push_back(row);
  }
  return rows;
}

PeerUser decide_by_uid(const std::vector<SocketRow>& rows, const Endpoint& local,
                       const Endpoint& remote, std::uint64_t our_uid) {
  // The peer's socket sees the connection the other way round: its local end is our remote one.
  const SocketRow* peer = find_row(rows, remote, local);
  if (peer == nullptr || !peer->owned) return PeerUser::other;
  return peer->owner == our_uid ? PeerUser::same : PeerUser::other;
}

PeerUser decide_by_process(
    const std::vector<SocketRow>& rows, const Endpoint& local, const Endpoint& remote,
    std::uint64_t our_pid,
    const std::function<std::optional<bool>(std::uint64_t pid)>& same_user_as_us) {
  const SocketRow* own = find_row(rows, local, remote);
  // A table that gives our own socket to no process knows no owners at all.
  if (own != nullptr && !own->owned) return PeerUser::unknown;
  // Without our row the connection is gone; without the peer's, so is its process.
  const SocketRow* peer = find_row(rows, remote, local);
  // This must come after the check for our own unowned row, which would otherwise be reported as
  // other.
  if (own == nullptr || peer == nullptr || !peer->owned) return PeerUser::other;
  // Our own process is known to be ours, so the lookup is not called and cannot fail for it.
  if (peer->owner == our_pid) return PeerUser::same;
  const std::optional<bool> same = same_user_as_us(peer->owner);
  // An empty answer, from a process that could not be read, counts as another user.
  return same.value_or(false) ? PeerUser::same : PeerUser::other;
}
