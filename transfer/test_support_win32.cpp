#include "launcher/wincompat.h"

#include "transfer/test_support.h"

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
