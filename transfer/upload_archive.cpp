#include "transfer/upload_archive.h"
#include "base/release_files.h"
#include "base/user_error.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

constexpr std::size_t kBlock = 512;
const char kZeros[2 * kBlock] = {};

}  // namespace

void write_octal_field(char* block, std::size_t offset, std::size_t width,
                       unsigned long long value) {
  char scratch[24];
  std::snprintf(scratch, sizeof scratch, "%0*llo", static_cast<int>(width - 1), value);
  std::memcpy(block + offset, scratch, width - 1);
}

UploadArchive::UploadArchive(const std::filesystem::path& path) {
  out_.open(path, std::ios::out | std::ios::binary | std::ios::trunc);
  out_.exceptions(std::ios::failbit | std::ios::badbit);
}

void UploadArchive::add_entry(const std::string& name, const char* data, std::size_t size) {
  if (name.size() >= 100) throw UserError("归档路径过长。");
  char block[kBlock] = {};
  std::memcpy(block, name.data(), name.size());
  write_octal_field(block, 100, 8, 0600);
  write_octal_field(block, 108, 8, 0);
  write_octal_field(block, 116, 8, 0);
  write_octal_field(block, 124, 12, size);
  write_octal_field(block, 136, 12, 0);
  std::memset(block + 148, ' ', 8);
  block[156] = '0';
  std::memcpy(block + 257, "ustar", 5);
  std::memcpy(block + 263, "00", 2);

  unsigned long long sum = 0;
  for (char byte : block) sum += static_cast<unsigned char>(byte);
  char digits[24];
  std::snprintf(digits, sizeof digits, "%0*llo", 6, sum);
  std::memcpy(block + 148, digits, 6);
  block[154] = '\0';
  block[155] = ' ';

  out_.write(block, kBlock);
  if (size > 0) out_.write(data, static_cast<std::streamsize>(size));
  out_.write(kZeros, static_cast<std::streamsize>((kBlock - size % kBlock) % kBlock));
}

void UploadArchive::finish() {
  out_.write(kZeros, sizeof kZeros);
  out_.close();
}

void write_upload_archive(const std::filesystem::path& path, const std::string& staging_script,
                          const ModelSelection& selection) {
  const std::string text = selection_text(selection);
  UploadArchive archive(path);
  archive.add_entry("selection.txt", text.data(), text.size());
  archive.add_entry(std::string(kStagingScriptName), staging_script.data(), staging_script.size());
  for (const auto& model : selection)
    archive.add_entry("models/" + model.first, model.second.data(), model.second.size());
  archive.finish();
}
