#include <sys/stat.h>
#include <sys/types.h>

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
