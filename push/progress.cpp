#include "push/progress.h"

#include <cstdio>
#include <ostream>

namespace {

// Not on a terminal, a line this often is enough to tell slow from hung.
constexpr std::chrono::seconds kLineEvery{5};

std::string mib(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

}  // namespace

std::string progress_text(std::uint64_t sent, std::uint64_t total, double rate) {
  std::string text = "已发送 " + mib(sent) + " / " + mib(total) + " MiB";
  if (sent >= total) return text + "。";
  if (rate <= 0) return text;
  char tail[64];
  const double left = static_cast<double>(total - sent) / rate;
  std::snprintf(tail, sizeof tail, "，%.1f MiB/s，约剩 %.0f 秒", rate / (1024.0 * 1024.0), left);
  return text + tail;
}

void ProgressLine::update(std::uint64_t sent, std::uint64_t total, Clock::time_point now) {
  if (sent == 0 || done_) return;
  if (!moving_) {
    moving_ = true;
    first_sent_ = sent;
    first_move_ = now;
  }
  const double seconds = std::chrono::duration<double>(now - first_move_).count();
  const double rate = seconds > 0 ? static_cast<double>(sent - first_sent_) / seconds : 0;
  done_ = sent >= total;
  const bool first = last_line_ == Clock::time_point{};
  if (!terminal_ && !first && !done_ && now - last_line_ < kLineEvery) return;
  last_line_ = now;
  const std::string text = progress_text(sent, total, rate);
  if (terminal_) {
    // Blanks over what a longer line before left on the terminal.
    out_ << '\r' << text << std::string(shown_ > text.size() ? shown_ - text.size() : 0, ' ');
    shown_ = text.size();
    open_ = true;
    if (done_) close();
  } else {
    out_ << text << '\n';
  }
  out_ << std::flush;
}

void ProgressLine::close() {
  if (!open_) return;
  out_ << '\n' << std::flush;
  open_ = false;
  shown_ = 0;
}
