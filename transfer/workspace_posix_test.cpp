/*
 * Checks on POSIX that a workspace folder lands directly in the overridden temporary directory
 * with mode 0700, even under an empty umask, and that nothing remains there once the workspace is
 * destroyed.
 */
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <stdexcept>

#include "testing/test_support.h"
#include "transfer/workspace.h"

namespace fs = std::filesystem;

TEST(ImportWorkspacePosix, OwnerOnlyFolderInTmpdir) {
  const ScopedTempDir tmp;
  const TempDirOverride override(tmp.path());
  const mode_t old_mask = ::umask(0);  // the mode must not depend on the caller's umask
  {
    const ImportWorkspace workspace;
    EXPECT_EQ(workspace.dir().parent_path(), tmp.path());
    struct stat info {};
    ASSERT_EQ(::stat(workspace.dir().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
  }
  ::umask(old_mask);
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}
