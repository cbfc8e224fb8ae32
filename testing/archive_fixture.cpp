// Writes an upload archive from files on disk, for checks with other tar readers:
//   lk_archive_fixture OUT.tar SCRIPT MODEL...  (each model named after its file)
#include <cstdio>
#include <exception>

#include "testing/test_support.h"
#include "transfer/upload_archive.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s OUT.tar SCRIPT MODEL...\n", argv[0]);
    return 2;
  }
  try {
    ModelSelection selection;
    for (int i = 3; i < argc; ++i)
      selection[std::filesystem::path(argv[i]).filename().string()] = read_bytes(argv[i]);
    write_upload_archive(argv[1], read_bytes(argv[2]), selection);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
