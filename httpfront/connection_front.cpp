#include "httpfront/connection_front.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "httpfront/request_head.h"
#include "httpfront/socket_wait.h"
#include "httpfront/worker_pool.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const char kHeadTooLarge[] =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n"
    "Content-Length: 0\r\n\r\n";
const char kBusy[] =
    "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

milliseconds until(Clock::time_point due, Clock::time_point now) {
  if (due <= now) return milliseconds(0);
  return std::chrono::ceil<milliseconds>(due - now);
}

void close_connection(socket_t sock) {
  httplib::detail::shutdown_socket(sock);
  httplib::detail::close_socket(sock);
}

// A reply of the front's own, on a connection nothing has been sent on yet:
// it fits the empty send buffer, so sending does not wait.
void refuse(socket_t sock, const char* reply) {
  httplib::detail::send_socket(sock, reply, std::strlen(reply), CPPHTTPLIB_SEND_FLAGS);
  close_connection(sock);
}

// The library's waits take seconds and microseconds.
time_t whole_seconds(milliseconds wait) { return static_cast<time_t>(wait.count() / 1000); }
time_t rest_microseconds(milliseconds wait) {
  return static_cast<time_t>(wait.count() % 1000 * 1000);
}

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

  bool is_writable() const override {
    const milliseconds wait = limits_.write_timeout;
    return httplib::detail::select_write(sock_, whole_seconds(wait), rest_microseconds(wait)) > 0 &&
           httplib::detail::is_socket_alive(sock_);
  }

  ssize_t read(char* ptr, size_t size) override {
    if (offset_ < received_.size()) {
      const std::size_t n = std::min(size, received_.size() - offset_);
      std::memcpy(ptr, received_.data() + offset_, n);
      offset_ += n;
      return static_cast<ssize_t>(n);
    }
    if (!wait_for_body()) return -1;
    const ssize_t n = httplib::detail::read_socket(sock_, ptr, size, CPPHTTPLIB_RECV_FLAGS);
    if (n > 0) body_bytes_ += static_cast<std::uint64_t>(n);
    return n;
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    return httplib::detail::send_socket(sock_, ptr, size, CPPHTTPLIB_SEND_FLAGS);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    httplib::detail::get_remote_ip_and_port(sock_, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    httplib::detail::get_local_ip_and_port(sock_, ip, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  // Waits for more of the body, no longer than the body's rate allows: by
  // then the bytes so far must have come at the minimum average rate.
  bool wait_for_body() const {
    const auto due = started_ + limits_.body_grace +
                     milliseconds(body_bytes_ * 1000 / limits_.body_min_bytes_per_second);
    const milliseconds left = until(due, Clock::now());
    if (left.count() == 0) return false;
    const milliseconds wait = std::min(left, limits_.read_timeout);
    return httplib::detail::select_read(sock_, whole_seconds(wait), rest_microseconds(wait)) > 0;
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

// The connections still waiting when the loop ends are closed with it.
struct WaitingRoom {
  std::vector<Waiting> connections;
  WaitingRoom() = default;
  WaitingRoom(const WaitingRoom&) = delete;
  WaitingRoom& operator=(const WaitingRoom&) = delete;
  ~WaitingRoom() {
    for (const Waiting& w : connections) close_connection(w.sock);
  }
};

// A failed wait (the system short of memory, say) is tried again; the loop
// ends only when waits keep failing this long.
constexpr int kFailedWaitsBeforeGivingUp = 100;
constexpr milliseconds kAfterFailedWait(10);

}  // namespace

void FrontServer::handle(socket_t sock, std::string received, std::size_t head_length) {
  try {
    FrontStream stream(sock, std::move(received), head_length, limits_);
    // One request per connection: a request refused before its body is read
    // leaves that body on the connection, and on a kept-alive connection the
    // library would read it as the next request, past the guard.
    bool closed = false;
    process_request(stream, true, closed, nullptr);
  } catch (const std::exception&) {
    // A failure within one request (memory, say) ends that connection alone.
  }
  close_connection(sock);
}

bool FrontServer::serve() {
  const socket_t listener = svr_sock_;
  if (listener == INVALID_SOCKET) return false;
  make_listener_nonblocking(listener);
  WorkerPool page_workers(limits_.page_workers, limits_.page_queue_limit);
  WorkerPool body_workers(limits_.body_workers, limits_.body_queue_limit);
  const int write_timeout_ms = static_cast<int>(limits_.write_timeout.count());

  WaitingRoom room;
  std::vector<Waiting>& waiting = room.connections;
  std::vector<Waiting> still;
  int failed_waits = 0;
  std::vector<pollfd> fds;
  std::vector<char> chunk(limits_.head_limit);

  const auto dispatch = [&](Waiting& w, std::size_t head_length) {
    const bool body = declares_body(std::string_view(w.received).substr(0, head_length));
    const socket_t sock = w.sock;
    auto job = [this, sock, received = std::move(w.received), head_length]() mutable {
      handle(sock, std::move(received), head_length);
    };
    if (!(body ? body_workers : page_workers).try_enqueue(std::move(job))) refuse(sock, kBusy);
  };

  for (;;) {
    Clock::time_point wake = Clock::now() + std::chrono::seconds(1);
    fds.assign(1, pollfd{listener, POLLIN, 0});
    for (const Waiting& w : waiting) {
      fds.push_back(pollfd{w.sock, POLLIN, 0});
      wake = std::min(wake, w.due);
    }
    const int ready = wait_for_sockets(fds.data(), fds.size(),
                                       static_cast<int>(until(wake, Clock::now()).count()));
    if (ready >= 0 && (fds[0].revents & POLLNVAL)) return false;  // the listener is gone
    if (ready < 0) {
      if (++failed_waits >= kFailedWaitsBeforeGivingUp) return false;
      std::this_thread::sleep_for(kAfterFailedWait);
      continue;
    }
    failed_waits = 0;
    const Clock::time_point now = Clock::now();

    still.clear();
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      Waiting& w = waiting[i];
      if (fds[i + 1].revents != 0) {
        const ssize_t n = httplib::detail::read_socket(w.sock, chunk.data(),
                                                       limits_.head_limit - w.received.size(), 0);
        if (n <= 0) {
          close_connection(w.sock);  // gone before its request
          continue;
        }
        w.received.append(chunk.data(), static_cast<std::size_t>(n));
        w.due = w.accepted + limits_.head_deadline;
        if (const std::size_t head_length = w.head.scan(w.received)) {
          dispatch(w, head_length);
          continue;
        }
        if (w.received.size() >= limits_.head_limit) {
          refuse(w.sock, kHeadTooLarge);
          continue;
        }
      }
      if (w.due <= now) {
        close_connection(w.sock);
        continue;
      }
      still.push_back(std::move(w));
    }
    waiting.swap(still);

    if (fds[0].revents & POLLIN) {
      bool accepted = false;
      for (socket_t sock; (sock = accept_connection(listener)) != INVALID_SOCKET;) {
        accepted = true;
        set_send_timeout(sock, write_timeout_ms);
        if (waiting.size() >= limits_.waiting_limit) {
          close_connection(waiting.front().sock);
          waiting.erase(waiting.begin());
        }
        waiting.push_back(Waiting{sock, now, now + limits_.first_byte_deadline, {}, {}});
      }
      // Out of descriptors: the listener stays ready, so do not spin on it.
      if (!accepted) std::this_thread::sleep_for(milliseconds(1));
    }
  }
}
