#include "base/wincompat.h"

#include <stdexcept>
#include <system_error>

#include "base/user_error.h"
#include "transfer/workspace.h"

namespace {

using GetTempPath2WFn = DWORD(WINAPI*)(DWORD, LPWSTR);

// GetTempPath2W exists from Windows 11 and Server 2022 on; older systems only
// have GetTempPathW, so the newer call is looked up at run time.
GetTempPath2WFn find_get_temp_path2() {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  return reinterpret_cast<GetTempPath2WFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "GetTempPath2W")));
}

}  // namespace

std::filesystem::path user_temp_directory() {
  // The longest temporary path is MAX_PATH + 1 characters, without the NUL.
  constexpr DWORD kSize = MAX_PATH + 2;
  wchar_t buffer[kSize] = {};
  const GetTempPath2WFn get_temp_path2 = find_get_temp_path2();
  const DWORD length =
      get_temp_path2 != nullptr ? get_temp_path2(kSize, buffer) : GetTempPathW(kSize, buffer);
  if (length == 0 || length >= kSize) {
    const DWORD error = length == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER;
    throw std::filesystem::filesystem_error(
        "temp_directory_path", std::error_code(static_cast<int>(error), std::system_category()));
  }
  const std::filesystem::path dir(buffer, buffer + length);
  std::error_code status_error;
  if (!std::filesystem::is_directory(dir, status_error)) {
    if (!status_error) status_error = std::make_error_code(std::errc::not_a_directory);
    throw std::filesystem::filesystem_error("temp_directory_path", dir, status_error);
  }
  return dir;
}

void create_workspace_folder(const std::filesystem::path& dir) {
  if (CreateDirectoryW(dir.c_str(), nullptr)) return;
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) throw UserError("不能创建本次导入的临时目录。");
  throw std::filesystem::filesystem_error(
      "create_directory", dir, std::error_code(static_cast<int>(error), std::system_category()));
}

bool is_own_folder(const std::filesystem::path& dir) {
  // The temporary folder is the user's own; a link there is not a workspace.
  const DWORD attributes = GetFileAttributesW(dir.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

namespace {

// Beside the folder, not in it: the folder holds the import's files alone.
std::wstring lock_file(const std::filesystem::path& dir) { return dir.native() + L".lock"; }

}  // namespace

bool WorkspaceLock::take(const std::filesystem::path& dir) {
  release();
  // A file that shares nothing and goes when its one handle closes, however
  // the owner ends: while it cannot be opened, the folder is in use. Not
  // inheritable, so the client never holds it.
  HANDLE handle =
      CreateFileW(lock_file(dir).c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  handle_ = reinterpret_cast<std::intptr_t>(handle);
  return true;
}

bool workspace_in_use(const std::filesystem::path& dir) {
  HANDLE probe = CreateFileW(lock_file(dir).c_str(), GENERIC_READ | DELETE, 0, nullptr,
                             OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);  // one left by nobody: it goes now
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

void WorkspaceLock::release() {
  if (handle_ == kNone) return;
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kNone;
}

RemovedOnClose::RemovedOnClose(const std::filesystem::path& file) {
  // Best effort: without it the workspace's removal and the sweep remain.
  HANDLE handle =
      CreateFileW(file.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle != INVALID_HANDLE_VALUE) handle_ = reinterpret_cast<std::intptr_t>(handle);
}

RemovedOnClose::~RemovedOnClose() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}
