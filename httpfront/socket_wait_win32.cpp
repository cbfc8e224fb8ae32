/*
 * Does the same socket work through Winsock, where blocking mode and inheritance are set after
 * accept, not by flags to it.
 */
#include "httpfront/socket_wait.h"

void make_listener_nonblocking(socket_t listener) {
  u_long on = 1;
  ioctlsocket(listener, FIONBIO, &on);
}

socket_t accept_connection(socket_t listener) {
  const socket_t sock = accept(listener, nullptr, nullptr);
  if (sock == INVALID_SOCKET) return INVALID_SOCKET;
  // A socket accepted from a non-blocking listener is non-blocking too.
  u_long off = 0;
  ioctlsocket(sock, FIONBIO, &off);
  SetHandleInformation(reinterpret_cast<HANDLE>(sock), HANDLE_FLAG_INHERIT, 0);
  return sock;
}

int wait_for_sockets(pollfd* fds, std::size_t count, int timeout_ms) {
  // SOCKET_ERROR is -1 and a time-out is 0, so the result needs no mapping.
  return WSAPoll(fds, static_cast<ULONG>(count), timeout_ms);
}

void set_send_timeout(socket_t sock, int milliseconds) {
  // Winsock takes this option as a DWORD of milliseconds, not a timeval.
  const DWORD timeout = static_cast<DWORD>(milliseconds);
  setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout),
             sizeof(timeout));
}
