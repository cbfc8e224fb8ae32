// Archive write speed for the largest selection: every model at its largest,
// from memory (the page's road) and from the judged files (push's road: each
// read and hashed again).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "base/crypto.h"
#include "base/limits.h"
#include "testing/test_support.h"
#include "transfer/upload_archive.h"

// Builds the models in memory, times write_upload_archive on them, then saves the same bytes as
// files and times the overload that takes those. Both roads write to the same path, so each run
// replaces the archive of the run before. The memory runs must come first, because the archive
// size used for both speeds is read from the file they leave.
int main() {
  constexpr std::size_t kModels = kMaxModels;
  constexpr std::size_t kModelSize = kMaxModelBytes;
  ModelSelection selection;
  for (std::size_t i = 0; i < kModels; ++i) {
    std::string bytes(kModelSize, '\0');
    // Each model starts from its own nonzero state, so contents differ between models yet repeat
    // from one program run to the next. A zero state would stay zero through every shift and xor.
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
    // Starts far above any real timing, so the first run replaces it.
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
  // The models as files, as push leaves them, read again and checked.
  JudgedFiles files;
  for (const auto& model : selection) {
    const std::filesystem::path file = tmp.path() / model.first;
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the timed runs read it.
    std::ofstream(file, std::ios::binary) << model.second;
    // The size and digest are taken from the bytes in memory, outside the timing; the hashing
    // inside the archive write is what gets measured.
    files.emplace(model.first, JudgedFile{file, model.second.size(), sha256_hex(model.second)});
  }
  const double from_files = best_of("files", [&] { write_upload_archive(path, script, files); });
  std::printf(
      "archive %.1f MiB; from memory best %.3f s, %.0f MiB/s; from the judged files, each "
      "read and hashed again, best %.3f s, %.0f MiB/s\n",
      mib, memory, mib / memory, from_files, mib / from_files);
  return 0;
}
