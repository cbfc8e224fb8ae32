// Helpers of the transfer tests.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

// A fresh folder under the temporary directory, removed with its contents at the end.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_bytes(const std::filesystem::path& path);

// The message of the std::runtime_error `f` raises, or "" when it returns.
std::string error_of(const std::function<void()>& f);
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

// Points the variable the platform's temporary directory comes from (TMPDIR on
// POSIX, TMP on Windows) at `dir` for one scope.
class TempDirOverride {
 public:
  explicit TempDirOverride(const std::filesystem::path& dir);
  ~TempDirOverride();
  TempDirOverride(const TempDirOverride&) = delete;
  TempDirOverride& operator=(const TempDirOverride&) = delete;

 private:
  std::filesystem::path::string_type old_;
  bool had_ = false;
};
