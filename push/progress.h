// The transfer's progress on standard error while lumenkite-push sends: one
// line rewritten in place on a terminal, otherwise a line every few seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>

// "已发送 12.3 / 224.0 MiB，4.0 MiB/s，约剩 53 秒" while it moves, without the
// rate before one is known (`rate` <= 0), and "已发送 224.0 / 224.0 MiB。" once
// the client has taken the whole archive. Amounts and rate below one MiB are
// in KiB: "已发送 12.0 / 19.0 KiB".
std::string progress_text(std::uint64_t sent, std::uint64_t total, double rate);

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;
  ProgressLine(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  // A line still open is ended, so whatever is written next starts a line.
  ~ProgressLine() { close(); }

  // The client's position; nothing is shown before bytes move, so a host-key
  // or password question is never overwritten.
  void update(std::uint64_t sent, std::uint64_t total, Clock::time_point now = Clock::now());
  // Ends a line that a terminal still shows, before any other line is written.
  void close();

 private:
  std::ostream& out_;
  bool terminal_;
  bool open_ = false;      // a terminal line waits for its line break
  std::size_t shown_ = 0;  // bytes of the line on the terminal now
  bool moving_ = false;
  std::uint64_t first_sent_ = 0;
  Clock::time_point first_move_{};
  Clock::time_point last_line_{};
  bool done_ = false;
};
