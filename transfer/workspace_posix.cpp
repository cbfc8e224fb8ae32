#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "base/user_error.h"
#include "transfer/workspace.h"

std::filesystem::path user_temp_directory() {
  // TMPDIR or /tmp; the library raises for "temp_directory_path" itself.
  return std::filesystem::temp_directory_path();
}

void create_workspace_folder(const std::filesystem::path& dir) {
  // The temporary directory is shared between users: only the owner may enter.
  if (::mkdir(dir.c_str(), 0700) == 0) return;
  const int error = errno;
  if (error == EEXIST) throw UserError("不能创建本次导入的临时目录。");
  throw std::filesystem::filesystem_error("create_directory", dir,
                                          std::error_code(error, std::generic_category()));
}

bool is_own_folder(const std::filesystem::path& dir) {
  struct stat info {};
  return ::lstat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

bool WorkspaceLock::take(const std::filesystem::path& dir) {
  release();
  // Close-on-exec, so the client never holds it: a folder outlived by its
  // client is the killed program's all the same.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  int result;
  do result = ::flock(fd, LOCK_EX | LOCK_NB);
  while (result != 0 && errno == EINTR);
  if (result != 0) {
    ::close(fd);
    return false;
  }
  handle_ = fd;
  return true;
}

bool workspace_in_use(const std::filesystem::path& dir) {
  WorkspaceLock probe;
  return !probe.take(dir);
}

void WorkspaceLock::release() {
  if (handle_ == kNone) return;
  ::close(static_cast<int>(handle_));
  handle_ = kNone;
}

RemovedOnClose::RemovedOnClose(const std::filesystem::path&) {}

RemovedOnClose::~RemovedOnClose() = default;
