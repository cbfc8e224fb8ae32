// Judges each file under its own name, without folders: the name the page
// would upload it with when the user named it so.
#include "modelcheck/model_check_tool.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <system_error>

#include "modelcheck/model_identity.h"

namespace {

bool read_file(const std::filesystem::path& path, std::string& content) {
  // A folder may open on POSIX and fail only on the first read.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int run_model_check(const std::vector<NativeText>& args) {
  set_console_utf8();
  if (args.size() < 2) {
    std::cerr << "usage: lumenkite-model-check FILE...\n";
    return 1;
  }
  bool all_ok = true;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::filesystem::path path(args[i]);
    std::string name;
    std::string content;
    std::string shown;
    try {
      // filename() knows the platform's separators: '\\' and a drive on Windows.
      name = utf8_from_native(path.filename().native());
      shown = utf8_from_native(path.native());
    } catch (const std::exception&) {
      // UTF-16 that is not text (a lone surrogate) names no file an import could send.
      name.clear();
      shown = "argument " + std::to_string(i);
    }
    if (name.empty() || !read_file(path, content)) {
      std::cerr << "lumenkite-model-check: cannot read " << shown << "\n";
      all_ok = false;
      continue;
    }
    std::string verdict = "ok";
    try {
      check_model_upload(name, content);
    } catch (const std::exception& e) {
      verdict = e.what();
      all_ok = false;
    }
    std::cout << name << '\t' << verdict << '\n';
  }
  std::cout.flush();
  return all_ok ? 0 : 1;
}
