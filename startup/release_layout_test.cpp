/*
 * Checks program_directory against a table of paths, the drive and share forms on Windows only.
 */
#include "startup/release_layout.h"

#include <gtest/gtest.h>

TEST(ProgramDirectory, DropsFileNameAndTrailingSeparatorsButKeepsRoot) {
  struct Case {
    const char* file;
    const char* dir;
  };
  const Case cases[] = {
      {"/opt/lk/LumenkiteImport", "/opt/lk"},
      {"/opt/lk//LumenkiteImport", "/opt/lk"},
      {"/LumenkiteImport", "/"},
      {"rel/dir/prog", "rel/dir"},
#ifdef _WIN32
      {"C:\\Tools\\lk\\LumenkiteImport.exe", "C:\\Tools\\lk"},
      {"C:\\Tools\\lk\\\\LumenkiteImport.exe", "C:\\Tools\\lk"},
      {"C:\\LumenkiteImport.exe", "C:\\"},
      {"\\\\server\\share\\LumenkiteImport.exe", "\\\\server\\share"},
#endif
  };
  // Path equality counts a trailing separator as one more, empty component, so "/opt/lk/" would
  // fail where "/opt/lk" is expected.
  for (const auto& c : cases)
    EXPECT_EQ(program_directory(c.file), std::filesystem::path(c.dir)) << c.file;
}
