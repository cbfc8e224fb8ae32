// Windows side of the SSH runner: the system's OpenSSH client under the
// system directory, never one found through PATH.
#include "base/wincompat.h"

#include <winternl.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_handle_win32.h"
#include "transfer/ssh_command.h"
#include "transfer/ssh_runner.h"
#include "transfer/transfer_error.h"

namespace {

const char kNoSystemDir[] = "无法取得系统目录。";
using Handle = UniqueHandle;

// The attribute list that names the only handles a child may inherit.
class HandleList {
 public:
  explicit HandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      list_ = nullptr;
      throw TransferError(kSshStartFailed, TransferFailure::local);
    }
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      DeleteProcThreadAttributeList(list_);
      throw TransferError(kSshStartFailed, TransferFailure::local);
    }
  }
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;
  ~HandleList() { DeleteProcThreadAttributeList(list_); }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;  // read by CreateProcessW, so it lives as long as the list
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// How far the client has read. SetFilePointerEx(h, 0, FILE_CURRENT) is no
// "tell": it reads the shared position and writes it back, which winds back
// a client that read in between. This call only reads it.
bool read_position(HANDLE file, std::uint64_t& at) {
  IO_STATUS_BLOCK status = {};
  FILE_POSITION_INFORMATION position = {};
  if (!NT_SUCCESS(NtQueryInformationFile(file, &status, &position, sizeof position,
                                         FilePositionInformation)))
    return false;
  at = static_cast<std::uint64_t>(position.CurrentByteOffset.QuadPart);
  return true;
}

DWORD wait_limit(std::chrono::milliseconds limit) {
  auto count = limit.count();
  if (count < 0) return 0;
  if (count >= static_cast<long long>(INFINITE)) return INFINITE - 1;
  return static_cast<DWORD>(count);
}

}  // namespace

void run_ssh_transfer(const NativeText& target, const std::filesystem::path& archive,
                      const std::filesystem::path& receipt, const SshTimeouts& timeouts,
                      const SentReport& report, const TransferCancel* cancel,
                      const SshInvocation& invocation) {
  wchar_t system_dir[MAX_PATH] = {};
  UINT length = GetSystemDirectoryW(system_dir, MAX_PATH);
  // A result of the buffer's size or more is the size needed: nothing was written.
  if (length == 0 || length >= MAX_PATH) throw TransferError(kNoSystemDir, TransferFailure::local);
  std::wstring client = std::wstring(system_dir, length) + L"\\" + L"OpenSSH/ssh.exe";

  SECURITY_ATTRIBUTES inheritable = {};
  inheritable.nLength = sizeof inheritable;
  inheritable.lpSecurityDescriptor = nullptr;
  inheritable.bInheritHandle = TRUE;
  // All three are attempted before any is checked.
  // Deletion is shared: the pipeline holds the archive open to go on close.
  Handle input(CreateFileW(archive.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                           &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  Handle output(CreateFileW(receipt.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  Handle console(CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inheritable, OPEN_EXISTING, 0, nullptr));
  LARGE_INTEGER size = {};
  if (!input.valid() || !output.valid() || !GetFileSizeEx(input.get(), &size))
    throw TransferError(kSshOpenFailed, TransferFailure::local);
  const auto total = static_cast<std::uint64_t>(size.QuadPart);

  // Without a console of its own the client writes to an inheritable copy of
  // the program's standard error, when there is one.
  HANDLE copy = nullptr;
  const HANDLE own = GetStdHandle(STD_ERROR_HANDLE);
  if (!console.valid() && own && own != INVALID_HANDLE_VALUE &&
      !DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    copy = nullptr;
  Handle error_copy(copy);
  const Handle& error = console.valid() ? console : error_copy;

  // "Inherit handles" would hand the client every inheritable handle of the
  // process, also those other threads open meanwhile: only these three go.
  std::vector<HANDLE> inherited = {input.get(), output.get()};
  if (error.valid()) inherited.push_back(error.get());
  const HandleList handle_list(inherited);

  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = output.get();
  startup.StartupInfo.hStdError = error.valid() ? error.get() : nullptr;
  startup.lpAttributeList = handle_list.get();

  std::wstring line = ssh_command_line(client, target, invocation);
  std::vector<wchar_t> writable(line.begin(), line.end());
  writable.push_back(L'\0');

  // The client runs in a job that ends it when the job's only handle, ours,
  // closes: however this program ends, from Task Manager or the window's
  // close button included. It starts suspended, so it is in the job before
  // it runs.
  Handle job(CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!job.valid() || !SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation,
                                               &limits, sizeof limits))
    throw TransferError(kSshStartFailed, TransferFailure::local);
  throw_if_cancelled(cancel);
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(client.c_str(), writable.data(), nullptr, nullptr, TRUE,
                      EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED, nullptr, nullptr,
                      &startup.StartupInfo, &started))
    throw TransferError(kSshStartFailed, TransferFailure::local);
  Handle process(started.hProcess);
  Handle thread(started.hThread);
  if (!AssignProcessToJobObject(job.get(), process.get()) ||
      ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), INFINITE);
    throw TransferError(kSshStartFailed, TransferFailure::local);
  }

  // The client's input handle names the same file object as ours, so the
  // file pointer read here is how far the client has read.
  std::uint64_t sent = 0;
  bool wait_failed = false;
  const bool ended = watch_client(
      timeouts, total,
      [&](std::chrono::milliseconds limit) {
        const DWORD result = WaitForSingleObject(process.get(), wait_limit(limit));
        // A failed wait gives the client up, as a time-out does.
        wait_failed = result == WAIT_FAILED;
        return result == WAIT_OBJECT_0 || wait_failed;
      },
      [&]() -> std::uint64_t {
        std::uint64_t at = 0;
        return read_position(input.get(), at) ? at : sent;
      },
      report, sent, cancel);
  if (!ended || wait_failed) {
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), wait_limit(timeouts.after_terminate));
    if (!wait_failed) throw_if_cancelled(cancel);
    throw TransferError(kSshTimedOut, TransferFailure::timeout);
  }
  DWORD code = 1;
  if (!GetExitCodeProcess(process.get(), &code)) return judge_client_end(nullptr, sent);
  const int exit_code = static_cast<int>(code);
  if (exit_code != 0) throw_if_cancelled(cancel);
  judge_client_end(&exit_code, sent);
}
