/*
 * Carries out the front's socket calls on POSIX descriptors, keeping signal interruptions from the
 * caller.
 */
#include "httpfront/socket_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

void make_listener_nonblocking(socket_t listener) {
  const int flags = fcntl(listener, F_GETFL, 0);
  if (flags >= 0) fcntl(listener, F_SETFL, flags | O_NONBLOCK);
}

socket_t accept_connection(socket_t listener) {
  for (;;) {
    // accept4 leaves O_NONBLOCK of the listener behind.
    const socket_t sock = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    // EINTR means a signal came before a connection did, so accept runs again; other failures,
    // such as EAGAIN on an empty queue, become INVALID_SOCKET.
    if (sock >= 0 || errno != EINTR) return sock < 0 ? INVALID_SOCKET : sock;
  }
}

int wait_for_sockets(pollfd* fds, std::size_t count, int timeout_ms) {
  const int ready = ::poll(fds, static_cast<nfds_t>(count), timeout_ms);
  if (ready < 0 && errno == EINTR) return 0;
  return ready;
}

void set_send_timeout(socket_t sock, int milliseconds) {
  timeval tv{};
  // 1500 ms becomes 1 s and 500000 us, since tv_usec has to stay below one million.
  tv.tv_sec = milliseconds / 1000;
  tv.tv_usec = (milliseconds % 1000) * 1000;
  setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}
