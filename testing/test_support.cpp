/*
 * Gives tests a temporary folder that cleans up after itself, whole-file reads and writes in
 * binary mode, and a way to turn a runtime error into its message. File failures are raised as
 * std::runtime_error, the type error_of catches, so a test can compare their text directly. The
 * folder asks GoogleTest at its end whether it should stay.
 */
#include "testing/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "base/crypto.h"

namespace {

// A folder made for a whole suite ends in its tear-down, outside any test.
bool running_test_failed() {
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  if (unit.current_test_info()) return ::testing::Test::HasFailure();
  const ::testing::TestSuite* suite = unit.current_test_suite();
  return suite && suite->Failed();
}

}  // namespace

ScopedTempDir::ScopedTempDir(const std::string& prefix)
    : path_(std::filesystem::temp_directory_path() / (prefix + random_hex(8))) {
  std::filesystem::create_directory(path_);
}

ScopedTempDir::~ScopedTempDir() {
  if (running_test_failed()) {
    std::fprintf(stderr, "kept the temporary folder of the failed test: %s\n",
                 path_.string().c_str());
    return;
  }
  // The overload with an error code reports a failed removal without throwing; an exception
  // leaving a destructor would end the program.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing here brings out a write error that the stream's destructor would swallow. A failed
  // open ends here too, as the stream stays failed.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}
