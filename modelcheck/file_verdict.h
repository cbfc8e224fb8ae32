// What the command-line tools say of a file beside its bytes: a name that is
// no .onnx, a file that cannot be read, and a size refusal's real size. The
// import page's check has no file system and does without these.
#pragma once

#include <filesystem>

#include "base/platform.h"
#include "modelcheck/model_verdict.h"

// The reasons, word for word as the page and an import give them.
extern const char kNotOnnxReason[];     // "不是 .onnx 文件。"
extern const char kUnreadableReason[];  // "无法读取文件。"

// The suffix every model file's name ends in, in any ASCII case; the build
// reads this line for the import page.
inline constexpr char kOnnxSuffix[] = ".onnx";

// True when the name ends in kOnnxSuffix, in any case.
bool has_onnx_suffix(const NativeText& name);

// The reason is its own headline; the fix says what to give instead.
ModelVerdict not_onnx_verdict();
// The detail says why, as the file system tells it now: missing, a folder,
// no regular file, or not to be opened.
ModelVerdict unreadable_verdict(const std::filesystem::path& file);

// A size refusal's detail becomes the file's real size beside the limit: the
// check reads no more than one byte past it. Other verdicts stay as they are.
void tell_file_size(ModelVerdict& verdict, const std::filesystem::path& file);
