// The few socket calls the connection front makes beyond the HTTP library's
// own: one neutral interface, socket_wait_posix.cpp and socket_wait_win32.cpp.
#pragma once

#include <httplib.h>

#include <cstddef>

// Lets accept_connection return at once when no connection is waiting.
void make_listener_nonblocking(socket_t listener);

// The next connection waiting on `listener`, as a blocking socket that a
// child process does not inherit; INVALID_SOCKET when there is none now.
socket_t accept_connection(socket_t listener);

// poll() on `count` sockets; the number ready, 0 on time-out, -1 on failure
// (an interrupted wait is 0).
int wait_for_sockets(pollfd* fds, std::size_t count, int timeout_ms);

// Sets the send time-out the library's own accept loop would have set.
void set_send_timeout(socket_t sock, int milliseconds);
