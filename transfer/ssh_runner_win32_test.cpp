/*
 * Runs the Windows runner against a fake client copied to where the system's OpenSSH lives,
 * because the runner takes its client from there and not from PATH. Environment variables give the
 * client its mode and record folder, and the pid.txt it writes tells that it started and which
 * process to look at afterwards. Most checks end by deleting the receipt and the archive, which
 * also clears the way for another run, as the receipt must not exist beforehand. The last test
 * starts this same executable again to run a disabled test, so that there is a whole program to
 * kill.
 */
#include "base/wincompat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/platform.h"
#include "testing/ssh_runner_test_support.h"
#include "testing/test_support.h"
#include "transfer/ssh_command.h"
#include "transfer/ssh_runner.h"
#include "transfer/workspace.h"

namespace fs = std::filesystem;

namespace {

// Asks the same system call as the runner, so the fake client is installed in the folder the
// runner will look in. The length returned on success leaves out the closing zero.
fs::path system_dir() {
  wchar_t buffer[MAX_PATH] = {};
  UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
  return fs::path(std::wstring(buffer, length));
}

// Runs in a wine prefix of its own: the stand-in client is installed where the
// real one lives, <system directory>\OpenSSH\ssh.exe.
class SshRunnerWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(record_);
    // Done for each test, since the client's path lies outside the temporary folder and a test may
    // have removed or replaced what was there.
    install_client();
    for (int i = 0; i < 3000; ++i) archive_bytes_.push_back(static_cast<char>(i * 7));
    write_bytes(archive_, archive_bytes_);
  }
  void install_client() {
    fs::create_directories(client_.parent_path());
    fs::copy_file(program_file_path().parent_path() / "lk_fake_ssh.exe", client_,
                  fs::copy_options::overwrite_existing);
  }
  void mode(const wchar_t* text) { mode_.set(text); }
  bool client_started() const { return fs::exists(record_ / "pid.txt"); }
  // The runner holds nothing open once it returns: both files can be deleted.
  void expect_files_released() {
    // With an error code the removal does not throw, and a file that is not there counts as no
    // error. The receipt is opened without sharing deletion, so a handle still open on it makes
    // the removal fail.
    std::error_code error;
    fs::remove(receipt_, error);
    EXPECT_FALSE(error) << error.message();
    fs::remove(archive_, error);
    EXPECT_FALSE(error) << error.message();
    // Written back so that the next case of a loop finds its input again.
    write_bytes(archive_, archive_bytes_);
  }

  fs::path client_ = system_dir() / "OpenSSH" / "ssh.exe";
  // Must stay ahead of the members below, which are built from its path in the order of
  // declaration.
  ScopedTempDir root_{"lk-ssh-test-"};
  fs::path record_ = root_.path() / "record";
  fs::path archive_ = root_.path() / "upload.tar";
  fs::path receipt_ = root_.path() / "receipt.json";
  std::string archive_bytes_;
  const EnvOverride record_dir_{"LK_FAKE_SSH_DIR", record_.native()};
  EnvOverride mode_{"LK_FAKE_SSH_MODE", L"exit:0"};
};

TEST_F(SshRunnerWin32, SuccessPassesCommandLineAndStreams) {
  EXPECT_EQ(outcome(archive_, receipt_), "");
  // Spelled out rather than built with ssh_command_line, so a change in the quoting shows. The
  // remote command is a single quoted argument: \"$d\" on the command line reaches the client as
  // "$d".
  EXPECT_EQ(read_bytes(record_ / "cmdline.txt"),
            "\"C:\\windows\\system32\\OpenSSH/ssh.exe\" -T -o ConnectTimeout=12 -o "
            "ServerAliveInterval=15 -o ServerAliveCountMax=2 user@host \"set -eu; umask 077; "
            "d=$(mktemp -d); trap 'rm -rf -- \\\"$d\\\"' EXIT; tar -xf - -C \\\"$d\\\"; sh "
            "\\\"$d/stage-lumenkite-models.sh\\\" \\\"$d\\\"\"");
  std::vector<std::string> args = ssh_arguments("user@host");
  // The runner puts the full path of the client first on the command line, so the first argument
  // is replaced before the comparison. The rest must come out of the client's own parsing exactly
  // as ssh_arguments gave it.
  args[0] = "C:\\windows\\system32\\OpenSSH/ssh.exe";
  std::string expected_argv;
  for (const std::string& arg : args) expected_argv += arg + '\0';
  EXPECT_EQ(read_bytes(record_ / "argv.txt"), expected_argv);
  EXPECT_EQ(read_bytes(record_ / "stdin.bin"), archive_bytes_);
  EXPECT_EQ(read_bytes(receipt_), "fake receipt\n");
  expect_files_released();
}

TEST_F(SshRunnerWin32, ClientInheritsOnlyItsThreeHandles) {
  const fs::path probe = root_.path() / "inheritable-probe.txt";
  write_bytes(probe, "held open");
  // The handle is inheritable on purpose. The runner creates its client with handle inheritance
  // on, so only the explicit handle list keeps this one out.
  SECURITY_ATTRIBUTES inheritable = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE handle = CreateFileW(probe.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  std::string result;
  {
    // An inherited handle has the same value in the child as in the parent, so passing the number
    // is enough for the client to look it up.
    const EnvOverride probe_handle("LK_FAKE_SSH_PROBE_HANDLE",
                                   std::to_wstring(reinterpret_cast<std::uintptr_t>(handle)));
    result = outcome(archive_, receipt_);
  }
  CloseHandle(handle);
  EXPECT_EQ(result, "");
  EXPECT_EQ(read_bytes(record_ / "stdin.bin"), archive_bytes_);
  EXPECT_EQ(read_bytes(receipt_), "fake receipt\n");
  const std::string seen = read_bytes(record_ / "probe.txt");
  // The same number may belong to some other object in the client, so the test looks for the name
  // of the probe file and not for an invalid handle.
  EXPECT_EQ(seen.find("inheritable-probe.txt"), std::string::npos) << seen;
  expect_files_released();
}

TEST_F(SshRunnerWin32, FailuresGiveTheirMessages) {
  struct Case {
    const char* name;
    const wchar_t* mode;
    bool installed;
    std::string message;
    const char* failure;
  };
  const Case cases[] = {
      {"remote status 1", L"exit:1", true, kTransferFailed, "robot"},
      {"255 after the archive moved", L"exit:255", true, kTransferFailed, "link"},
      {"255 before any byte", L"refuse:255", true, kTransferFailed, "login"},
      {"client missing", L"exit:0", false, kStartFailed, "local"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed so that a pid left by the case before is not taken for a client started by this one.
    fs::remove(record_ / "pid.txt");
    if (c.installed) {
      install_client();
    } else {
      // With no file at the fixed path the process cannot be created, which has to end as a local
      // failure.
      fs::remove(client_);
    }
    mode(c.mode);
    const RunOutcome run = run_outcome(archive_, receipt_);
    EXPECT_EQ(run.message, c.message);
    EXPECT_EQ(run.failure, c.failure);
    EXPECT_EQ(client_started(), c.installed);
    // Also prepares the next case: the receipt is deleted, so it can be created anew, and the
    // archive is restored.
    expect_files_released();
  }
  // The last case took the client out of the system directory, which outlasts this test.
  install_client();
}

TEST_F(SshRunnerWin32, ExistingReceiptStartsNoClient) {
  // The runner creates the receipt only as a new file, so the earlier content must survive the
  // refusal.
  write_bytes(receipt_, "earlier");
  EXPECT_EQ(outcome(archive_, receipt_), kOpenFailed);
  EXPECT_EQ(read_bytes(receipt_), "earlier");
  EXPECT_FALSE(client_started());
  EXPECT_EQ(outcome(root_.path() / "missing.tar", root_.path() / "other.json"), kOpenFailed);
  EXPECT_FALSE(client_started());
  expect_files_released();
}

TEST_F(SshRunnerWin32, TimeOutTerminatesTheClient) {
  mode(L"hang");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(outcome(archive_, receipt_,
                    {std::chrono::milliseconds(5000), std::chrono::milliseconds(5000)}),
            kTimedOut);
  // Leaves ample room over the idle limit of 5 s, yet is far below the default of 300 s, so it
  // also shows that the limits passed in are used.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  ASSERT_TRUE(client_started());
  DWORD pid = static_cast<DWORD>(std::stoul(read_bytes(record_ / "pid.txt")));
  // Null is accepted as well: once the last handle to an ended process is closed, its pid can no
  // longer be opened.
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process) {
    // A wait of zero only looks. The runner waits for the end after terminating, so the client
    // must be finished by the time it returns.
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    // 1 is the code the runner passes to TerminateProcess, so this shows who ended the client.
    EXPECT_EQ(code, 1u);
    CloseHandle(process);
  }
  expect_files_released();
}

TEST_F(SshRunnerWin32, OnlyAClientThatStopsReadingIsGivenUp) {
  expect_only_a_stalled_client_given_up(
      [this](const char* text) { mode(native_from_ascii(text).c_str()); }, archive_, receipt_,
      archive_bytes_.size());
  expect_files_released();
}

TEST_F(SshRunnerWin32, ProgressReadMovesNothing) {
  expect_progress_read_moves_nothing(
      [this](const char* text) { mode(native_from_ascii(text).c_str()); }, archive_, receipt_,
      record_ / "stdin.bin");
  expect_files_released();
}

TEST_F(SshRunnerWin32, CancelTerminatesTheClient) {
  mode(L"hang");
  TransferCancel cancel;
  std::string failure;
  // A thread takes a single pointer, so both values travel in a pair. It is declared outside the
  // block and stays valid until the thread has been waited for.
  std::pair<TransferCancel*, fs::path> shared(&cancel, record_ / "pid.txt");
  {
    const TransferCancel::Run scope(&cancel);
    HANDLE canceller = CreateThread(
        nullptr, 0,
        [](void* parameter) -> DWORD {
          auto* pair = static_cast<std::pair<TransferCancel*, fs::path>*>(parameter);
          // Gives the client about 30 s to start, 3000 rounds of 10 ms, so that the cancel meets a
          // running client. The request follows even if none came, and the assertion on
          // client_started reports that case.
          for (int i = 0; i < 3000 && !fs::exists(pair->second); ++i) Sleep(10);
          pair->first->request();
          return 0;
        },
        &shared, 0, nullptr);
    // The default limits allow five idle minutes, so it is the cancel that ends this hanging
    // client.
    failure = run_outcome(archive_, receipt_, {}, &cancel).failure;
    // The thread still uses `cancel` and `shared`, so it must have ended before they go.
    WaitForSingleObject(canceller, INFINITE);
    CloseHandle(canceller);
  }
  EXPECT_EQ(failure, "cancelled");
  ASSERT_TRUE(client_started());
  DWORD pid = static_cast<DWORD>(std::stoul(read_bytes(record_ / "pid.txt")));
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process) {
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_OBJECT_0) << "the client still runs";
    CloseHandle(process);
  }
  expect_files_released();
}

// Started by the next test in a process of its own, which it then kills; on
// the stand-in client and the record folder that test set up.
TEST(SshRunnerWin32Killed, DISABLED_Program) {
  // The path comes from the test that starts this process. The variable is not set in an ordinary
  // run, which leaves this test out because of the DISABLED_ prefix.
  const fs::path archive = _wgetenv(L"LK_KILLED_PROGRAM_ARCHIVE");
  const RemovedOnClose goes(archive);
  run_ssh_transfer(native_from_ascii("user@host"), archive, archive.parent_path() / "receipt.json");
}

TEST_F(SshRunnerWin32, ClientAndArchiveGoWithAKilledProgram) {
  // Ended from Task Manager or the window's close button: no clean-up runs,
  // the job ends the client and the archive goes with the last handle.
  const fs::path folder = root_.path() / "killed";
  fs::create_directories(folder);
  const fs::path archive = folder / "upload.tar";
  write_bytes(archive, archive_bytes_);
  mode(L"hang");
  const EnvOverride archive_env("LK_KILLED_PROGRAM_ARCHIVE", archive.native());
  // The flag is needed because a filter alone does not run a disabled test. The line is kept in a
  // string that can be changed, since CreateProcessW may write to its buffer.
  std::wstring line = L"\"" + program_file_path().native() +
                      L"\" --gtest_also_run_disabled_tests "
                      L"--gtest_filter=SshRunnerWin32Killed.DISABLED_Program";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION program = {};
  // No handles are inherited, so nothing of the test's is held by the program. The null
  // environment passes on the current one, with the archive path, the mode and the record folder.
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &program));
  // The client has read its input whole once it records it.
  for (int i = 0; i < 3000 && !fs::exists(record_ / "stdin.bin"); ++i) Sleep(10);
  // Kept for later, so that the program is killed and its handles are closed before an assertion
  // can leave the test.
  const bool started = fs::exists(record_ / "stdin.bin");
  TerminateProcess(program.hProcess, 9);
  WaitForSingleObject(program.hProcess, INFINITE);
  CloseHandle(program.hThread);
  CloseHandle(program.hProcess);
  ASSERT_TRUE(started);
  DWORD pid = static_cast<DWORD>(std::stoul(read_bytes(record_ / "pid.txt")));
  HANDLE client = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (client) {
    // The job ends the client as a consequence of the kill and not before it returns, so the
    // client gets up to 20 s.
    EXPECT_EQ(WaitForSingleObject(client, 20000), WAIT_OBJECT_0) << "the client outlived it";
    CloseHandle(client);
  }
  bool archive_gone = false;
  for (int i = 0; i < 2000 && !archive_gone; ++i) {
    std::error_code error;
    // exists also gives false when the query itself failed, so only an answer without an error
    // counts as gone. The file may outlast the client for a moment, hence the retries, 2000 of 10
    // ms.
    archive_gone = !fs::exists(archive, error) && !error;
    if (!archive_gone) Sleep(10);
  }
  EXPECT_TRUE(archive_gone) << "the archive outlived the program";
}

}  // namespace
