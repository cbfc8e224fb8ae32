#include "importflow/file_upload.h"

#include <system_error>

#include "base/limits.h"
#include "base/platform.h"
#include "modelcheck/file_verdict.h"

std::string own_name(const std::filesystem::path& file) {
  try {
    return utf8_from_native(file.filename().native());
  } catch (const std::system_error&) {
    return {};
  }
}

Upload read_upload(const std::filesystem::path& file) {
  Upload upload;
  if (!has_onnx_suffix(file.filename().native())) {
    upload.refused = Rule::not_onnx;
  } else if (!read_regular_file(file, kMaxModelBytes + 1, upload.content)) {
    upload.content.clear();
    upload.refused = Rule::unreadable;
  } else {
    upload.name = own_name(file);
  }
  return upload;
}
