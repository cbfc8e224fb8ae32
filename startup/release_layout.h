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

// The staging script's SHA-256 (lowercase hex) this program was built with.
const char* staging_script_digest();

// The folder that holds a program file: the last component and the separators
// before it removed, the root kept.
std::filesystem::path program_directory(const std::filesystem::path& program_file);
