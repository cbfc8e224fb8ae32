#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "push/shared_login.h"
#include "testing/test_support.h"

namespace {

TEST(SharedLogin, SocketPathsTheClientTakesAsTheyAre) {
  const std::string longest = "/" + std::string(kMaxControlPathBytes - 1, 'a');
  const struct {
    std::string path;
    bool usable;
  } cases[] = {
      {"/tmp/lumenkite-import-0123/s", true},
      {longest, true},
      {longest + "a", false},  // the client's first name for it would not fit
      {"", false},
      {"tmp/s", false},
      {"/tmp/a b/s", false},
      {"/tmp/a\"b/s", false},
      {"/tmp/100%/s", false},  // the client expands "%"
      {"/tmp/~/s", false},
      {"/tmp/\xe6\x97\xa5/s", false},
  };
  for (const auto& c : cases) EXPECT_EQ(usable_control_path(c.path), c.usable) << c.path;
}

std::string control_path(const std::vector<std::string>& options) {
  for (const std::string& option : options)
    if (option.rfind("ControlPath=", 0) == 0) return option.substr(12);
  return {};
}

TEST(SharedLogin, TheMastersSocketIsInAPrivateFolderOrThereIsNoSharing) {
  {
    // The usual temporary folder leaves room for the socket's path.
    const TempDirOverride temp("/tmp");
    SharedLogin shared("lk@robot");
    const std::vector<std::string> master = shared.master_options();
    const std::string path = control_path(master);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(std::filesystem::path(path).parent_path().parent_path(), "/tmp");
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(path).parent_path()));
    EXPECT_EQ(master.front() + master[1], "-oControlMaster=yes");
    EXPECT_EQ(master.back(), std::string("ControlPersist=") + kSharedLoginIdleSeconds);
    EXPECT_EQ(shared.client_options(),
              (std::vector<std::string>{"-o", "ControlMaster=no", "-o", "ControlPath=" + path}));
    // No master was ever started: ending it is nothing.
    shared.end();
  }
  // A test's own folder is already too deep for it.
  const ScopedTempDir deep;
  const TempDirOverride temp(deep.path());
  SharedLogin shared("lk@robot");
  EXPECT_TRUE(shared.master_options().empty());
  EXPECT_TRUE(shared.client_options().empty());
}

}  // namespace
