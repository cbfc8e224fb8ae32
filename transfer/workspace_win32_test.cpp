#include "launcher/wincompat.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "transfer/test_support.h"
#include "transfer/workspace.h"

namespace fs = std::filesystem;

namespace {

// Points TMP elsewhere for one scope; the system's temp path call reads it first.
class TmpOverride {
 public:
  explicit TmpOverride(const fs::path& dir) {
    wchar_t buffer[32768];
    const DWORD length = GetEnvironmentVariableW(L"TMP", buffer, 32768);
    if (length > 0 && length < 32768) old_ = buffer, had_ = true;
    SetEnvironmentVariableW(L"TMP", dir.c_str());
  }
  ~TmpOverride() { SetEnvironmentVariableW(L"TMP", had_ ? old_.c_str() : nullptr); }

 private:
  std::wstring old_;
  bool had_ = false;
};

}  // namespace

TEST(ImportWorkspaceWin32, FolderInTmp) {
  const ScopedTempDir tmp;
  const TmpOverride override(tmp.path());
  {
    const ImportWorkspace workspace;
    EXPECT_EQ((workspace.dir().parent_path() / "").lexically_normal(),
              (tmp.path() / "").lexically_normal());
    EXPECT_TRUE(fs::is_directory(workspace.dir()));
  }
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(ImportWorkspaceWin32, TemporaryDirectoryMustBeADirectory) {
  const ScopedTempDir tmp;
  write_bytes(tmp.path() / "file", "x");
  for (const fs::path& bad : {tmp.path() / "missing", tmp.path() / "file"}) {
    const TmpOverride override(bad);
    try {
      const ImportWorkspace workspace;
      ADD_FAILURE() << "workspace under " << bad;
    } catch (const fs::filesystem_error& error) {
      EXPECT_NE(std::string(error.what()).find("temp_directory_path"), std::string::npos)
          << error.what();
    }
  }
}
