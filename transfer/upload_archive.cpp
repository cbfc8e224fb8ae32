#include "transfer/upload_archive.h"

#include <cstdio>
#include <cstring>
#include <future>
#include <stdexcept>
#include <system_error>

#include "base/crypto.h"
#include "base/platform.h"
#include "base/release_files.h"
#include "base/user_error.h"

namespace {

constexpr std::size_t kBlock = 512;
const char kZeros[2 * kBlock] = {};

// A POSIX ustar header block, field by field.
struct UstarHeader {
  char name[100];
  char mode[8];
  char uid[8];
  char gid[8];
  char size[12];
  char mtime[12];
  char checksum[8];
  char typeflag;
  char linkname[100];
  char magic[6];
  char version[2];
  char uname[32];
  char gname[32];
  char devmajor[8];
  char devminor[8];
  char prefix[155];
  char padding[12];
};
static_assert(sizeof(UstarHeader) == kBlock, "a header is one block, no padding between fields");

template <std::size_t N>
void octal(char (&field)[N], unsigned long long value) {
  write_octal_field(field, N, value);
}

}  // namespace

void write_octal_field(char* field, std::size_t width, unsigned long long value) {
  char scratch[24];
  std::snprintf(scratch, sizeof scratch, "%0*llo", static_cast<int>(width - 1), value);
  std::memcpy(field, scratch, width - 1);
}

UploadArchive::UploadArchive(const std::filesystem::path& path) {
  out_.open(path, std::ios::out | std::ios::binary | std::ios::trunc);
  out_.exceptions(std::ios::failbit | std::ios::badbit);
}

void UploadArchive::write_header(const std::string& name, std::uint64_t size) {
  if (name.size() >= 100) throw UserError("归档路径过长。");
  // No owner names and no time stamp: the same selection gives the same bytes.
  UstarHeader header = {};
  std::memcpy(header.name, name.data(), name.size());
  octal(header.mode, 0600);
  octal(header.uid, 0);
  octal(header.gid, 0);
  octal(header.size, size);
  octal(header.mtime, 0);
  header.typeflag = '0';
  std::memcpy(header.magic, "ustar", 5);  // and its NUL
  std::memcpy(header.version, "00", 2);

  // The checksum counts its own field as blanks, then holds six digits, NUL, blank.
  std::memset(header.checksum, ' ', sizeof header.checksum);
  unsigned long long sum = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&header);
  for (std::size_t i = 0; i < sizeof header; ++i) sum += bytes[i];
  write_octal_field(header.checksum, 7, sum);
  header.checksum[6] = '\0';
  header.checksum[7] = ' ';

  out_.write(reinterpret_cast<const char*>(&header), sizeof header);
}

void UploadArchive::write_padding(std::uint64_t size) {
  out_.write(kZeros, static_cast<std::streamsize>((kBlock - size % kBlock) % kBlock));
}

void UploadArchive::add_entry(const std::string& name, const char* data, std::size_t size) {
  write_header(name, size);
  if (size > 0) out_.write(data, static_cast<std::streamsize>(size));
  write_padding(size);
}

void UploadArchive::finish() {
  out_.write(kZeros, sizeof kZeros);
  out_.close();
}

namespace {

// Each judged file is read again whole into one buffer that the models
// share. Its entry is written while the bytes are hashed; a file that no
// longer holds its judged size and SHA-256 stops the archive, which is only
// ever sent whole.
class JudgedFileReader {
 public:
  void add(UploadArchive& archive, const std::string& name, const JudgedFile& judged) {
    if (!read_regular_file(judged.file, static_cast<std::size_t>(judged.size) + 1, buffer_) ||
        buffer_.size() != judged.size)
      throw std::runtime_error(changed_file_text(judged.file));
    // A future of std::async waits for its hash on every way out.
    std::future<std::string> digest = std::async(std::launch::async | std::launch::deferred,
                                                 [this] { return sha256_hex(buffer_); });
    archive.add_entry(name, buffer_.data(), buffer_.size());
    if (digest.get() != judged.sha256) throw std::runtime_error(changed_file_text(judged.file));
  }

 private:
  std::string buffer_;
};

// One layout for both kinds of selection: the same names give the same bytes.
template <typename Selection, typename AddModel>
void write_archive(const std::filesystem::path& path, const std::string& staging_script,
                   const Selection& selection, const AddModel& add_model) {
  const std::string text = selection_text(selection);
  UploadArchive archive(path);
  archive.add_entry("selection.txt", text.data(), text.size());
  archive.add_entry(std::string(kStagingScriptName), staging_script.data(), staging_script.size());
  for (const auto& model : selection) add_model(archive, "models/" + model.first, model.second);
  archive.finish();
}

}  // namespace

void write_upload_archive(const std::filesystem::path& path, const std::string& staging_script,
                          const ModelSelection& selection) {
  write_archive(path, staging_script, selection,
                [](UploadArchive& archive, const std::string& name, const std::string& bytes) {
                  archive.add_entry(name, bytes.data(), bytes.size());
                });
}

void write_upload_archive(const std::filesystem::path& path, const std::string& staging_script,
                          const JudgedFiles& selection) {
  JudgedFileReader reader;
  write_archive(path, staging_script, selection,
                [&reader](UploadArchive& archive, const std::string& name,
                          const JudgedFile& judged) { reader.add(archive, name, judged); });
}

std::string changed_file_text(const std::filesystem::path& file) {
  std::string shown;
  try {
    shown = utf8_from_native(file.native());
  } catch (const std::system_error&) {
    return kJudgedFileChanged;
  }
  return std::string(kJudgedFileChanged) + "文件：" + shown;
}
