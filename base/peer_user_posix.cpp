#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "base/peer_user.h"
#include "base/platform.h"

namespace {

// Far above any machine's connections (about 150 bytes a row).
constexpr std::size_t kSocketTableLimit = 64 * 1024 * 1024;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The kernel's row of the one socket from `from` to `to`, asked by its
// address through sock_diag: one lookup, where /proc/net/tcp lists every
// socket of the machine (33,000 time-wait rows took 0.25 s to read).
// Nothing when the kernel cannot be asked; a row without owner when it
// knows no such socket.
std::optional<SocketRow> diag_row(const Endpoint& from, const Endpoint& to) {
  inet_diag_req_v2 request{};
  request.sdiag_family = AF_INET;
  request.sdiag_protocol = IPPROTO_TCP;
  request.idiag_states = ~0u;
  request.id.idiag_sport = htons(static_cast<std::uint16_t>(from.port));
  request.id.idiag_dport = htons(static_cast<std::uint16_t>(to.port));
  request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  if (::inet_pton(AF_INET, from.address.c_str(), &request.id.idiag_src[0]) != 1 ||
      ::inet_pton(AF_INET, to.address.c_str(), &request.id.idiag_dst[0]) != 1)
    return SocketRow{from, to, 0, false};

  const Descriptor sock(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (sock.get() < 0) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.body = request;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do
    sent = ::sendto(sock.get(), &message, sizeof message, 0,
                    reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
  while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(sizeof message)) return std::nullopt;

  alignas(nlmsghdr) char reply[8192];
  ssize_t got;
  do got = ::recv(sock.get(), reply, sizeof reply, 0);
  while (got < 0 && errno == EINTR);
  if (got < static_cast<ssize_t>(sizeof(nlmsghdr))) return std::nullopt;
  const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
  if (!NLMSG_OK(header, static_cast<unsigned>(got))) return std::nullopt;
  if (header->nlmsg_type == NLMSG_ERROR) {
    const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
    if (header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && error->error == -ENOENT)
      return SocketRow{from, to, 0, false};
    return std::nullopt;
  }
  if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
    return std::nullopt;
  const auto* row = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
  // A time-wait socket has no inode: no process holds it any more.
  return SocketRow{from, to, row->idiag_uid, row->idiag_inode != 0};
}

// Where the kernel has no sock_diag: the whole table.
PeerUser peer_user_from_proc(const Endpoint& local, const Endpoint& remote) {
  for (int attempt = 0;; ++attempt) {
    std::vector<SocketRow> rows;
    bool readable = false;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
      std::string text;
      if (!read_regular_file(table, kSocketTableLimit, text)) continue;
      readable = true;
      for (SocketRow& row : parse_proc_net_tcp(text)) rows.push_back(std::move(row));
    }
    if (!readable) return PeerUser::unknown;
    // The kernel writes the table a page at a time; a row that moves between
    // two reads can be missed, so a peer not found is looked for once more.
    if (attempt == 0 && find_row(rows, remote, local) == nullptr) continue;
    return decide_by_uid(rows, local, remote, ::geteuid());
  }
}

}  // namespace

PeerUser peer_user(const Endpoint& local, const Endpoint& remote) {
  const std::optional<SocketRow> peer = diag_row(remote, local);
  if (!peer) return peer_user_from_proc(local, remote);
  return decide_by_uid({*peer}, local, remote, ::geteuid());
}
