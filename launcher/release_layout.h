// Finds the release's `site` folder beside the program and proves that the
// staging script is the one this program was built with.
#pragma once

#include <filesystem>
#include <string>

struct ReleaseLayout {
  std::filesystem::path site_dir;
  std::string staging_script;  // verified bytes, sent with every import
};

// Checks the release beside the running program.
ReleaseLayout check_release_layout();

// The same check for a program file at the given path.
ReleaseLayout check_release_layout_at(const std::filesystem::path& program_file);

// The folder that holds a program file: the last component and the separators
// before it removed, the root kept.
std::filesystem::path program_directory(const std::filesystem::path& program_file);

// Whole content of a file as raw bytes. Raises "缺少导入工具文件，请完整解压 ZIP。"
// when it cannot be opened or is a folder.
std::string read_whole_file(const std::filesystem::path& path);
