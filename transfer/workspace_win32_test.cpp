/*
 * Checks on Windows that a workspace's folder lands directly in the overridden temporary
 * directory, and that neither it nor the lock file beside it outlives the workspace.
 */
#include "base/wincompat.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "testing/test_support.h"
#include "transfer/workspace.h"

namespace fs = std::filesystem;

TEST(ImportWorkspaceWin32, FolderInTmp) {
  const ScopedTempDir tmp;
  const TempDirOverride override(tmp.path());
  {
    const ImportWorkspace workspace;
    EXPECT_EQ((workspace.dir().parent_path() / "").lexically_normal(),
              (tmp.path() / "").lexically_normal());
    EXPECT_TRUE(fs::is_directory(workspace.dir()));
  }
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}
