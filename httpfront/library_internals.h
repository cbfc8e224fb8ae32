// The only header the programs use that reaches into the HTTP library past
// its public interface: its socket calls and the request handling its Server
// keeps protected. Everything else of ours uses these names, never the
// library's (the tests' multipart parser aside: library_form_parser.h).
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "base/peer_user.h"

// The connection's two ends as its socket has them.
Endpoint local_endpoint(socket_t sock);
Endpoint remote_endpoint(socket_t sock);

// Shuts both directions and closes.
void close_connection(socket_t sock);

// Sends no more, so the peer reads the end of our reply, and keeps reading.
void end_sending(socket_t sock);

ssize_t send_bytes(socket_t sock, const char* data, std::size_t size);
ssize_t receive_bytes(socket_t sock, char* data, std::size_t size);

// True when `sock` has something to read (or is closed) within `wait`.
bool wait_readable(socket_t sock, std::chrono::milliseconds wait);
// True when there is room to send within `wait` and the peer is still there.
bool wait_writable(socket_t sock, std::chrono::milliseconds wait);

// The library's server with its request handling and its bound socket in reach.
class LibraryServer : public httplib::Server {
 protected:
  // Reads one request from `stream` and writes the library's reply to it,
  // as a connection that closes after the reply.
  void handle_one_request(httplib::Stream& stream);
  socket_t bound_socket() const { return svr_sock_; }
};
