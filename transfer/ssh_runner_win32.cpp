// Windows side of the SSH runner: the system's OpenSSH client under the
// system directory, never one found through PATH.
#include "base/wincompat.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "transfer/ssh_command.h"
#include "transfer/ssh_runner.h"

namespace {

const char kNoSystemDir[] = "无法取得系统目录。";
// Owns one handle; null and INVALID_HANDLE_VALUE are never closed.
class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

DWORD wait_limit(std::chrono::milliseconds limit) {
  auto count = limit.count();
  if (count < 0) return 0;
  if (count >= static_cast<long long>(INFINITE)) return INFINITE - 1;
  return static_cast<DWORD>(count);
}

}  // namespace

void run_ssh_transfer(const NativeText& target, const std::filesystem::path& archive,
                      const std::filesystem::path& receipt, const SshTimeouts& timeouts) {
  wchar_t system_dir[MAX_PATH] = {};
  UINT length = GetSystemDirectoryW(system_dir, MAX_PATH);
  // A result of the buffer's size or more is the size needed: nothing was written.
  if (length == 0 || length >= MAX_PATH) throw std::runtime_error(kNoSystemDir);
  std::wstring client = std::wstring(system_dir, length) + L"\\" + L"OpenSSH/ssh.exe";

  SECURITY_ATTRIBUTES inheritable = {};
  inheritable.nLength = sizeof inheritable;
  inheritable.lpSecurityDescriptor = nullptr;
  inheritable.bInheritHandle = TRUE;
  // All three are attempted before any is checked.
  Handle input(CreateFileW(archive.c_str(), GENERIC_READ, FILE_SHARE_READ, &inheritable,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  Handle output(CreateFileW(receipt.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  Handle console(CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inheritable, OPEN_EXISTING, 0, nullptr));
  if (!input.valid() || !output.valid()) throw std::runtime_error(kSshOpenFailed);

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.get();
  startup.hStdOutput = output.get();
  // The fallback is the program's own handle: borrowed, never closed here.
  startup.hStdError = console.valid() ? console.get() : GetStdHandle(STD_ERROR_HANDLE);

  std::wstring line = ssh_command_line(client, target);
  std::vector<wchar_t> writable(line.begin(), line.end());
  writable.push_back(L'\0');

  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(client.c_str(), writable.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &started))
    throw std::runtime_error(kSshStartFailed);
  Handle process(started.hProcess);
  Handle thread(started.hThread);

  if (WaitForSingleObject(process.get(), wait_limit(timeouts.wait)) != WAIT_OBJECT_0) {
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), wait_limit(timeouts.after_terminate));
    throw std::runtime_error(kSshTimedOut);
  }
  DWORD code = 1;
  if (!GetExitCodeProcess(process.get(), &code) || code != 0)
    throw std::runtime_error(kSshTransferFailed);
}
