// POSIX side of the shared login: OpenSSH's connection sharing.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "base/unique_fd.h"
#include "push/shared_login.h"
#include "transfer/workspace.h"

extern char** environ;

namespace {

// The socket's name in the folder: short, for the path's limit.
const char kSocketName[] = "s";
// The exit request and the master's end are each waited for this long.
constexpr std::chrono::milliseconds kEndWait{5000};

using Clock = std::chrono::steady_clock;

// Runs `ssh -S path -O exit target` with nothing of push's open, and waits
// for it at most kEndWait.
void ask_master_to_exit(const std::string& path, const std::string& target) {
  std::vector<std::string> arguments = {"ssh", "-S", path, "-O", "exit", target};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t files;
  if (posix_spawn_file_actions_init(&files) != 0) return;
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&files);
    return;
  }
  // Its "Exit request sent." is push's housekeeping, not the user's to read.
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
    posix_spawn_file_actions_addopen(&files, fd, "/dev/null",
                                     fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&files, 3);
  // The stop signals are blocked in every thread of push; the client gets
  // the defaults.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGTERM, SIGPIPE, SIGINT, SIGHUP}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int started = posix_spawnp(&pid, "ssh", &files, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  if (started != 0) return;

  const Clock::time_point deadline = Clock::now() + kEndWait;
  int status = 0;
  for (;;) {
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid || (got < 0 && errno != EINTR)) return;
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// A connection to the master's socket, to see its end: the master closes
// it when it exits. -1 when no master listens there.
int connect_to(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  ::close(fd);
  return -1;
}

// Reads and drops what the master sends until it closes, at most until `deadline`.
void wait_for_close(int fd, Clock::time_point deadline) {
  char buffer[256];
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return;
    pollfd watch{fd, POLLIN, 0};
    const int ready = ::poll(&watch, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return;
  }
}

}  // namespace

bool usable_control_path(const std::string& path) {
  if (path.empty() || path.size() > kMaxControlPathBytes || path[0] != '/') return false;
  return std::all_of(path.begin(), path.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f && c != '"' && c != '\'' && c != '\\' && c != '%' && c != '~';
  });
}

struct SharedLogin::State {
  std::optional<ImportWorkspace> folder;
  std::string path;  // the socket; empty without sharing
  std::string target;
};

SharedLogin::SharedLogin(const NativeText& target) : state_(std::make_unique<State>()) {
  try {
    state_->folder.emplace();
  } catch (const std::runtime_error&) {
    return;
  }
  const std::string path = (state_->folder->dir() / kSocketName).string();
  if (!usable_control_path(path)) {
    state_->folder.reset();
    return;
  }
  state_->path = path;
  state_->target = target;
}

SharedLogin::~SharedLogin() { end(); }

std::vector<std::string> SharedLogin::master_options() const {
  if (state_->path.empty()) return {};
  return {"-o", "ControlMaster=yes",
          "-o", "ControlPath=" + state_->path,
          "-o", std::string("ControlPersist=") + kSharedLoginIdleSeconds};
}

std::vector<std::string> SharedLogin::client_options() const {
  if (state_->path.empty()) return {};
  return {"-o", "ControlMaster=no", "-o", "ControlPath=" + state_->path};
}

void SharedLogin::end() noexcept {
  if (state_->path.empty()) return;
  const std::string path = std::move(state_->path);
  state_->path.clear();
  try {
    struct stat info {};
    // No socket: the question never logged in, or the master went idle.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return;
    // Connected first: the exit request is answered before the master has
    // ended, and its end closes this connection.
    const UniqueFd watch(connect_to(path));
    const Clock::time_point deadline = Clock::now() + kEndWait;
    ask_master_to_exit(path, state_->target);
    if (watch.get() >= 0) wait_for_close(watch.get(), deadline + kEndWait);
  } catch (...) {
    // A master that cannot be asked ends at its idle bound.
  }
}
