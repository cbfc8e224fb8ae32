// Writes "upload.tar": a byte-exact POSIX ustar archive of one import.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

#include "transfer/model_selection.h"

class UploadArchive {
 public:
  // Creates or truncates the file; the stream raises on any failure from here on.
  explicit UploadArchive(const std::filesystem::path& path);
  // One entry: header, data, padding. Raises "归档路径过长。" for names of 100 bytes or more.
  void add_entry(const std::string& name, const char* data, std::size_t size);
  // The two closing zero blocks, then close; a failed close raises.
  void finish();

 private:
  std::ofstream out_;
};

// Fills a numeric header field of `width` bytes with width - 1 zero-padded
// octal digits; the last byte is left as it is.
void write_octal_field(char* field, std::size_t width, unsigned long long value);

// The whole "upload.tar" of one import: "selection.txt", the staging script,
// then "models/" + name for each model in map order; closed when it returns.
void write_upload_archive(const std::filesystem::path& path, const std::string& staging_script,
                          const ModelSelection& selection);
