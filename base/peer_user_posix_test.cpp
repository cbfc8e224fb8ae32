// The kernel's answers for real loopback connections of this process.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/peer_user.h"
#include "base/unique_fd.h"

namespace {

using Fd = UniqueFd;

// Asks the kernel for one end of a connected IPv4 socket and returns it in the form peer_user
// takes, with the port turned into host byte order.
Endpoint endpoint_of(int fd, bool peer) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  const int result = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size)
                          : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  EXPECT_EQ(result, 0);
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return {text, ntohs(address.sin_port)};
}

}  // namespace

TEST(PeerUserOnLinux, TellsOurOwnPeerFromNone) {
  Fd listener(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port was left at 0, so the kernel picks a free one; getsockname below writes it into the
  // same address that connect then uses.
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  socklen_t size = sizeof address;
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
  Fd client(::socket(AF_INET, SOCK_STREAM, 0));
  // The kernel completes the connection into the listener's backlog, so one thread can connect
  // first and accept afterwards.
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  Fd accepted(::accept(listener.get(), nullptr, nullptr));
  ASSERT_GE(accepted.get(), 0);
  // Both ends are kept as values, for they are needed again after the client is closed.
  const Endpoint local = endpoint_of(accepted.get(), false);
  const Endpoint remote = endpoint_of(accepted.get(), true);

  EXPECT_EQ(peer_user(local, remote), PeerUser::same);
  // No socket at that port: nobody to trust.
  Endpoint vacant = remote;
  // The port next to the client's; after 65535 it goes to 1 to stay in range.
  vacant.port = remote.port == 65535 ? 1 : remote.port + 1;
  EXPECT_EQ(peer_user(local, vacant), PeerUser::other);
  // Closed by its process, the peer's socket lingers without an owner.
  client.reset();
  // Whether the row is still there with inode 0 or already gone, the answer is the same.
  EXPECT_EQ(peer_user(local, remote), PeerUser::other);
}
