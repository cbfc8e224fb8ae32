#include "importflow/file_upload.h"

#include <system_error>

#include "base/limits.h"
#include "base/platform.h"

namespace {

bool ends_with_onnx(const NativeText& name) {
  static const char suffix[] = ".onnx";
  const std::size_t length = sizeof suffix - 1;
  if (name.size() < length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    auto unit = name[name.size() - length + i];
    if (unit >= 'A' && unit <= 'Z') unit = static_cast<decltype(unit)>(unit - 'A' + 'a');
    if (unit != static_cast<decltype(unit)>(suffix[i])) return false;
  }
  return true;
}

}  // namespace

std::string own_name(const std::filesystem::path& file) {
  try {
    return utf8_from_native(file.filename().native());
  } catch (const std::system_error&) {
    return {};
  }
}

Upload read_upload(const std::filesystem::path& file) {
  Upload upload;
  if (!ends_with_onnx(file.filename().native())) {
    upload.refused = Rule::not_onnx;
  } else if (!read_regular_file(file, kMaxModelBytes + 1, upload.content)) {
    upload.content.clear();
    upload.refused = Rule::unreadable;
  } else {
    upload.name = own_name(file);
  }
  return upload;
}
