// lumenkite-model-check FILE...: judges model files as the import page would
// upload them. Prints "<base name>\t<ok or the refusal>" per file; exits 0
// when every file is accepted and 1 otherwise.
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "modelcheck/model_identity.h"

namespace {

// The upload carries only the file's own name, never a folder.
std::string base_name(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool read_file(const std::string& path, std::string& content) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) return false;
  char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) content.append(buffer, got);
  // A folder opens but fails on the first read.
  return std::ferror(file.get()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: lumenkite-model-check FILE...\n";
    return 1;
  }
  bool all_ok = true;
  for (int i = 1; i < argc; ++i) {
    const std::string path = argv[i];
    std::string content;
    if (!read_file(path, content)) {
      std::cerr << "lumenkite-model-check: cannot read " << path << "\n";
      all_ok = false;
      continue;
    }
    std::string verdict = "ok";
    try {
      check_model_upload(base_name(path), content);
    } catch (const std::exception& e) {
      verdict = e.what();
      all_ok = false;
    }
    std::cout << base_name(path) << '\t' << verdict << '\n';
  }
  std::cout.flush();
  return all_ok ? 0 : 1;
}
