// A private folder for the files of one import, removed when the import ends.
#pragma once

#include <filesystem>
#include <string>

class ImportWorkspace {
 public:
  // Creates "lumenkite-import-" + 48 random hex digits in the user's temporary
  // directory. Raises "无法创建本机会话。", "不能创建本次导入的临时目录。" or the
  // file-system errors for "temp_directory_path" and "create_directory".
  ImportWorkspace();
  // The same with a chosen folder name instead of a random one (for tests).
  explicit ImportWorkspace(const std::string& name);
  // Removes the folder with everything in it; never raises.
  ~ImportWorkspace();
  ImportWorkspace(const ImportWorkspace&) = delete;
  ImportWorkspace& operator=(const ImportWorkspace&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

// Platform layer (workspace_posix.cpp, workspace_win32.cpp).

// The user's temporary directory; it exists and is a directory. Otherwise
// raises the file-system error for "temp_directory_path".
std::filesystem::path user_temp_directory();

// Creates this one folder, never its parent. Raises "不能创建本次导入的临时目录。"
// when something of that name exists, else the file-system error for
// "create_directory" with the path and the system's reason.
void create_workspace_folder(const std::filesystem::path& dir);
