// The local server's front: its own accept loop in place of the library's.
// A connection waits here, holding no worker, until its request line and
// headers have arrived; then a worker hands it to the library's request
// handling through a stream that keeps the body to a minimum rate.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

struct ConnectionLimits {
  // From the accept to the first byte: a browser sends its request as soon
  // as it has connected.
  std::chrono::milliseconds first_byte_deadline{1000};
  // From the accept to the blank line after the headers.
  std::chrono::milliseconds head_deadline{5000};
  // The request line and all header lines together; a browser sends a few KiB.
  std::size_t head_limit = 64 * 1024;
  // Connections still sending their heads; past this the oldest is closed.
  std::size_t waiting_limit = 512;
  // Requests without a body (the page, the session and status routes) and
  // those with one (uploads, which may take as long as their body keeps
  // coming) have workers of their own, so slow uploads never hold the page.
  std::size_t page_workers = 56;
  std::size_t body_workers = 8;
  // Complete heads waiting for a worker, holding none; past this a
  // connection is answered 503 and closed.
  std::size_t page_queue_limit = 256;
  std::size_t body_queue_limit = 128;
  // A body must arrive at this average rate, counted after a first grace.
  std::uint64_t body_min_bytes_per_second = 1024 * 1024;
  std::chrono::milliseconds body_grace{2000};
  // No single wait for a byte or for room to send lasts longer.
  std::chrono::milliseconds read_timeout{5000};
  std::chrono::milliseconds write_timeout{5000};
};

class FrontServer : public httplib::Server {
 public:
  explicit FrontServer(ConnectionLimits limits = {}) : limits_(limits) {}

  // Accepts on the socket bound by bind_to_any_port until it fails; false
  // then, as the library's listen loop returns.
  bool serve();

 private:
  void handle(socket_t sock, std::string received, std::size_t head_length);

  ConnectionLimits limits_;
};
