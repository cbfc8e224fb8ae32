#include "transfer/workspace.h"

#include <system_error>

#include "base/crypto.h"

ImportWorkspace::ImportWorkspace() : ImportWorkspace("lumenkite-import-" + random_hex(24)) {}

ImportWorkspace::ImportWorkspace(const std::string& name) {
  std::filesystem::path dir = user_temp_directory() / name;
  create_workspace_folder(dir);
  dir_ = std::move(dir);
}

ImportWorkspace::~ImportWorkspace() {
  // A folder that cannot be removed stays behind; the import keeps its own result.
  try {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  } catch (...) {
  }
}
