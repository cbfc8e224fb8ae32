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

// The system's temp path call reads TMP first.
TempDirOverride::TempDirOverride(const std::filesystem::path& dir) {
  std::wstring buffer(32768, L'\0');
  const DWORD length = GetEnvironmentVariableW(L"TMP", buffer.data(), 32768);
  if (length > 0 && length < 32768) old_.assign(buffer.data(), length), had_ = true;
  SetEnvironmentVariableW(L"TMP", dir.c_str());
}

TempDirOverride::~TempDirOverride() {
  SetEnvironmentVariableW(L"TMP", had_ ? old_.c_str() : nullptr);
}
