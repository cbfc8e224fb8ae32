#include "startup/release_layout.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "base/crypto.h"
#include "base/platform.h"
#include "base/release_files.h"
#include "base/user_error.h"
#include "startup/staging_script_digest.h"

namespace fs = std::filesystem;

namespace {
const char kMissingFile[] = "缺少导入工具文件，请完整解压 ZIP。";
const char kNotVerified[] = "离线页面或接收器未通过文件核验，请重新解压完整发行包。";

// Raises kMissingFile when the file cannot be opened or is a folder.
std::string read_whole_file(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) throw UserError(kMissingFile);
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) throw UserError(kMissingFile);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

fs::path program_directory(const fs::path& program_file) {
  fs::path dir = program_file.parent_path();
  NativeText text = dir.native();
  const std::size_t root = dir.root_name().native().size() + dir.root_directory().native().size();
  auto is_separator = [](auto c) { return c == '/' || c == fs::path::preferred_separator; };
  while (text.size() > root && is_separator(text.back())) text.pop_back();
  return fs::path(text);
}

const char* staging_script_digest() { return kStagingScriptDigest; }

ReleaseLayout check_release_layout() {
  ReleaseLayout layout;
  layout.site_dir = program_directory(program_file_path()) / "site";
  layout.staging_script =
      read_whole_file(layout.site_dir / kStagingScriptFolder / kStagingScriptName);
  if (sha256_hex(layout.staging_script) != staging_script_digest()) throw UserError(kNotVerified);
  // Follows links; a folder of the page's name passes too. Errors other than
  // "not found" surface as the library's filesystem_error for "exists".
  if (!fs::exists(layout.site_dir / kImportPageName)) throw UserError(kNotVerified);
  return layout;
}
