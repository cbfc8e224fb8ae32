// POSIX side of the SSH runner: `ssh` from PATH, started without a shell.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "transfer/ssh_command.h"
#include "transfer/ssh_runner.h"
#include "transfer/transfer_error.h"

extern char** environ;

namespace {

using Fd = UniqueFd;

// Moves a descriptor above the standard three, so the dup2 steps in the child
// cannot overwrite one another when the program runs with 0, 1 or 2 closed.
int above_std(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

int open_cloexec(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do fd = ::open(path, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return above_std(fd);
}

// The first executable "ssh" along PATH, found before the fork: the child
// may only make async-signal-safe calls, and execvp is not one.
std::string find_client() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t from = 0;
  for (;;) {
    const std::size_t colon = dirs.find(':', from);
    std::string dir =
        dirs.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/ssh";
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string::npos) return "";
    from = colon + 1;
  }
}

// Starts the client with these three as its standard streams and nothing
// else open. On Linux it gets SIGKILL when the thread that started it ends
// (the runner's, which waits for it), so a killed program takes it along.
// Returns -1 when it could not be started.
pid_t start_client(const std::string& client, const std::vector<char*>& argv, int input, int output,
                   int error) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return -1;
  Fd report_read(report[0]);
  Fd report_write(report[1]);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Only async-signal-safe calls from here to the exec.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
    // The client gets default signal handling whatever the program changed,
    // so the termination's SIGTERM reaches it.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signal : {SIGTERM, SIGPIPE, SIGINT, SIGHUP}) ::sigaction(signal, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::dup2(input, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0 ||
        ::dup2(error, STDERR_FILENO) < 0)
      ::_exit(127);
    // Descriptors another thread opened without close-on-exec stay out as
    // well; the report pipe closes at the exec by itself.
    const unsigned keep = static_cast<unsigned>(report[1]);
    if (keep > 3) ::syscall(SYS_close_range, 3u, keep - 1, 0u);
    ::syscall(SYS_close_range, keep + 1, ~0u, 0u);
    ::execve(client.c_str(), argv.data(), environ);
    const int failure = errno;
    ssize_t ignored = ::write(report[1], &failure, sizeof failure);
    (void)ignored;
    ::_exit(127);
  }
  report_write.reset();
  int failure = 0;
  ssize_t got;
  do got = ::read(report_read.get(), &failure, sizeof failure);
  while (got < 0 && errno == EINTR);
  if (got == 0) return pid;  // closed by the exec
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return -1;
}

// A started client that is always reaped: the destructor kills and reaps a
// child that no normal path has reaped yet.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    reap();
  }
  pid_t pid() const { return pid_; }
  // Waits for the end and collects the status; false when it cannot be had.
  bool reap(int* status = nullptr) {
    int local = 0;
    pid_t got;
    do got = ::waitpid(pid_, &local, 0);
    while (got < 0 && errno == EINTR);
    pid_ = -1;
    if (status) *status = local;
    return got > 0;
  }

 private:
  pid_t pid_;
};

// The client's start failure here: the Windows text asks for a Windows feature.
const char kLinuxStartFailed[] =
    "无法启动 ssh。请安装 OpenSSH 客户端（Debian 软件包 openssh-client）。";

// Sees the child's end without reaping it, so the pid cannot be reused while
// the runner may still signal it: a pidfd to poll where the kernel has one,
// else a look with WNOHANG every few milliseconds.
class EndWatch {
 public:
  explicit EndWatch(pid_t pid)
      : pid_(pid), pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
  EndWatch(const EndWatch&) = delete;
  EndWatch& operator=(const EndWatch&) = delete;
  ~EndWatch() {
    if (pidfd_ >= 0) ::close(pidfd_);
  }
  bool wait_for(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (ended()) return true;
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      if (pidfd_ >= 0) {
        pollfd watch{pidfd_, POLLIN, 0};
        const int ready =
            ::poll(&watch, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
        if (ready < 0 && errno != EINTR) return ended();
      } else {
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
      }
    }
  }

 private:
  bool ended() const {
    siginfo_t info{};
    int result;
    do result = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    while (result < 0 && errno == EINTR);
    // ECHILD: reaped by the system already (SIGCHLD ignored), so ended too.
    return result < 0 || info.si_pid == pid_;
  }

  pid_t pid_;
  int pidfd_;
};

}  // namespace

void run_ssh_transfer(const NativeText& target, const std::filesystem::path& archive,
                      const std::filesystem::path& receipt, const SshTimeouts& timeouts,
                      const SentReport& report, const TransferCancel* cancel,
                      const SshInvocation& invocation) {
  // All three are opened before any is checked, as on Windows.
  Fd input(open_cloexec(archive.c_str(), O_RDONLY));
  Fd output(open_cloexec(receipt.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
  Fd console(open_cloexec("/dev/tty", O_WRONLY | O_NOCTTY));
  struct stat input_stat {};
  if (input.get() < 0 || output.get() < 0 || ::fstat(input.get(), &input_stat) != 0)
    throw TransferError(kSshOpenFailed, TransferFailure::local);
  const auto total = static_cast<std::uint64_t>(input_stat.st_size);
  int error_fd = console.get() >= 0 ? console.get() : STDERR_FILENO;

  std::vector<std::string> arguments = ssh_arguments(target, invocation);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  throw_if_cancelled(cancel);
  const std::string client = find_client();
  const pid_t pid =
      client.empty() ? -1 : start_client(client, argv, input.get(), output.get(), error_fd);
  if (pid < 0) throw TransferError(kLinuxStartFailed, TransferFailure::local);
  Child child(pid);
  // The archive stays open here: the client's input is the same open file
  // description, so its offset is how far the client has read.
  output.reset();
  console.reset();

  bool ended;
  std::uint64_t sent = 0;
  {
    EndWatch watch(pid);
    const int fd = input.get();
    ended = watch_client(
        timeouts, total, [&](std::chrono::milliseconds limit) { return watch.wait_for(limit); },
        [fd, &sent]() -> std::uint64_t {
          const off_t at = ::lseek(fd, 0, SEEK_CUR);
          return at < 0 ? sent : static_cast<std::uint64_t>(at);
        },
        report, sent, cancel);
    if (!ended) {
      ::kill(pid, SIGTERM);
      if (!watch.wait_for(timeouts.after_terminate)) ::kill(pid, SIGKILL);
    }
  }
  int status = 0;
  bool reaped = child.reap(&status);
  if (!ended) {
    throw_if_cancelled(cancel);
    throw TransferError(kSshTimedOut, TransferFailure::timeout);
  }
  const int code = WEXITSTATUS(status);
  if (reaped && !(WIFEXITED(status) && code == 0) && cancel) {
    // A Ctrl+C in the terminal reaches the client too, and its end may be
    // seen here a moment before the program's own signal is.
    const bool interrupted =
        WIFSIGNALED(status) &&
        (WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGHUP || WTERMSIG(status) == SIGTERM);
    if (interrupted) cancel->wait_requested(std::chrono::milliseconds(200));
    throw_if_cancelled(cancel);
  }
  judge_client_end(reaped && WIFEXITED(status) ? &code : nullptr, sent);
}
