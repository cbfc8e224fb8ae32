// Archive write speed for the largest selection: every model at its largest.
#include <chrono>
#include <cstdio>

#include "base/limits.h"
#include "testing/test_support.h"
#include "transfer/upload_archive.h"

int main() {
  constexpr std::size_t kModels = kMaxModels;
  constexpr std::size_t kModelSize = kMaxModelBytes;
  ModelSelection selection;
  for (std::size_t i = 0; i < kModels; ++i) {
    std::string bytes(kModelSize, '\0');
    unsigned state = 2463534242u + static_cast<unsigned>(i);
    for (char& c : bytes) {
      state ^= state << 13, state ^= state >> 17, state ^= state << 5;
      c = static_cast<char>(state);
    }
    char name[32];
    std::snprintf(name, sizeof name, "model-%02zu.onnx", i);
    selection.emplace(name, std::move(bytes));
  }
  const std::string script(4000, '#');
  const ScopedTempDir tmp;
  const std::filesystem::path path = tmp.path() / "upload.tar";
  double best = 1e9;
  for (int run = 0; run < 5; ++run) {
    const auto start = std::chrono::steady_clock::now();
    write_upload_archive(path, script, selection);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (took.count() < best) best = took.count();
    std::printf("run %d: %.3f s\n", run, took.count());
  }
  const double mib = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
  std::printf("archive %.1f MiB, best %.3f s, %.0f MiB/s\n", mib, best, mib / best);
  return 0;
}
