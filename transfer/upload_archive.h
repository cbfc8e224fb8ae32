// Writes "upload.tar": a byte-exact POSIX ustar archive of one import.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "transfer/model_selection.h"

// Raised, with the file's path, when a judged model's file no longer holds
// the bytes that were judged.
inline constexpr char kJudgedFileChanged[] =
    "模型文件在检查之后被改动、替换或移走，没有发送任何内容。请在文件不再变化后重试。";

class UploadArchive {
 public:
  // Creates or truncates the file; the stream raises on any failure from here on.
  explicit UploadArchive(const std::filesystem::path& path);
  // One entry: header, data, padding. Raises "归档路径过长。" for names of 100 bytes or more.
  void add_entry(const std::string& name, const char* data, std::size_t size);
  // The two closing zero blocks, then close; a failed close raises.
  void finish();

 private:
  void write_header(const std::string& name, std::uint64_t size);
  void write_padding(std::uint64_t size);

  std::ofstream out_;
};

// Fills a numeric header field of `width` bytes with width - 1 zero-padded
// octal digits; the last byte is left as it is.
void write_octal_field(char* field, std::size_t width, unsigned long long value);

// The whole "upload.tar" of one import: "selection.txt", the staging script,
// then "models/" + name for each model in map order; closed when it returns.
void write_upload_archive(const std::filesystem::path& path, const std::string& staging_script,
                          const ModelSelection& selection);

// The same archive, byte for byte, of a selection left in its files: each
// file is read once more, one at a time, and must still hold its judged size
// and SHA-256; otherwise nothing is written past it and this raises
// changed_file_text of it.
void write_upload_archive(const std::filesystem::path& path, const std::string& staging_script,
                          const JudgedFiles& selection);

// kJudgedFileChanged, then "文件：" and the file's path when it can be shown.
std::string changed_file_text(const std::filesystem::path& file);
