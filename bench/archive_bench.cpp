// Archive write speed for the largest selection: every model at its largest,
// from memory (the page's road) and from kept copies (push's road, the
// copies' own writing included).
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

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
  const auto best_of = [](const char* what, const std::function<void()>& run) {
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
      const auto start = std::chrono::steady_clock::now();
      run();
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      if (took.count() < best) best = took.count();
      std::printf("%s run %d: %.3f s\n", what, i, took.count());
    }
    return best;
  };
  const double memory = best_of("memory", [&] { write_upload_archive(path, script, selection); });
  const double mib = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
  const double kept = best_of("kept", [&] {
    KeptSelection copies;
    int n = 0;
    for (const auto& model : selection)
      copies.emplace(model.first,
                     keep_model(tmp.path() / ("model-" + std::to_string(n++)), model.second));
    write_upload_archive(path, script, copies);
  });
  std::printf(
      "archive %.1f MiB; from memory best %.3f s, %.0f MiB/s; kept copies then the "
      "archive best %.3f s, %.0f MiB/s\n",
      mib, memory, mib / memory, kept, mib / kept);
  return 0;
}
