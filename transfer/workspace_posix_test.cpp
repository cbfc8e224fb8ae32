#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <stdexcept>

#include "transfer/test_support.h"
#include "transfer/workspace.h"

namespace fs = std::filesystem;

namespace {

// Points TMPDIR elsewhere for one scope.
class TmpdirOverride {
 public:
  explicit TmpdirOverride(const fs::path& dir) {
    if (const char* old = ::getenv("TMPDIR")) old_ = old, had_ = true;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~TmpdirOverride() {
    if (had_)
      ::setenv("TMPDIR", old_.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

 private:
  std::string old_;
  bool had_ = false;
};

}  // namespace

TEST(ImportWorkspacePosix, OwnerOnlyFolderInTmpdir) {
  const ScopedTempDir tmp;
  const TmpdirOverride override(tmp.path());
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

TEST(ImportWorkspacePosix, TemporaryDirectoryMustBeADirectory) {
  const ScopedTempDir tmp;
  write_bytes(tmp.path() / "file", "x");
  for (const fs::path& bad : {tmp.path() / "missing", tmp.path() / "file"}) {
    const TmpdirOverride override(bad);
    try {
      const ImportWorkspace workspace;
      ADD_FAILURE() << "workspace under " << bad;
    } catch (const fs::filesystem_error& error) {
      EXPECT_NE(std::string(error.what()).find("temp_directory_path"), std::string::npos)
          << error.what();
    }
  }
}
