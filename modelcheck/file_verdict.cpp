/*
 * Builds what is said of a file from its name and path rather than its bytes. The suffix test and
 * the two verdict builders stand alone, while tell_file_size runs on a finished verdict and
 * replaces only its detail. The file system is queried through error codes, so a failed query
 * yields a vaguer answer, not an exception.
 */
#include "modelcheck/file_verdict.h"

#include <system_error>

#include "modelcheck/model_identity.h"

const char kNotOnnxReason[] = "不是 .onnx 文件。";
const char kUnreadableReason[] = "无法读取文件。";

namespace {

namespace fs = std::filesystem;

std::string why_unreadable(const fs::path& file) {
  std::error_code error;
  const fs::file_status status = fs::status(file, error);
  switch (status.type()) {
    case fs::file_type::not_found:
      return "没有这个文件";
    case fs::file_type::directory:
      return "这是一个文件夹";
    case fs::file_type::regular:
      return "没有读取它的权限，或它被其他程序锁定";
    case fs::file_type::none:
    case fs::file_type::unknown:
      return "无法查看这个路径";
    default:
      return "不是普通文件（例如设备或命名管道）";
  }
}

}  // namespace

bool has_onnx_suffix(const NativeText& name) {
  const std::size_t length = sizeof kOnnxSuffix - 1;
  if (name.size() < length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    auto unit = name[name.size() - length + i];
    // Folds ASCII letters only, so "A.ONNX" passes in any locale; a name that is just ".onnx"
    // passes too.
    if (unit >= 'A' && unit <= 'Z') unit = static_cast<decltype(unit)>(unit - 'A' + 'a');
    if (unit != static_cast<decltype(unit)>(kOnnxSuffix[i])) return false;
  }
  return true;
}

ModelVerdict not_onnx_verdict() {
  return {kNotOnnxReason, "", kNotOnnxReason,
          "只给出 .onnx 模型文件；训练检查点（.pt、.pth）要先导出为 ONNX。"};
}

ModelVerdict unreadable_verdict(const fs::path& file) {
  return {kUnreadableReason, why_unreadable(file), kUnreadableReason,
          "确认路径指向一个可以打开的普通文件，没有被其他程序锁定。"};
}

void tell_file_size(ModelVerdict& verdict, const fs::path& file) {
  if (verdict.reason != wrong_size_message()) return;
  std::error_code error;
  const std::uintmax_t bytes = fs::file_size(file, error);
  // When the size query fails, the detail counted from the bytes read stays.
  if (error) return;
  verdict.detail = size_detail(bytes);
}
