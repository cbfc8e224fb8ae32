/*
 * Blocks the removal of a file and overrides environment variables for a scope, with Linux and
 * POSIX calls. The constructors change state outside the object (a file flag, a folder's mode, the
 * process environment) and the destructors undo it, so a blocker has to end before the folder
 * around it is removed.
 */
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
  // The present flags are read first, so that writing them back adds one bit and keeps the rest.
  if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
    flags |= FS_IMMUTABLE_FL;
    if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0) {
      // The descriptor stays open for the destructor, which clears the flag through it; a token_
      // of -1 sends the destructor to the folder's mode instead.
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

EnvOverride::EnvOverride(const char* name, const Text& value) : name_(name) {
  // The old value is copied before set() runs, because setenv may invalidate the pointer getenv
  // returned.
  if (const char* old = ::getenv(name)) old_ = old, had_ = true;
  set(value);
}

EnvOverride::~EnvOverride() {
  if (had_)
    ::setenv(name_.c_str(), old_.c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

void EnvOverride::set(const Text& value) { ::setenv(name_.c_str(), value.c_str(), 1); }

TempDirOverride::TempDirOverride(const std::filesystem::path& dir)
    : EnvOverride("TMPDIR", dir.native()) {}
