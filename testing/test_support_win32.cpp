#include "base/wincompat.h"

#include "testing/test_support.h"

RemovalBlocker::RemovalBlocker(const std::filesystem::path& dir)
    : dir_(dir), file_(dir / "held.bin") {
  // Without FILE_SHARE_DELETE nobody can delete the file while the handle is open.
  HANDLE handle = CreateFileW(file_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  token_ = reinterpret_cast<long long>(handle);
  held_ = true;
}

RemovalBlocker::~RemovalBlocker() {
  if (held_) CloseHandle(reinterpret_cast<HANDLE>(token_));
}

EnvOverride::EnvOverride(const char* name, const Text& value) {
  for (const char* c = name; *c; ++c) name_.push_back(static_cast<wchar_t>(*c));
  std::wstring buffer(32768, L'\0');
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetEnvironmentVariableW(name_.c_str(), buffer.data(), 32768);
  // An empty value reads as length 0 too, without the not-found error.
  if (length < 32768 && GetLastError() != ERROR_ENVVAR_NOT_FOUND)
    old_.assign(buffer.data(), length), had_ = true;
  set(value);
}

EnvOverride::~EnvOverride() {
  SetEnvironmentVariableW(name_.c_str(), had_ ? old_.c_str() : nullptr);
}

void EnvOverride::set(const Text& value) { SetEnvironmentVariableW(name_.c_str(), value.c_str()); }

// The system's temp path call reads TMP first.
TempDirOverride::TempDirOverride(const std::filesystem::path& dir)
    : EnvOverride("TMP", dir.native()) {}
