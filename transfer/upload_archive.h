// Writes "upload.tar": a byte-exact POSIX ustar archive of one import.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "transfer/model_selection.h"

// Raised when a kept model's file no longer holds what was written there.
inline constexpr char kKeptCopyChanged[] = "本机临时目录中的模型副本已被改动，没有发送任何内容。";
// Raised when a model's copy cannot be written whole.
inline constexpr char kKeepFailed[] =
    "无法把模型副本写入本机的临时目录，没有发送任何内容。请检查那里的磁盘空间。";

class UploadArchive {
 public:
  // Creates or truncates the file; the stream raises on any failure from here on.
  explicit UploadArchive(const std::filesystem::path& path);
  // One entry: header, data, padding. Raises "归档路径过长。" for names of 100 bytes or more.
  void add_entry(const std::string& name, const char* data, std::size_t size);
  // The same with the data read from a file through a bounded buffer; raises
  // kKeptCopyChanged when the file does not hold exactly `size` bytes.
  void add_entry(const std::string& name, const std::filesystem::path& file, std::uint64_t size);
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

// The same archive, byte for byte, of a selection kept in files: each model's
// data is copied from its file, which is removed once it is in the archive,
// so the folder holds little more than one copy of the models.
void write_upload_archive(const std::filesystem::path& path, const std::string& staging_script,
                          const KeptSelection& selection);

// Writes `bytes` as `file` (in an import's private workspace) for a
// KeptSelection; raises kKeepFailed when the file cannot be written whole.
KeptModel keep_model(const std::filesystem::path& file, const std::string& bytes);
