#include "push/push.h"

#include <exception>
#include <iostream>
#include <stdexcept>

#include "base/crypto.h"
#include "base/limits.h"
#include "base/user_error.h"
#include "modelcheck/model_identity.h"
#include "push/progress.h"
#include "startup/release_layout.h"
#include "startup/target.h"
#include "transfer/pipeline.h"

namespace fs = std::filesystem;

namespace {

const char kUsage[] = "用法：lumenkite-push --target user@host [--check-only] 模型文件...";
// The page's and the import endpoint's own texts.
const char kNotOnnx[] = "不是 .onnx 文件。";
const char kUnreadable[] = "无法读取文件。";
const char kDuplicate[] = "与已选择的文件重复。";
const char kNoReceiptOutput[] = "无法在标准输出写出接收回执。";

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

// The whole file, or as much as proves it is over the size limit; the size
// refusal itself is check_model_upload's. Only a regular file is read.
std::string read_model_file(const fs::path& path) {
  std::string content;
  if (!read_regular_file(path, kMaxModelBytes + 1, content)) throw UserError(kUnreadable);
  return content;
}

// The path for a message; empty when the platform's text cannot be shown.
std::string shown(const fs::path& path) {
  try {
    return utf8_from_native(path.native());
  } catch (const std::exception&) {
    return {};
  }
}

void say(const std::string& line) { std::cerr << line << '\n' << std::flush; }

int refuse(const std::exception& error, int code) {
  say(error.what());
  return code;
}

}  // namespace

PushOptions parse_push_arguments(const std::vector<NativeText>& args) {
  static const NativeText target_flag = native_from_ascii("--target");
  static const NativeText check_only_flag = native_from_ascii("--check-only");
  static const NativeText end_of_options = native_from_ascii("--");
  PushOptions options;
  bool has_target = false;
  bool files_only = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const NativeText& arg = args[i];
    if (files_only || arg.empty() || arg[0] != '-') {
      options.files.emplace_back(arg);
    } else if (arg == end_of_options) {
      files_only = true;
    } else if (arg == check_only_flag) {
      options.check_only = true;
    } else if (arg == target_flag && i + 1 < args.size() && !has_target) {
      // A second target would leave a script's meaning open.
      options.target_text = args[++i];
      has_target = true;
    } else {
      throw UserError(kUsage);
    }
  }
  // No prompt: a script has no one to answer it.
  if (!has_target) throw UserError(kUsage);
  return options;
}

namespace {

std::string import_name_of(const fs::path& file, const std::string& digest) {
  const NativeText own = file.filename().native();
  for (const auto& [name, released_digest] : model_catalog()) {
    if (digest == released_digest && own == native_from_ascii(name)) return name;
  }
  return candidate_file_name(digest);
}

}  // namespace

std::string import_name(const fs::path& file, const std::string& content) {
  return import_name_of(file, sha256_hex(content));
}

ModelSelection select_files(const std::vector<fs::path>& files) {
  if (files.empty() || files.size() > kMaxModels) throw UserError(wrong_count_message());
  ModelSelection selection;
  for (const fs::path& file : files) {
    try {
      if (!ends_with_onnx(file.filename().native())) throw UserError(kNotOnnx);
      std::string content = read_model_file(file);
      // Hashed once: the digest names the file and is the one the check uses.
      const std::string digest = sha256_hex(content);
      std::string name = import_name_of(file, digest);
      if (selection.count(name) != 0) throw UserError(kDuplicate);
      check_model_upload(name, content, [&digest] { return digest; });
      selection.emplace(std::move(name), std::move(content));
    } catch (const std::exception& error) {
      const std::string path = shown(file);
      throw UserError(path.empty() ? std::string(error.what()) : path + "：" + error.what());
    }
  }
  return selection;
}

int run_push(const std::vector<NativeText>& args) {
  set_console_utf8();
  // The catalog is built before any thread exists and only read afterwards.
  model_catalog();

  PushOptions options;
  ImportTarget target;
  try {
    options = parse_push_arguments(args);
    target = check_target(options.target_text);
  } catch (const std::exception& error) {
    return refuse(error, kPushRefused);
  }

  ReleaseLayout layout;
  try {
    layout = check_release_layout();
  } catch (const std::exception& error) {
    return refuse(error, kPushBrokenRelease);
  }

  ModelSelection selection;
  try {
    say("正在检查 " + std::to_string(options.files.size()) + " 个模型文件。");
    selection = select_files(options.files);
  } catch (const std::exception& error) {
    return refuse(error, kPushRefused);
  }
  const std::string count = std::to_string(selection.size());
  if (options.check_only) {
    say(count + " 个模型全部通过检查，未发送任何内容（--check-only）。");
    return kPushDone;
  }

  StagingReceipt receipt;
  ProgressLine progress(std::cerr, standard_error_is_terminal());
  try {
    say(sending_line(selection.size(), target.narrow));
    const TransferWatch watch{
        [&progress](std::uint64_t sent, std::uint64_t total) { progress.update(sent, total); },
        [&progress] {
          progress.close();
          say("正在核对机器人的接收回执。");
        }};
    receipt = transfer_selection(target.typed, selection, layout.staging_script, {}, watch);
  } catch (const TransferError& error) {
    progress.close();
    return refuse(
        error, error.failure() == TransferFailure::login ? kPushLoginFailed : kPushTransferFailed);
  } catch (const std::exception& error) {
    progress.close();
    return refuse(error, kPushTransferFailed);
  }

  std::cout << receipt.serialize() << '\n' << std::flush;
  if (!std::cout) {
    say(kNoReceiptOutput);
    return kPushTransferFailed;
  }
  say("已暂存并核对：模型集 " + receipt.get("set_id").to_str() + "。");
  return kPushDone;
}
