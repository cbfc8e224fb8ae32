// Judges each file as an import would: under the name an import gives it
// (a released model's own name, otherwise its candidate name), or under the
// name given with --name.
#include "modelcheck/model_check_tool.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>

#include "base/crypto.h"
#include "base/json_text.h"
#include "base/limits.h"
#include "modelcheck/file_verdict.h"
#include "modelcheck/model_identity.h"

namespace {

const char kUsage[] = "用法：lumenkite-model-check [--json] [--name 导入名] 文件...\n";
const char kHelp[] =
    "像导入一样检查模型文件：已发布模型按它的名字，其他文件按导入名\n"
    "candidate-<SHA-256>.onnx 做结构检查。\n"
    "\n"
    "  --json         输出一个 JSON 数组，每个文件一个对象\n"
    "  --name 导入名  按给定的导入名检查紧跟其后的一个文件\n"
    "  --             其后的参数都是文件\n"
    "  -h, --help     显示本说明\n"
    "\n"
    "每个文件一行：导入名、制表符、ok 或原因（文件名与导入名不同时再加制表符和路径）；\n"
    "被拒绝的文件下面是标题与细节、怎么改。全部接受时退出码 0，否则 1。\n";

struct FileToJudge {
  NativeText path;
  std::optional<NativeText> name;  // --name before it
  std::size_t argument;            // its place in the command line
};

struct Judged {
  std::string shown;  // the path as given
  std::string own;    // the file's own name, without folders
  std::string name;   // judged under; null in JSON when the file was not read
  bool read = false;
  ModelVerdict verdict;
};

// Empty when the arguments are no command line of the tool; no files for --help.
std::optional<std::vector<FileToJudge>> parse(const std::vector<NativeText>& args, bool& json,
                                              bool& help) {
  std::vector<FileToJudge> files;
  std::optional<NativeText> name;
  bool options = true;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const NativeText& arg = args[i];
    if (options && arg == native_from_ascii("--")) {
      options = false;
    } else if (options && (arg == native_from_ascii("--help") || arg == native_from_ascii("-h"))) {
      help = true;
      return std::vector<FileToJudge>();
    } else if (options && arg == native_from_ascii("--json")) {
      json = true;
    } else if (options && arg == native_from_ascii("--name")) {
      if (name || ++i == args.size()) return std::nullopt;
      name = args[i];
    } else if (options && arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
      return std::nullopt;
    } else {
      files.push_back({arg, name, i});
      name.reset();
    }
  }
  if (files.empty() || name) return std::nullopt;
  return files;
}

Judged judge(const FileToJudge& file) {
  const std::filesystem::path path(file.path);
  Judged judged;
  std::string& own = judged.own;
  try {
    // filename() knows the platform's separators: '\\' and a drive on Windows.
    own = utf8_from_native(path.filename().native());
    judged.shown = utf8_from_native(path.native());
    if (file.name) judged.name = utf8_from_native(*file.name);
  } catch (const std::system_error&) {
    // UTF-16 that is not text (a lone surrogate) names no file an import could send.
    judged.shown = "第 " + std::to_string(file.argument) + " 个参数";
    judged.own = judged.shown;
    judged.name = judged.shown;
    judged.verdict = {kUnreadableReason, "路径不是有效的 Unicode 文本", kUnreadableReason, ""};
    return judged;
  }
  // Push and the page refuse such a file by its name before reading it.
  if (!file.name && !has_onnx_suffix(path.filename().native())) {
    judged.name = own;
    judged.verdict = not_onnx_verdict();
    return judged;
  }
  std::string content;
  // One byte past the limit is enough to refuse a file for its size.
  if (own.empty() || !read_regular_file(path, kMaxModelBytes + 1, content)) {
    if (judged.name.empty()) judged.name = own.empty() ? judged.shown : own;
    judged.verdict = unreadable_verdict(path);
    return judged;
  }
  judged.read = true;
  const std::string digest = has_model_size(content) ? sha256_hex(content) : std::string();
  // A file refused for its size is read no further, so it keeps its own name.
  if (judged.name.empty()) judged.name = digest.empty() ? own : import_file_name(own, digest);
  judged.verdict = judge_model_upload(judged.name, content, [&digest] { return digest; });
  tell_file_size(judged.verdict, path);
  return judged;
}

void print_text(const Judged& judged) {
  const ModelVerdict& v = judged.verdict;
  std::cout << judged.name << '\t' << (v.accepted() ? "ok" : v.reason);
  if (judged.own != judged.name) std::cout << '\t' << judged.shown;
  std::cout << '\n' << verdict_hint_lines(v);
}

void print_json(const Judged& judged, bool first) {
  std::cout << (first ? "[\n" : ",\n") << "{\"file\":" << json_string(judged.shown)
            << ",\"name\":" << (judged.read ? json_string(judged.name) : "null") << ','
            << verdict_json_members(judged.verdict) << '}';
}

}  // namespace

int run_model_check(const std::vector<NativeText>& args) {
  set_console_utf8();
  bool json = false;
  bool help = false;
  const auto files = parse(args, json, help);
  if (help) {
    std::cout << kUsage << kHelp << std::flush;
    return 0;
  }
  if (!files) {
    std::cerr << kUsage;
    return 1;
  }
  bool all_ok = true;
  try {
    for (std::size_t i = 0; i < files->size(); ++i) {
      const Judged judged = judge((*files)[i]);
      all_ok = all_ok && judged.verdict.accepted();
      if (json) {
        print_json(judged, i == 0);
      } else {
        print_text(judged);
      }
    }
  } catch (const std::exception& error) {
    // The digest, memory: nothing a file did, so no file's verdict. What was
    // judged so far stands; the rest goes unjudged.
    std::cout << std::flush;
    std::cerr << error.what() << '\n' << std::flush;
    return 1;
  }
  if (json) std::cout << "\n]\n";
  std::cout.flush();
  return all_ok ? 0 : 1;
}
