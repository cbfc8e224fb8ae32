/*
 * Exercises ImportWorkspace and the sweep for leftovers against real folders on disk. The tests
 * cover naming and placement, refusal of a name already taken, the errors for a missing parent or
 * a bad temporary directory, and removal when the owner goes out of scope. Those that plant
 * folders or change the temporary directory work in a scratch directory of their own.
 */
#include "transfer/workspace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <stdexcept>

#include "base/crypto.h"
#include "testing/test_support.h"

namespace fs = std::filesystem;

TEST(ImportWorkspace, FreshPrivateFolderNamedAfterRandomBytes) {
  // Copies kept outside the block, because dir() returns a reference into a workspace that is gone
  // by the final checks.
  fs::path first_dir;
  fs::path second_dir;
  {
    const ImportWorkspace first;
    const ImportWorkspace second;
    first_dir = first.dir();
    second_dir = second.dir();
    for (const fs::path& dir : {first_dir, second_dir}) {
      const std::string name = dir.filename().string();
      EXPECT_TRUE(std::regex_match(name, std::regex("lumenkite-import-[0-9a-f]{48}"))) << name;
      EXPECT_TRUE(dir.is_absolute()) << dir;
      // Appending "" gives both sides a trailing separator, so "/tmp" and "/tmp/" compare equal.
      EXPECT_EQ((dir.parent_path() / "").lexically_normal(),
                (fs::temp_directory_path() / "").lexically_normal());
      EXPECT_TRUE(fs::is_directory(dir));
      EXPECT_TRUE(fs::is_empty(dir));
    }
    EXPECT_NE(first_dir, second_dir);
    write_bytes(first.dir() / "upload.tar", std::string(2000, 'x'));
    write_bytes(first.dir() / "receipt.json", "{}");
    // A file one level down makes the removal prove that it is recursive.
    fs::create_directory(second.dir() / "nested");
    write_bytes(second.dir() / "nested" / "file", "y");
  }
  EXPECT_FALSE(fs::exists(first_dir));
  EXPECT_FALSE(fs::exists(second_dir));
}

TEST(ImportWorkspace, ExistingFolderOfTheNameIsNeverReused) {
  const ScopedTempDir tmp;
  const TempDirOverride override(tmp.path());
  const std::string name = "lumenkite-import-" + random_hex(24);
  const fs::path taken = tmp.path() / name;
  ASSERT_TRUE(fs::create_directory(taken));
  write_bytes(taken / "keep", "someone else's");
  EXPECT_EQ(error_of([&] { const ImportWorkspace workspace(name); }),
            "不能创建本次导入的临时目录。")
      << "created over an existing folder";
  // The failed attempt leaves the existing folder alone.
  EXPECT_EQ(read_bytes(taken / "keep"), "someone else's");
  fs::remove_all(taken);

  // A plain file of that name blocks the folder just the same.
  write_bytes(taken, "file");
  // The braces build a temporary; ImportWorkspace(name) as a statement would declare a variable
  // called name instead and use a random folder.
  EXPECT_THROW(ImportWorkspace{name}, std::runtime_error);
}

TEST(ImportWorkspace, MissingParentIsAFileSystemError) {
  // The slash puts "inner" under a folder that does not exist. Only the last folder is ever
  // created, so this fails with a file-system error and not with the message for a taken name.
  const std::string name = "lumenkite-no-such-parent-" + random_hex(8) + "/inner";
  const auto error = caught<fs::filesystem_error>([&] { const ImportWorkspace workspace(name); });
  ASSERT_TRUE(error) << "created a folder without its parent";
  EXPECT_NE(std::string(error->what()).find("create_directory"), std::string::npos)
      << error->what();
}

TEST(ImportWorkspace, RemovalFailureIsSilent) {
  fs::path dir;
  {
    // Held by pointer so that the destructor can run while the blocker is still in place. On a
    // skip the blocker, declared later, goes first and the workspace can then clean up.
    auto workspace = std::make_unique<ImportWorkspace>();
    dir = workspace->dir();
    RemovalBlocker blocker(dir);
    if (!blocker.held()) GTEST_SKIP() << "this machine cannot keep a file from being deleted";
    EXPECT_NO_THROW(workspace.reset());
    EXPECT_TRUE(fs::exists(dir));
  }
  // Blocker gone: clean up what the workspace had to leave behind.
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  EXPECT_FALSE(fs::exists(dir));
}

TEST(ImportWorkspace, TemporaryDirectoryMustBeADirectory) {
  const ScopedTempDir tmp;
  write_bytes(tmp.path() / "file", "x");
  for (const fs::path& bad : {tmp.path() / "missing", tmp.path() / "file"}) {
    const TempDirOverride override(bad);
    const auto error = caught<fs::filesystem_error>([] { const ImportWorkspace workspace; });
    if (!error) {
      ADD_FAILURE() << "workspace under " << bad;
      continue;
    }
    EXPECT_NE(std::string(error->what()).find("temp_directory_path"), std::string::npos)
        << error->what();
  }
}

TEST(ImportWorkspace, SweepTakesOnlyFoldersWhoseOwnerIsGone) {
  const ScopedTempDir tmp;
  const TempDirOverride override(tmp.path());
  const auto folder = [&](const std::string& name, bool with_file) {
    fs::create_directory(tmp.path() / name);
    if (with_file) write_bytes(tmp.path() / name / "upload.tar", "left");
    return tmp.path() / name;
  };
  // Declared after the override, so it is created in the scratch directory and removed before that
  // directory is.
  const ImportWorkspace live;
  write_bytes(live.dir() / "upload.tar", "in use");
  // Just as new as the next folder, but the file in it rules out one still being set up, so only
  // the missing lock counts.
  const fs::path abandoned = folder("lumenkite-import-" + random_hex(24), true);
  // Empty and new: perhaps one whose owner has not taken its lock yet.
  const fs::path setting_up = folder("lumenkite-import-" + random_hex(24), false);
  // 23 bytes give 46 digits, two short of the 48 a workspace name has; the next name has the right
  // digits after a prefix one letter too long.
  const fs::path other_name = folder("lumenkite-import-" + random_hex(23), true);
  const fs::path other_prefix = folder("lumenkite-imports-" + random_hex(24), true);

  remove_abandoned_workspaces();
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_EQ(read_bytes(live.dir() / "upload.tar"), "in use");
  for (const fs::path& kept : {setting_up, other_name, other_prefix})
    EXPECT_TRUE(fs::exists(kept)) << kept;

  // An empty one is swept once it is old (where a folder's time can be set).
  std::error_code aged;
  // Five minutes is well past the one-minute grace for empty folders.
  fs::last_write_time(setting_up, fs::file_time_type::clock::now() - std::chrono::minutes(5), aged);
  remove_abandoned_workspaces();
  if (!aged) {
    EXPECT_FALSE(fs::exists(setting_up));
  }
  EXPECT_TRUE(fs::exists(live.dir()));
}
