// Linux side of the platform interface (the one POSIX system we build for).
// Terminals here are UTF-8 already, and arguments arrive as bytes.
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/platform.h"
#include "base/user_error.h"

extern char** environ;

NativeText native_from_ascii(const std::string& ascii) { return ascii; }

std::string utf8_from_native(const NativeText& text) { return text; }

void set_console_utf8() {}

bool read_regular_file(const std::filesystem::path& path, std::size_t limit, std::string& content) {
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  content.clear();
  char buffer[65536];
  while (ok && content.size() < limit) {
    const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, limit - content.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return ok;
}

bool standard_error_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

void return_large_buffers_to_system() {
  // A fixed threshold also stops glibc from raising it after the first large
  // free, which would keep every later upload in the arenas.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

std::filesystem::path program_file_path() {
  // The same limit as the Windows program: a path of 32,768 units or more is refused.
  constexpr std::size_t limit = 32768;
  std::vector<char> buffer(limit);
  ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= limit)
    throw UserError("无法定位程序目录。");
  return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(length)));
}

NativeText read_input_line() {
  std::string line;
  std::getline(std::cin, line);
  return line;
}

void open_in_browser(const std::string& url) {
  const char* opener = "xdg-open";
  // The opener's output must not mix with the banner, so it goes to /dev/null.
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return;
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv = {const_cast<char*>(opener), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, opener, &actions, nullptr, argv.data(), environ) == 0) {
    // Reap the opener on a thread of its own so start-up never waits for it.
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
  posix_spawn_file_actions_destroy(&actions);
}

void release_free_memory() { malloc_trim(0); }
