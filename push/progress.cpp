#include "push/progress.h"

#include <cstdio>
#include <ostream>

namespace {

// Not on a terminal, a line this often is enough to tell slow from hung.
constexpr std::chrono::seconds kLineEvery{5};

constexpr double kMiB = 1024.0 * 1024.0;

// A small model in MiB would read "0.0 / 0.0": below one MiB the unit is KiB.
struct Unit {
  double bytes;
  const char* name;
};
Unit unit_for(double bytes) { return bytes < kMiB ? Unit{1024.0, "KiB"} : Unit{kMiB, "MiB"}; }

std::string amount(double bytes, Unit unit) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", bytes / unit.bytes);
  return text;
}

}  // namespace

std::string progress_text(std::uint64_t sent, std::uint64_t total, double rate) {
  const Unit size = unit_for(static_cast<double>(total));
  std::string text = "已发送 " + amount(static_cast<double>(sent), size) + " / " +
                     amount(static_cast<double>(total), size) + " " + size.name;
  if (sent >= total) return text + "。";
  if (rate <= 0) return text;
  char tail[64];
  const double left = static_cast<double>(total - sent) / rate;
  const Unit speed = unit_for(rate);
  std::snprintf(tail, sizeof tail, "，%s %s/s，约剩 %.0f 秒", amount(rate, speed).c_str(),
                speed.name, left);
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
