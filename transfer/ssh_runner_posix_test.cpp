/*
 * Runs the POSIX runner against a fake client linked into a temporary folder as `ssh`, and judges
 * it by the outcome, the files the client records and what the kernel still knows of its process.
 * PATH, the record folder and the client's mode reach it through the environment, so a mode must
 * be set before the run it is meant for. The client's pid.txt serves both as the sign that it
 * started and as the pid to check afterwards. Tests that run several clients remove it and the
 * receipt in between, because the runner only accepts a receipt path that does not exist yet.
 */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/platform.h"
#include "testing/ssh_runner_test_support.h"
#include "testing/test_support.h"
#include "transfer/ssh_command.h"
#include "transfer/ssh_runner.h"

namespace fs = std::filesystem;

namespace {

// Ended and reaped, or a zombie waiting for whoever adopted it.
bool gone(pid_t pid) {
  // The process name stands in parentheses and may itself hold spaces or a ')', so the state
  // letter is taken from two places after the last one: in "42 (ssh) Z 1" that is Z. A process
  // that no longer exists has no such file, and the read gives an empty string.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return stat.empty() || stat.substr(stat.rfind(')') + 2, 1) == "Z";
}

// Polls every 10 ms and gives up after 20 seconds, so a condition that never comes true fails the
// test instead of hanging it.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The count includes "." and ".." and the descriptor of the listing itself. This surplus is the
// same on every call, so only the difference between two counts means something.
int open_fd_count() {
  int count = 0;
  DIR* listing = opendir("/proc/self/fd");
  while (readdir(listing)) ++count;
  closedir(listing);
  return count;
}

class SshRunnerPosix : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin_);
    fs::create_directories(record_);
    fs::create_symlink(program_file_path().parent_path() / "lk_fake_ssh", bin_ / "ssh");
    // 7 and 256 share no factor, so the pattern runs through all 256 byte values, zero and newline
    // included, before it repeats. A transfer that treated the archive as text would show.
    for (int i = 0; i < 3000; ++i) archive_bytes_.push_back(static_cast<char>(i * 7));
    write_bytes(archive_, archive_bytes_);
  }
  void mode(const char* text) { mode_.set(text); }
  bool client_started() const { return fs::exists(record_ / "pid.txt"); }
  pid_t client_pid() const {
    return static_cast<pid_t>(std::stol(read_bytes(record_ / "pid.txt")));
  }

  // Stays ahead of the paths and overrides below: members are initialised in the order of
  // declaration, and those are built from it.
  ScopedTempDir root_{"lk-ssh-test-"};
  fs::path bin_ = root_.path() / "bin";
  fs::path record_ = root_.path() / "record";
  fs::path archive_ = root_.path() / "upload.tar";
  fs::path receipt_ = root_.path() / "receipt.json";
  std::string archive_bytes_;
  const EnvOverride path_{"PATH", bin_.native()};
  const EnvOverride record_dir_{"LK_FAKE_SSH_DIR", record_.native()};
  EnvOverride mode_{"LK_FAKE_SSH_MODE", "exit:0"};
};

TEST_F(SshRunnerPosix, SuccessPassesArgumentsAndStreams) {
  // A descriptor left inheritable elsewhere in the program must not reach the client.
  int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  // Taken after the stray descriptor was opened and compared before it is closed, so equal counts
  // mean that the runner closed all it opened.
  int fds_before = open_fd_count();

  EXPECT_EQ(outcome(archive_, receipt_), "");

  EXPECT_EQ(open_fd_count(), fds_before);
  ::close(stray);
  std::string expected_argv;
  // The zero byte after each argument makes the boundaries part of the comparison: "a b" as one
  // argument differs from "a" and "b" as two.
  for (const std::string& arg : ssh_arguments("user@host")) expected_argv += arg + '\0';
  EXPECT_EQ(read_bytes(record_ / "argv.txt"), expected_argv);
  EXPECT_EQ(read_bytes(record_ / "stdin.bin"), archive_bytes_);
  // The stray descriptor would add a line here if the child did not close everything beyond its
  // standard streams before the exec.
  EXPECT_EQ(read_bytes(record_ / "fds.txt"), "0\n1\n2\n");
  EXPECT_EQ(read_bytes(receipt_), "fake receipt\n");
  struct stat info {};
  ASSERT_EQ(::stat(receipt_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(SshRunnerPosix, FailuresGiveTheirMessages) {
  struct Case {
    const char* name;
    const char* mode;
    // When this is false, `ssh_executable` decides what is in the folder instead: true leaves it
    // without any ssh, false puts a file there that lacks the execute bit.
    bool ssh_on_path;
    bool ssh_executable;
    std::string message;
    const char* failure;
  };
  // The client reads its whole input before these modes act, unless refused.
  const Case cases[] = {
      {"remote status 1", "exit:1", true, true, kTransferFailed, "robot"},
      {"255 after the archive moved", "exit:255", true, true, kTransferFailed, "link"},
      {"255 before any byte", "refuse:255", true, true, kTransferFailed, "login"},
      {"remote status before any byte", "refuse:2", true, true, kTransferFailed, "robot"},
      {"killed by a signal", "signal", true, true, kTransferFailed, "link"},
      {"ssh missing on PATH", "exit:0", false, true, kStartFailed, "local"},
      {"ssh not executable", "exit:0", false, false, kStartFailed, "local"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A receipt left by the case before would fail the exclusive create, and an old pid.txt would
    // pass for a client started by this case.
    fs::remove(receipt_);
    fs::remove(record_ / "pid.txt");
    fs::remove(bin_ / "ssh");
    if (c.ssh_on_path) {
      fs::create_symlink(program_file_path().parent_path() / "lk_fake_ssh", bin_ / "ssh");
    } else if (!c.ssh_executable) {
      // A regular file that may not be executed: the search along PATH has to pass over it and end
      // as if there were none.
      write_bytes(bin_ / "ssh", "#!/bin/sh\nexit 0\n");
      fs::permissions(bin_ / "ssh", fs::perms::owner_read | fs::perms::owner_write);
    }
    mode(c.mode);
    int fds_before = open_fd_count();
    const RunOutcome run = run_outcome(archive_, receipt_);
    EXPECT_EQ(run.message, c.message);
    EXPECT_EQ(run.failure, c.failure);
    EXPECT_EQ(open_fd_count(), fds_before);
    // Clients that fail record their pid too, so this tells a start that failed from a client that
    // ended badly.
    EXPECT_EQ(client_started(), c.ssh_on_path);
  }
}

TEST_F(SshRunnerPosix, UnopenableFilesStartNoClient) {
  write_bytes(receipt_, "earlier");
  EXPECT_EQ(outcome(archive_, receipt_), kOpenFailed);
  EXPECT_EQ(read_bytes(receipt_), "earlier");
  EXPECT_FALSE(client_started());

  // The other way round: the receipt could be created, but there is no archive to read.
  EXPECT_EQ(outcome(root_.path() / "missing.tar", root_.path() / "other.json"), kOpenFailed);
  EXPECT_FALSE(client_started());
}

TEST_F(SshRunnerPosix, TimeOutEndsAndReapsTheClient) {
  const SshTimeouts timeouts{std::chrono::milliseconds(1000), std::chrono::milliseconds(500)};
  for (const char* hang : {"hang", "hang-ignore-term"}) {
    SCOPED_TRACE(hang);
    fs::remove(receipt_);
    fs::remove(record_ / "pid.txt");
    mode(hang);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(archive_, receipt_, timeouts), kTimedOut);
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(client_started());
    // Reaped, not a zombie: the pid no longer exists at all.
    EXPECT_EQ(::kill(client_pid(), 0), -1);
    // Signal 0 only checks for the process. Another error, such as EPERM, would mean that the pid
    // still exists.
    EXPECT_EQ(errno, ESRCH);
    // The client sleeps for a minute; ending long before proves the runner ended it.
    EXPECT_LT(elapsed, std::chrono::seconds(30));
    if (std::string(hang) == "hang-ignore-term") {
      // SIGTERM does nothing to this client, so the runner must sit out both limits, 1000 + 500
      // ms, before its SIGKILL.
      EXPECT_GE(elapsed, timeouts.idle + timeouts.after_terminate);
    }
  }
}

TEST_F(SshRunnerPosix, CancelEndsTheClientWithTheTerminationSequence) {
  // The idle limit of 60 s lies well above the 20 s the canceller may wait, so a run that ends
  // early was ended by the cancel. The short poll lets the runner notice it soon.
  const SshTimeouts timeouts{std::chrono::milliseconds(60000), std::chrono::milliseconds(500),
                             std::chrono::milliseconds(3600000), std::chrono::milliseconds(20)};
  // Reading, done reading, and deaf to SIGTERM.
  for (const char* running : {"trickle:50", "hang", "hang-ignore-term"}) {
    SCOPED_TRACE(running);
    fs::remove(receipt_);
    fs::remove(record_ / "pid.txt");
    mode(running);
    TransferCancel cancel;
    std::thread canceller;
    RunOutcome run;
    {
      const TransferCancel::Run scope(&cancel);
      canceller = std::thread([&] {
        // Requesting before the client runs would raise the error ahead of the start and leave the
        // termination untested.
        if (eventually([&] { return client_started(); })) cancel.request();
      });
      run = run_outcome(archive_, receipt_, timeouts, &cancel);
    }
    // The thread uses `cancel` by reference, so it must be done before this round of the loop
    // destroys it.
    canceller.join();
    EXPECT_EQ(run.message, "导入已取消。机器人保留取消前的模型集。");
    EXPECT_EQ(run.failure, "cancelled");
    ASSERT_TRUE(client_started());
    EXPECT_EQ(::kill(client_pid(), 0), -1) << "not reaped";
  }

  // A cancel that came while the archive was written starts no client.
  fs::remove(receipt_);
  fs::remove(record_ / "pid.txt");
  TransferCancel cancel;
  const TransferCancel::Run scope(&cancel);
  // The runner opens its files before it looks at the cancel. Without the removal above, the old
  // receipt would give the open error instead of the cancelled one.
  cancel.request();
  EXPECT_EQ(run_outcome(archive_, receipt_, timeouts, &cancel).failure, "cancelled");
  EXPECT_FALSE(client_started());
}

TEST_F(SshRunnerPosix, ClientDiesWithTheProgram) {
  // A program killed with SIGKILL runs no clean-up: the client must go by itself.
  mode("hang-ignore-term");
  // The runner needs a process of its own here, since the test has to outlive the kill. The child
  // leaves through _exit, so it does not go on to run the remaining tests.
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    try {
      run_ssh_transfer(native_from_ascii("user@host"), archive_, receipt_);
    } catch (...) {
    }
    ::_exit(0);
  }
  const bool started = eventually([&] { return client_started(); });
  ::kill(program, SIGKILL);
  // The program is killed and reaped before `started` is asserted, so a failed assertion leaves no
  // process behind.
  int status = 0;
  ::waitpid(program, &status, 0);
  ASSERT_TRUE(started);
  const pid_t client = client_pid();
  // The client is a grandchild that the test cannot reap, so a zombie has to count as gone.
  EXPECT_TRUE(eventually([&] { return gone(client); })) << "the client outlived its program";
}

TEST_F(SshRunnerPosix, OnlyAClientThatStopsReadingIsGivenUp) {
  expect_only_a_stalled_client_given_up([this](const char* text) { mode(text); }, archive_,
                                        receipt_, archive_bytes_.size());
}

TEST_F(SshRunnerPosix, ProgressReadMovesNothing) {
  expect_progress_read_moves_nothing([this](const char* text) { mode(text); }, archive_, receipt_,
                                     record_ / "stdin.bin");
}

}  // namespace
