/*
 * Reads the argument list into a PushOptions in one pass from left to right, and composes the
 * usage, help and version texts. The order of the tests in the loop decides what an argument
 * means. A misfit only sets a flag, so reading goes on to find a later --json, and the refusal is
 * raised once, after the loop. File paths and the target are stored as typed and are not judged
 * here.
 */
#include "push/options.h"

#include "base/limits.h"
#include "base/release_files.h"
#include "push/release_version.h"
#include "push/robot_query.h"
#include "push/ssh_options.h"
#include "startup/release_layout.h"

namespace {

const char kUsage[] = "用法：lumenkite-push --target user@host [--check-only] [--json] 模型文件...";

}  // namespace

// The usage line is the whole message, whatever the fault was.
PushUsageError::PushUsageError(bool json) : UserError(kUsage), json_(json) {}

PushOptions parse_push_arguments(const std::vector<NativeText>& args) {
  // The flags are built once in the platform's own text type, so arguments are compared without
  // being converted.
  static const NativeText target_flag = native_from_ascii("--target");
  static const NativeText check_only_flag = native_from_ascii("--check-only");
  static const NativeText json_flag = native_from_ascii("--json");
  static const NativeText help_flag = native_from_ascii("--help");
  static const NativeText short_help_flag = native_from_ascii("-h");
  static const NativeText version_flag = native_from_ascii("--version");
  static const NativeText end_of_options = native_from_ascii("--");
  static const NativeText skip_present_flag = native_from_ascii("--skip-present");
  static const NativeText probe_flag = native_from_ascii("--probe");
  PushOptions options;
  bool has_target = false;
  bool files_only = false;
  bool fault = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const NativeText& arg = args[i];
    // The test for an empty argument must come before arg[0]. An empty argument counts as a file,
    // and after "--" so does a name such as "-walk.onnx".
    if (files_only || arg.empty() || arg[0] != '-') {
      options.files.emplace_back(arg);
    } else if (arg == end_of_options) {
      files_only = true;
    } else if (arg == json_flag) {
      options.json = true;
    } else if (fault) {
      // After a fault only --json still counts: it shapes the refusal.
    } else if (arg == help_flag || arg == short_help_flag || arg == version_flag) {
      options.action =
          arg == version_flag ? PushOptions::Action::version : PushOptions::Action::help;
      // Leaves before the checks below the loop, so "--help" alone is accepted without a target or
      // a file.
      return options;
    } else if (arg == check_only_flag) {
      options.check_only = true;
    } else if (arg == skip_present_flag) {
      options.skip_present = true;
    } else if (arg == probe_flag) {
      options.probe = true;
    } else if (is_ssh_option_flag(arg) && i + 1 < args.size()) {
      // The value is taken even when it begins with "-". A flag that ends the command line has no
      // value and falls through to the later tests.
      options.ssh.push_back({arg, args[++i]});
    } else if (options.query.empty() &&
               query_request(arg, i + 1 < args.size() ? args[i + 1] : NativeText(),
                             options.query)) {
      // "list" stands alone; the other questions have already taken args[i + 1] into the query, so
      // the index steps over it. Otherwise the N of "--keep N" would be read again as a file. A
      // second question finds the query filled and ends as a fault.
      if (options.query != "list") ++i;
    } else if (arg == target_flag && i + 1 < args.size() && !has_target) {
      // A second target would leave a script's meaning open.
      options.target_text = args[++i];
      has_target = true;
    } else {
      // A repeated --target also lands here, and its value is then passed over like the other
      // arguments after a fault.
      fault = true;
    }
  }
  // No prompt: a script has no one to answer it.
  if (fault || !has_target || options.files.empty() == options.query.empty() ||
      (options.check_only && options.probe))
    throw PushUsageError(options.json);
  // Here exactly one of files and query is filled, since both or neither was refused. push_files
  // relies on this when it looks at the query alone.
  return options;
}

// The model limit and the accepted SSH keys are inserted from their definitions. The exit codes
// are typed out, so a change to a code that push returns must be repeated here.
std::string push_help_text() {
  return std::string(kUsage) +
         "\n"
         "      lumenkite-push --help | --version\n"
         "\n"
         "经 SSH 把 1 至 " +
         std::to_string(kMaxModels) +
         " 个模型文件导入机器人，与导入页走同一条路：先逐个核验，全部通过后才发送，\n"
         "再把核对过的接收回执（一行 JSON）写到标准输出。进度和提示写在标准错误。\n"
         "\n"
         "  --target user@host  机器人的 SSH 地址，必须给出，只能一次\n"
         "  --check-only        核验每个文件，不发送任何内容\n"
         "  --probe             核验每个文件并询问机器人：已有这个模型集则不会改变，不发送模型\n"
         "  --skip-present      "
         "先询问机器人，已有这个模型集时不再发送；暂存的模型集记为当前模型集\n"
         "  --port N            机器人的 SSH 端口\n"
         "  --identity 文件     SSH 密钥文件（必须已存在）\n"
         "  --ssh-option K=V    只接受 " +
         accepted_ssh_option_keys() +
         "\n"
         "  --list              列出机器人上的模型集、当前模型集和历史（不需要模型文件）\n"
         "  --prune 模型集ID    删除机器人上的一个模型集，当前模型集除外\n"
         "  --keep N            只保留最新的 N 个模型集，当前模型集总是保留\n"
         "  --json              结果（回执或失败）作为一个 JSON 对象写到标准输出\n"
         "  --                  其后的参数都是文件\n"
         "  -h, --help          显示本说明\n"
         "  --version           显示版本和暂存脚本的 SHA-256\n"
         "\n"
         "退出码：\n"
         "  0  已暂存并核对（--check-only：全部通过，没有发送）\n"
         "  1  程序旁的发行包文件不完整或被改动，没有发送\n"
         "  2  命令行、地址或文件被拒绝，没有发送\n"
         "  3  传输或回执核对失败，可以用相同的文件重试\n"
         "  4  SSH 未能登录，没有发送：先检查地址、用户和密钥\n"
         "  5  SSH 未能连接到机器人（关机、端口或网络），没有发送\n"
         "  130、143、129  被 Ctrl+C、SIGTERM 或 SIGHUP 中断：导入已取消，机器人保留原来的模型集\n";
}

std::string push_version_text() {
  // The digest line as sha256sum writes it, for the file beside the program.
  return "lumenkite-push " + std::string(kReleaseVersion) + "\n" + staging_script_digest() +
         "  site/" + std::string(kStagingScriptFolder) + "/" + std::string(kStagingScriptName) +
         "\n";
}
