#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/test_support.h"

RemovalBlocker::RemovalBlocker(const std::filesystem::path& dir)
    : dir_(dir), file_(dir / "held.bin") {
  write_bytes(file_, "held");
  // The immutable flag stops even root; it needs CAP_LINUX_IMMUTABLE and ext4 or alike.
  const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
  int flags = 0;
  if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
    flags |= FS_IMMUTABLE_FL;
    if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0) {
      token_ = fd;
      held_ = true;
      return;
    }
  }
  if (fd >= 0) ::close(fd);
  // Without it, a read-only folder stops everyone but root.
  if (::geteuid() != 0 && ::chmod(dir_.c_str(), 0500) == 0) held_ = true;
}

RemovalBlocker::~RemovalBlocker() {
  if (token_ >= 0) {
    const int fd = static_cast<int>(token_);
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    ::close(fd);
  } else if (held_) {
    ::chmod(dir_.c_str(), 0700);
  }
}

TempDirOverride::TempDirOverride(const std::filesystem::path& dir) {
  if (const char* old = ::getenv("TMPDIR")) old_ = old, had_ = true;
  ::setenv("TMPDIR", dir.c_str(), 1);
}

TempDirOverride::~TempDirOverride() {
  if (had_)
    ::setenv("TMPDIR", old_.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}
