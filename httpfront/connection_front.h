// The local server's front: its own accept loop in place of the library's.
// A connection waits here, holding no worker, until its request line and
// headers have arrived. An upload's head is judged here too, so a refused
// one never reaches a worker; the rest go to a worker, which hands them to
// the library's request handling through a stream that keeps the body to a
// minimum rate.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "httpfront/library_internals.h"

struct ConnectionLimits {
  // From the accept to the first byte: a browser sends its request as soon
  // as it has connected.
  std::chrono::milliseconds first_byte_deadline{1000};
  // From the accept to the blank line after the headers.
  std::chrono::milliseconds head_deadline{5000};
  // The request line and all header lines together; a browser sends a few KiB.
  std::size_t head_limit = 64 * 1024;
  // Connections still sending their heads. Past this the ones that have sent
  // nothing for longest are closed, once silent for `silent_grace` (a client
  // may be held up a moment between its connect and its request); one with a
  // head under way never is. While none can go, no more are accepted.
  std::size_t waiting_limit = 256;
  std::chrono::milliseconds silent_grace{50};
  // Connections taken from the listener before the loop reads what they sent.
  std::size_t accept_batch = 64;
  // Requests without a body (the page, the session and status routes) and
  // those with one (uploads, which may take as long as their body keeps
  // coming) have workers of their own, so slow uploads never hold the page.
  std::size_t page_workers = 56;
  std::size_t body_workers = 8;
  // Complete heads waiting for a worker, holding none; past this a
  // connection is answered 503 and closed, as is one that has waited this long.
  std::size_t page_queue_limit = 128;
  std::size_t body_queue_limit = 8;
  std::chrono::milliseconds queue_deadline{5000};
  // A refused upload's body is read and dropped for this long, or this much,
  // so a browser can read the reply; then the connection is closed. Past
  // `draining_limit` such connections the oldest is closed.
  std::chrono::milliseconds drain_time{1000};
  std::uint64_t drain_bytes = 4 * 1024 * 1024;
  std::size_t draining_limit = 128;
  // A body must arrive at this average rate, counted after a first grace.
  std::uint64_t body_min_bytes_per_second = 1024 * 1024;
  std::chrono::milliseconds body_grace{2000};
  // No single wait for a byte or for room to send lasts longer.
  std::chrono::milliseconds read_timeout{5000};
  std::chrono::milliseconds write_timeout{5000};
};

struct ConnectionEnds {
  Endpoint local;
  Endpoint remote;
};

// The verdict on a request that declares a body, from its head alone, before
// it waits for a worker: true when it has answered in `res`; the reply is then
// sent as the library sends any other, and the body is never read through.
using UploadHeadCheck = std::function<bool(const httplib::Request& req, httplib::Response& res,
                                           const ConnectionEnds& ends)>;

class FrontServer : public LibraryServer {
 public:
  explicit FrontServer(ConnectionLimits limits = {});

  // Runs before the mount and the routes on every request a worker handles,
  // as the library's own pre-routing handler (which the front keeps, so it
  // can judge an upload's head with the library's own reading of it).
  FrontServer& set_pre_routing_handler(HandlerWithResponse handler);

  void set_upload_head_check(UploadHeadCheck check) { upload_head_check_ = std::move(check); }

  // Accepts on the socket bound by bind_to_any_port until it fails; false
  // then, as the library's listen loop returns.
  bool serve();

 private:
  // The reply to `head` when the upload check refuses it; empty when it passes.
  std::string judge_upload(socket_t sock, const std::string& head);
  void handle(socket_t sock, std::string received, std::size_t head_length);

  ConnectionLimits limits_;
  HandlerWithResponse pre_routing_;
  UploadHeadCheck upload_head_check_;
};
