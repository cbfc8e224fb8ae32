// Helpers of the unit tests, the robot tests and the benchmarks.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// A fresh folder under the temporary directory, removed with its contents at
// the end; kept, and its path printed, when the running test (or, outside a
// test, the running test suite) has failed, so what it left can be looked at.
class ScopedTempDir {
 public:
  explicit ScopedTempDir(const std::string& prefix = "lk-test-");
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The whole file as bytes; throws std::runtime_error naming the file when it
// cannot be opened, so a missing file never reads as an empty one.
std::string read_bytes(const std::filesystem::path& path);

// The message of the std::runtime_error `f` raises, or "" when it returns.
// Any other exception passes through and fails the test.
std::string error_of(const std::function<void()>& f);

// The Error `f` raises, for a test that checks more of it than its message;
// none when `f` returns. Any other exception passes through.
template <typename Error>
std::optional<Error> caught(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& error) {
    return error;
  }
  return std::nullopt;
}
void write_bytes(const std::filesystem::path& path, const std::string& bytes);

// Makes a file inside `dir` that cannot be deleted while this object lives
// (an open handle on Windows, the immutable flag or a read-only folder on
// Linux). held() is false where this machine allows neither.
class RemovalBlocker {
 public:
  explicit RemovalBlocker(const std::filesystem::path& dir);
  ~RemovalBlocker();
  RemovalBlocker(const RemovalBlocker&) = delete;
  RemovalBlocker& operator=(const RemovalBlocker&) = delete;
  bool held() const { return held_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path file_;
  long long token_ = -1;  // a descriptor or a handle, by platform
  bool held_ = false;
};

// Sets one environment variable for a scope, then gives back the value it had,
// or unsets it when it had none. Names are ASCII; values are the platform's
// own text (UTF-16 on Windows), as a path's native() is.
class EnvOverride {
 public:
  using Text = std::filesystem::path::string_type;
  EnvOverride(const char* name, const Text& value);
  ~EnvOverride();
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;
  // A new value for the rest of the scope; the old one still comes back at its end.
  void set(const Text& value);

 private:
  Text name_;
  Text old_;
  bool had_ = false;
};

// Points the variable the platform's temporary directory comes from (TMPDIR on
// POSIX, TMP on Windows) at `dir` for one scope.
class TempDirOverride : public EnvOverride {
 public:
  explicit TempDirOverride(const std::filesystem::path& dir);
};
