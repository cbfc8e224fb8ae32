#include "importflow/file_upload.h"

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <utility>

#include "base/limits.h"
#include "base/platform.h"
#include "modelcheck/file_verdict.h"

namespace {

// Room for the whole file at once: read by growing, a model's bytes would
// take up to twice their size while the buffer moves. Only a hint; the read
// is bounded on its own.
void reserve_for(const std::filesystem::path& file, std::string& content) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (!error)
    content.reserve(static_cast<std::size_t>(std::min<std::uintmax_t>(size, kMaxModelBytes + 1)));
}

}  // namespace

std::string own_name(const std::filesystem::path& file) {
  try {
    return utf8_from_native(file.filename().native());
  } catch (const std::system_error&) {
    return {};
  }
}

Upload read_upload(const std::filesystem::path& file, std::string room) {
  Upload upload;
  upload.content = std::move(room);
  upload.content.clear();
  if (!has_onnx_suffix(file.filename().native())) {
    upload.refused = Rule::not_onnx;
    return upload;
  }
  reserve_for(file, upload.content);
  if (!read_regular_file(file, kMaxModelBytes + 1, upload.content)) {
    upload.content = std::string();
    upload.refused = Rule::unreadable;
  } else {
    upload.name = own_name(file);
  }
  return upload;
}
