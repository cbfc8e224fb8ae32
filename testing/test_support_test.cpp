/*
 * Checks the test helpers themselves: that overrides and temporary folders undo their effect at
 * the end of a scope, and that the file and error helpers keep bytes and messages exact. The tests
 * open inner blocks so that destructors run in the middle of a test, then look at the environment
 * or the disk afterwards. The variable is read through the platform's own call, not through the
 * class under test.
 */
#include "testing/test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include "base/wincompat.h"
#else
#include <stdlib.h>
#endif

namespace fs = std::filesystem;

namespace {

const char kName[] = "LK_TEST_SUPPORT_PROBE";

// The variable as the process's own environment holds it (ASCII values).
std::optional<std::string> variable(const char* name) {
#ifdef _WIN32
  // Values have to fit in 255 characters and the terminator; the probes used here are a few
  // letters long.
  char value[256];
  // An empty value and a missing variable both give length 0, and success need not reset the last
  // error, so a stale not-found code has to be cleared first.
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  return std::string(value, length);
#else
  const char* value = ::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
#endif
}

EnvOverride::Text text(const char* ascii) { return fs::path(ascii).native(); }

// Joining with "" adds a trailing separator, so "/tmp/x" and "/tmp/x/" both become "/tmp/x/" and
// compare equal.
fs::path normal(const fs::path& dir) { return (dir / "").lexically_normal(); }

}  // namespace

TEST(EnvOverride, UnsetsAVariableThatWasNotThere) {
  ASSERT_FALSE(variable(kName));
  {
    EnvOverride probe(kName, text("first"));
    EXPECT_EQ(variable(kName), "first");
    probe.set(text("second"));
    EXPECT_EQ(variable(kName), "second");
  }
  EXPECT_FALSE(variable(kName));
}

TEST(EnvOverride, GivesBackTheValueItFound) {
  const EnvOverride outer(kName, text("outer"));
  {
    EnvOverride inner(kName, text("inner"));
    inner.set(text("changed"));
    EXPECT_EQ(variable(kName), "changed");
  }
  EXPECT_EQ(variable(kName), "outer");
  {
    // An empty value must stay distinct from an unset variable: variable() has to return "" here,
    // not nullopt.
    const EnvOverride empty(kName, text(""));
    EXPECT_EQ(variable(kName), "");
  }
  EXPECT_EQ(variable(kName), "outer");
}

TEST(TempDirOverride, PointsTheTemporaryDirectoryAtTheFolderForOneScope) {
  const fs::path before = fs::temp_directory_path();
  const ScopedTempDir tmp;
  {
    const TempDirOverride override(tmp.path());
    EXPECT_EQ(normal(fs::temp_directory_path()), normal(tmp.path()));
    // Made while the override lives, so its folder lands inside tmp; tmp itself was made earlier,
    // under the original directory.
    const ScopedTempDir inner;
    EXPECT_EQ(normal(inner.path().parent_path()), normal(tmp.path()));
  }
  EXPECT_EQ(fs::temp_directory_path(), before);
}

TEST(ScopedTempDir, FreshFolderRemovedWithItsContents) {
  fs::path made;
  {
    const ScopedTempDir a("lk-probe-");
    const ScopedTempDir b("lk-probe-");
    EXPECT_NE(a.path(), b.path());
    EXPECT_EQ(a.path().filename().string().rfind("lk-probe-", 0), 0u);
    EXPECT_TRUE(fs::is_empty(a.path()));
    // Copied out, because the folder object and its path are gone when the existence check runs.
    made = a.path();
    fs::create_directory(made / "nested");
    write_bytes(made / "nested" / "file", "x");
  }
  EXPECT_FALSE(fs::exists(made));
}

TEST(ReadBytes, WholeFileOrAnErrorNamingIt) {
  const ScopedTempDir tmp;
  // The explicit length keeps what follows the NUL, which a plain literal would cut to "a". The CR
  // LF pair would show any newline translation on Windows.
  const std::string bytes("a\0b\r\n", 5);
  write_bytes(tmp.path() / "file", bytes);
  EXPECT_EQ(read_bytes(tmp.path() / "file"), bytes);
  write_bytes(tmp.path() / "empty", "");
  EXPECT_EQ(read_bytes(tmp.path() / "empty"), "");
  const fs::path missing = tmp.path() / "missing";
  EXPECT_EQ(error_of([&] { read_bytes(missing); }), "cannot read " + missing.string());
}

TEST(ErrorOf, MessageOfARuntimeErrorAndNothingElse) {
  EXPECT_EQ(error_of([] {}), "");
  EXPECT_EQ(error_of([] { throw std::runtime_error("refused"); }), "refused");
  EXPECT_THROW(error_of([] { throw std::logic_error("a bug"); }), std::logic_error);
}

TEST(Caught, TheErrorOfItsTypeOrNone) {
  EXPECT_FALSE(caught<std::out_of_range>([] {}));
  const auto error = caught<std::out_of_range>([] { throw std::out_of_range("far"); });
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->what(), "far");
  // std::out_of_range derives from std::logic_error, so a std::runtime_error does not match the
  // handler and passes through.
  EXPECT_THROW(caught<std::out_of_range>([] { throw std::runtime_error("other"); }),
               std::runtime_error);
}
