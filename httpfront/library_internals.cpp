/*
 * Wraps the HTTP library's socket calls and request handling for the front's loop and its streams.
 * A socket stays the caller's to close through close_connection, and its handle must not be used
 * afterwards. Waits come in as milliseconds and are split into the two parts the library takes.
 */
#include "httpfront/library_internals.h"

namespace {

// The library's waits take seconds and microseconds.
time_t whole_seconds(std::chrono::milliseconds wait) {
  return static_cast<time_t>(wait.count() / 1000);
}
time_t rest_microseconds(std::chrono::milliseconds wait) {
  // 1500 ms becomes 1 s and 500000 microseconds, so this part stays below one second.
  return static_cast<time_t>(wait.count() % 1000 * 1000);
}

}  // namespace

Endpoint local_endpoint(socket_t sock) {
  Endpoint end;
  httplib::detail::get_local_ip_and_port(sock, end.address, end.port);
  return end;
}

Endpoint remote_endpoint(socket_t sock) {
  Endpoint end;
  httplib::detail::get_remote_ip_and_port(sock, end.address, end.port);
  return end;
}

void close_connection(socket_t sock) {
  httplib::detail::shutdown_socket(sock);
  httplib::detail::close_socket(sock);
}

void end_sending(socket_t sock) {
#ifdef _WIN32
  shutdown(sock, SD_SEND);
#else
  shutdown(sock, SHUT_WR);
#endif
}

ssize_t send_bytes(socket_t sock, const char* data, std::size_t size) {
  return httplib::detail::send_socket(sock, data, size, CPPHTTPLIB_SEND_FLAGS);
}

ssize_t receive_bytes(socket_t sock, char* data, std::size_t size) {
  return httplib::detail::read_socket(sock, data, size, CPPHTTPLIB_RECV_FLAGS);
}

bool wait_readable(socket_t sock, std::chrono::milliseconds wait) {
  return httplib::detail::select_read(sock, whole_seconds(wait), rest_microseconds(wait)) > 0;
}

bool wait_writable(socket_t sock, std::chrono::milliseconds wait) {
  // A socket whose peer has gone can also report as writable, hence the second test.
  return httplib::detail::select_write(sock, whole_seconds(wait), rest_microseconds(wait)) > 0 &&
         httplib::detail::is_socket_alive(sock);
}

void LibraryServer::handle_one_request(httplib::Stream& stream) {
  // The call needs somewhere to put `closed`, but the value is dropped: closing the socket stays
  // with the caller.
  bool closed = false;
  process_request(stream, true, closed, nullptr);
}
