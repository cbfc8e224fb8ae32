// A private folder for the files of one import, removed when the import ends.
#pragma once

#include <filesystem>

class ImportWorkspace {
 public:
  // Creates "lumenkite-import-" + 48 random hex digits in the user's temporary
  // directory. Raises "无法创建本机会话。", "不能创建本次导入的临时目录。" or the
  // file-system errors for "temp_directory_path" and "create_directory".
  ImportWorkspace();
  // Removes the folder with everything in it; never raises.
  ~ImportWorkspace();
  ImportWorkspace(const ImportWorkspace&) = delete;
  ImportWorkspace& operator=(const ImportWorkspace&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};
