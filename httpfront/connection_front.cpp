#include "httpfront/connection_front.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "httpfront/http_glue.h"
#include "httpfront/request_head.h"
#include "httpfront/socket_wait.h"
#include "httpfront/worker_pool.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The console's line for a connection ended by something no request caused
// (memory, threads); the client is answered or cut as the code says.
const char kConnectionUnexpected[] = "连接因意外错误中止：";

void say_unexpected(const std::exception& error) {
  std::cerr << kConnectionUnexpected << error.what() << '\n' << std::flush;
}

const char kHeadTooLarge[] =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n"
    "Content-Length: 0\r\n\r\n";
const char kBusy[] =
    "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

milliseconds until(Clock::time_point due, Clock::time_point now) {
  if (due <= now) return milliseconds(0);
  return std::chrono::ceil<milliseconds>(due - now);
}

// A reply on a connection nothing has been sent on yet: it fits the empty
// send buffer, so sending does not wait.
void send_reply(socket_t sock, const std::string& reply) {
  send_bytes(sock, reply.data(), reply.size());
}

void refuse(socket_t sock, const char* reply) {
  send_reply(sock, reply);
  close_connection(sock);
}

ConnectionEnds ends_of(socket_t sock) { return {local_endpoint(sock), remote_endpoint(sock)}; }

// An endpoint in the shape the library's stream asks for.
void give_endpoint(Endpoint end, std::string& ip, int& port) {
  ip = std::move(end.address);
  port = end.port;
}

// An upload's head being judged on this thread, as the pre-routing step sees it.
struct Judgement {
  const UploadHeadCheck& check;
  ConnectionEnds ends;
  bool reached = false;   // the library got as far as routing
  bool answered = false;  // and the check answered
};
thread_local Judgement* judging = nullptr;

// The head alone, as the library reads a request: no body follows, and what
// the library writes is kept to be sent, or not, by the loop.
class HeadStream : public httplib::Stream {
 public:
  HeadStream(socket_t sock, const std::string& head) : sock_(sock), head_(head) {}

  bool is_readable() const override { return offset_ < head_.size(); }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    const std::size_t n = std::min(size, head_.size() - offset_);
    std::memcpy(ptr, head_.data() + offset_, n);
    offset_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    written.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    give_endpoint(remote_endpoint(sock_), ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    give_endpoint(local_endpoint(sock_), ip, port);
  }
  socket_t socket() const override { return sock_; }

  std::string written;

 private:
  socket_t sock_;
  const std::string& head_;
  std::size_t offset_ = 0;
};

// The connection as the library's request handling reads it: the bytes the
// front has already received, then the socket. Past those bytes every read
// is of the body, which must keep the minimum average rate.
class FrontStream : public httplib::Stream {
 public:
  FrontStream(socket_t sock, std::string received, std::size_t head_length,
              const ConnectionLimits& limits)
      : sock_(sock),
        received_(std::move(received)),
        body_bytes_(received_.size() - head_length),
        limits_(limits),
        started_(Clock::now()) {}

  bool is_readable() const override { return offset_ < received_.size() || wait_for_body(); }

  bool is_writable() const override { return wait_writable(sock_, limits_.write_timeout); }

  ssize_t read(char* ptr, size_t size) override {
    if (offset_ < received_.size()) {
      const std::size_t n = std::min(size, received_.size() - offset_);
      std::memcpy(ptr, received_.data() + offset_, n);
      offset_ += n;
      return static_cast<ssize_t>(n);
    }
    if (!wait_for_body()) return -1;
    const ssize_t n = receive_bytes(sock_, ptr, size);
    if (n > 0) body_bytes_ += static_cast<std::uint64_t>(n);
    return n;
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    return send_bytes(sock_, ptr, size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    give_endpoint(remote_endpoint(sock_), ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    give_endpoint(local_endpoint(sock_), ip, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  // Waits for more of the body, no longer than the body's rate allows: by
  // then the bytes so far must have come at the minimum average rate. A
  // body that does not come in time is cut, and the route is told why.
  bool wait_for_body() const {
    const auto due = started_ + limits_.body_grace +
                     milliseconds(body_bytes_ * 1000 / limits_.body_min_bytes_per_second);
    const milliseconds left = until(due, Clock::now());
    if (left.count() > 0 && wait_readable(sock_, std::min(left, limits_.read_timeout))) return true;
    note_body_too_slow(true);
    return false;
  }

  socket_t sock_;
  std::string received_;
  std::size_t offset_ = 0;
  std::uint64_t body_bytes_;
  const ConnectionLimits& limits_;
  Clock::time_point started_;
};

// A connection still sending its request line and headers.
struct Waiting {
  socket_t sock;
  Clock::time_point accepted;
  Clock::time_point due;
  std::string received;
  HeadScanner head;
};

// A refused upload: answered, its body read and dropped until `due` or
// until `left` bytes more, so the client reads the reply before the close.
struct Draining {
  socket_t sock;
  Clock::time_point due;
  std::uint64_t left;
};

// The connections still held when the loop ends are closed with it.
struct Room {
  std::vector<Waiting> waiting;
  std::vector<Draining> draining;
  Room() = default;
  Room(const Room&) = delete;
  Room& operator=(const Room&) = delete;
  ~Room() {
    for (const Waiting& w : waiting) close_connection(w.sock);
    for (const Draining& d : draining) close_connection(d.sock);
  }
};

// Reads and drops what a client sends after its reply, for a bounded time
// and amount, then closes: a client still sending when the connection closes
// may otherwise lose the reply to the reset.
void drain_and_close(socket_t sock, const ConnectionLimits& limits) {
  end_sending(sock);
  const Clock::time_point due = Clock::now() + limits.drain_time;
  std::uint64_t left = limits.drain_bytes;
  char chunk[16 * 1024];
  while (left > 0) {
    const milliseconds wait = until(due, Clock::now());
    if (wait.count() == 0 || !wait_readable(sock, wait)) break;
    const ssize_t n = receive_bytes(sock, chunk, sizeof(chunk));
    if (n <= 0) break;
    left -= std::min<std::uint64_t>(left, static_cast<std::uint64_t>(n));
  }
  close_connection(sock);
}

// A failed wait (the system short of memory, say) is tried again; the loop
// ends only when waits keep failing this long.
constexpr int kFailedWaitsBeforeGivingUp = 100;
constexpr milliseconds kAfterFailedWait(10);

}  // namespace

FrontServer::FrontServer(ConnectionLimits limits) : limits_(limits) {
  LibraryServer::set_pre_routing_handler(
      [this](const httplib::Request& req, httplib::Response& res) {
        if (judging) {
          judging->reached = true;
          judging->answered = judging->check(req, res, judging->ends);
          // Either way the library's reply to the head alone is only kept.
          return HandlerResponse::Handled;
        }
        return pre_routing_ ? pre_routing_(req, res) : HandlerResponse::Unhandled;
      });
}

FrontServer& FrontServer::set_pre_routing_handler(HandlerWithResponse handler) {
  pre_routing_ = std::move(handler);
  return *this;
}

std::string FrontServer::judge_upload(socket_t sock, const std::string& head) {
  Judgement judgement{upload_head_check_, ends_of(sock)};
  HeadStream stream(sock, head);
  judging = &judgement;
  try {
    handle_one_request(stream);
  } catch (const std::exception& error) {
    judging = nullptr;
    say_unexpected(error);
    return kBusy;
  }
  judging = nullptr;
  // The library answers a head it cannot read before routing, as a worker would.
  if (judgement.reached && !judgement.answered) return {};
  return stream.written;
}

void FrontServer::handle(socket_t sock, std::string received, std::size_t head_length) {
  bool too_slow = false;
  try {
    note_body_too_slow(false);
    FrontStream stream(sock, std::move(received), head_length, limits_);
    // One request per connection: a request refused before its body is read
    // leaves that body on the connection, and on a kept-alive connection the
    // library would read it as the next request, past the guard.
    handle_one_request(stream);
    too_slow = body_came_too_slowly();
  } catch (const std::exception& error) {
    // A failure within one request (memory, say) ends that connection alone.
    say_unexpected(error);
  }
  // A body cut for its rate is still coming: give the reply time to be read.
  if (too_slow) return drain_and_close(sock, limits_);
  close_connection(sock);
}

bool FrontServer::serve() {
  const socket_t listener = bound_socket();
  if (listener == INVALID_SOCKET) return false;
  make_listener_nonblocking(listener);
  WorkerPool page_workers(limits_.page_workers, limits_.page_queue_limit);
  WorkerPool body_workers(limits_.body_workers, limits_.body_queue_limit);
  const int write_timeout_ms = static_cast<int>(limits_.write_timeout.count());

  Room room;
  std::vector<Waiting>& waiting = room.waiting;
  std::vector<Draining>& draining = room.draining;
  std::vector<Waiting> still;
  int failed_waits = 0;
  std::vector<pollfd> fds;
  std::vector<char> chunk(std::max<std::size_t>(limits_.head_limit, 64 * 1024));
  Clock::time_point now = Clock::now();

  const auto dispatch = [&](Waiting& w, std::size_t head_length) {
    const std::string head = w.received.substr(0, head_length);
    const bool body = declares_body(head);
    const socket_t sock = w.sock;
    if (body && upload_head_check_) {
      const std::string reply = judge_upload(sock, head);
      if (!reply.empty()) {
        send_reply(sock, reply);
        end_sending(sock);
        if (draining.size() >= limits_.draining_limit) {
          close_connection(draining.front().sock);
          draining.erase(draining.begin());
        }
        draining.push_back(Draining{sock, now + limits_.drain_time, limits_.drain_bytes});
        return;
      }
    }
    const Clock::time_point queued = now;
    auto job = [this, sock, received = std::move(w.received), head_length, queued]() mutable {
      if (Clock::now() - queued > limits_.queue_deadline) return refuse(sock, kBusy);
      handle(sock, std::move(received), head_length);
    };
    if (!(body ? body_workers : page_workers).try_enqueue(std::move(job))) refuse(sock, kBusy);
  };

  // Reads what `w` has sent; false once it has left the waiting room.
  const auto read_head = [&](Waiting& w) {
    const ssize_t n = receive_bytes(w.sock, chunk.data(), limits_.head_limit - w.received.size());
    if (n <= 0) {
      close_connection(w.sock);  // gone before its request
      return false;
    }
    w.received.append(chunk.data(), static_cast<std::size_t>(n));
    w.due = w.accepted + limits_.head_deadline;
    if (const std::size_t head_length = w.head.scan(w.received)) {
      dispatch(w, head_length);
      return false;
    }
    if (w.received.size() >= limits_.head_limit) {
      refuse(w.sock, kHeadTooLarge);
      return false;
    }
    return true;
  };

  // Whether `w` may be closed for a newcomer.
  const auto may_go = [&](const Waiting& w) {
    return w.received.empty() && w.accepted + limits_.silent_grace <= now;
  };

  for (;;) {
    // While no waiting connection may be closed for a newcomer, the
    // newcomers wait in the listen backlog, until the first silent one may go.
    // As many are taken as there is room for, counting those that may go.
    std::size_t room_for =
        waiting.size() < limits_.waiting_limit ? limits_.waiting_limit - waiting.size() : 0;
    Clock::time_point wake = now + std::chrono::seconds(1);
    Clock::time_point first_may_go = wake;
    for (const Waiting& w : waiting) {
      if (!w.received.empty()) continue;
      if (may_go(w)) {
        ++room_for;
      } else {
        first_may_go = std::min(first_may_go, w.accepted + limits_.silent_grace);
      }
    }
    room_for = std::min(room_for, limits_.accept_batch);
    const bool accepting = room_for > 0;
    if (!accepting) wake = first_may_go;
    fds.assign(1, pollfd{listener, static_cast<short>(accepting ? POLLIN : 0), 0});
    for (const Waiting& w : waiting) {
      fds.push_back(pollfd{w.sock, POLLIN, 0});
      wake = std::min(wake, w.due);
    }
    for (const Draining& d : draining) {
      fds.push_back(pollfd{d.sock, POLLIN, 0});
      wake = std::min(wake, d.due);
    }
    const int ready = wait_for_sockets(fds.data(), fds.size(),
                                       static_cast<int>(until(wake, Clock::now()).count()));
    if (ready >= 0 && (fds[0].revents & POLLNVAL)) return false;  // the listener is gone
    if (ready < 0) {
      if (++failed_waits >= kFailedWaitsBeforeGivingUp) return false;
      std::this_thread::sleep_for(kAfterFailedWait);
      now = Clock::now();
      continue;
    }
    failed_waits = 0;
    now = Clock::now();

    // Draining first: a reply dispatched below may join them.
    const std::size_t waiting_count = waiting.size();
    std::vector<Draining> kept;
    for (std::size_t i = 0; i < draining.size(); ++i) {
      Draining& d = draining[i];
      bool done = d.due <= now;
      if (!done && fds[1 + waiting_count + i].revents != 0) {
        const ssize_t n = receive_bytes(d.sock, chunk.data(), chunk.size());
        done = n <= 0 || static_cast<std::uint64_t>(n) >= d.left;
        if (!done) d.left -= static_cast<std::uint64_t>(n);
      }
      if (done) {
        close_connection(d.sock);
      } else {
        kept.push_back(d);
      }
    }
    draining.swap(kept);

    still.clear();
    for (std::size_t i = 0; i < waiting_count; ++i) {
      Waiting& w = waiting[i];
      if (fds[i + 1].revents != 0 && !read_head(w)) continue;
      if (w.due <= now) {
        close_connection(w.sock);
        continue;
      }
      still.push_back(std::move(w));
    }
    waiting.swap(still);

    if (accepting && (fds[0].revents & POLLIN)) {
      const std::size_t first_new = waiting.size();
      for (std::size_t i = 0; i < room_for; ++i) {
        const socket_t sock = accept_connection(listener);
        if (sock == INVALID_SOCKET) break;
        set_send_timeout(sock, write_timeout_ms);
        waiting.push_back(Waiting{sock, now, now + limits_.first_byte_deadline, {}, {}});
      }
      // Out of descriptors: the listener stays ready, so do not spin on it.
      if (waiting.size() == first_new) std::this_thread::sleep_for(milliseconds(1));

      // What the newcomers have sent already is read before anyone is closed.
      fds.clear();
      for (std::size_t i = first_new; i < waiting.size(); ++i)
        fds.push_back(pollfd{waiting[i].sock, POLLIN, 0});
      if (!fds.empty() && wait_for_sockets(fds.data(), fds.size(), 0) > 0) {
        still.clear();
        for (std::size_t i = 0; i < waiting.size(); ++i) {
          Waiting& w = waiting[i];
          if (i >= first_new && fds[i - first_new].revents != 0 && !read_head(w)) continue;
          still.push_back(std::move(w));
        }
        waiting.swap(still);
      }

      // Over the limit: the connections that have sent nothing for longest
      // go, oldest first (the room is in the order of the accepts).
      std::size_t excess =
          waiting.size() > limits_.waiting_limit ? waiting.size() - limits_.waiting_limit : 0;
      if (excess > 0) {
        still.clear();
        for (Waiting& w : waiting) {
          if (excess > 0 && may_go(w)) {
            close_connection(w.sock);
            --excess;
            continue;
          }
          still.push_back(std::move(w));
        }
        waiting.swap(still);
      }
    }
  }
}
