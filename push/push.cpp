#include "push/push.h"

#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>

#include "base/crypto.h"
#include "base/limits.h"
#include "base/release_files.h"
#include "base/user_error.h"
#include "modelcheck/model_identity.h"
#include "push/json_text.h"
#include "push/progress.h"
#include "push/release_version.h"
#include "push/robot_query.h"
#include "startup/release_layout.h"
#include "startup/target.h"
#include "transfer/pipeline.h"
#include "transfer/receipt.h"
#include "transfer/ssh_command.h"
#include "transfer/stop_signals.h"
#include "transfer/workspace.h"

namespace fs = std::filesystem;

namespace {

const char kUsage[] = "用法：lumenkite-push --target user@host [--check-only] [--json] 模型文件...";
// The page's and the import endpoint's own texts.
const char kNotOnnx[] = "不是 .onnx 文件。";
const char kUnreadable[] = "无法读取文件。";
const char kDuplicate[] = "与已选择的文件重复。";
const char kNoReceiptOutput[] = "无法在标准输出写出接收回执。";
// The runner's failure speaks of the program's window; here the client's own
// lines are on standard error.
const char kLoginFailed[] =
    "SSH 未能登录机器人，没有发送任何内容。请检查地址、主机密钥、用户和密钥，"
    "并查看标准错误中 SSH 客户端的提示。";
const char kTransferFailed[] =
    "SSH 传输或板端校验未完成。请查看标准错误中 SSH 客户端和机器人的提示，"
    "然后用相同的文件重试。";
// Failure classes of --json beside the transfer's own.
const char kUsageClass[] = "usage";
const char kRefusedClass[] = "refused";
const char kReleaseClass[] = "release";
const char kUnreachableClass[] = "unreachable";
const char kUnreachable[] =
    "SSH 未能连接到机器人（连接被拒绝、超时、无路由或无法解析主机名），没有发送任何内容。"
    "请检查机器人是否开机、地址和端口，并查看标准错误中 SSH 客户端的提示。";

// A set staged by a run that asked first becomes the robot's current one; a
// failure here leaves the staged set as it is and is only said.
void record_staged(const NativeText& target, const SshInvocation& invocation,
                   const StagingReceipt& receipt, ClientLog& log) {
  try {
    ask_robot(target, invocation, "record " + receipt.get("set_id").to_str());
    log.drain(std::cerr);
  } catch (const std::exception& error) {
    log.drain(std::cerr);
    std::cerr << "模型集已暂存，但未能记为当前模型集：" << error.what() << '\n' << std::flush;
  }
}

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

bool print(const std::string& line) {
  std::cout << line << '\n' << std::flush;
  return static_cast<bool>(std::cout);
}

picojson::value text_or_null(const std::string& text) {
  return text.empty() ? picojson::value() : picojson::value(text);
}

// A run that ends without staging: its lines on standard error and, with
// --json, one object on standard output. A file refusal's message is the
// first refused file's reason.
int fail(bool json, const std::string& message, const char* failure, int code,
         const std::vector<FileRefusal>& refused = {}) {
  if (refused.empty()) say(message);
  for (const FileRefusal& refusal : refused) say(refusal_line(refusal));
  if (json) {
    picojson::object body;
    body["ok"] = picojson::value(false);
    body["error"] = picojson::value(message);
    body["failure"] = picojson::value(failure);
    body["file"] = refused.empty() ? picojson::value() : text_or_null(refused.front().path);
    if (!refused.empty()) {
      picojson::array all;
      for (const FileRefusal& refusal : refused) {
        picojson::object entry;
        entry["file"] = text_or_null(refusal.path);
        entry["error"] = picojson::value(refusal.reason);
        all.emplace_back(std::move(entry));
      }
      body["refusals"] = picojson::value(std::move(all));
    }
    print(json_text(picojson::value(std::move(body))));
  }
  return code;
}

std::string own_wording(const TransferError& error) {
  if (std::string(error.what()) != kSshTransferFailed) return error.what();
  return error.failure() == TransferFailure::login ? kLoginFailed : kTransferFailed;
}

}  // namespace

PushUsageError::PushUsageError(bool json) : UserError(kUsage), json_(json) {}

PushOptions parse_push_arguments(const std::vector<NativeText>& args) {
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
      return options;
    } else if (arg == check_only_flag) {
      options.check_only = true;
    } else if (arg == skip_present_flag) {
      options.skip_present = true;
    } else if (arg == probe_flag) {
      options.probe = true;
    } else if (is_ssh_option_flag(arg) && i + 1 < args.size()) {
      options.ssh.push_back({arg, args[++i]});
    } else if (options.query.empty() &&
               query_request(arg, i + 1 < args.size() ? args[i + 1] : NativeText(),
                             options.query)) {
      if (options.query != "list") ++i;
    } else if (arg == target_flag && i + 1 < args.size() && !has_target) {
      // A second target would leave a script's meaning open.
      options.target_text = args[++i];
      has_target = true;
    } else {
      fault = true;
    }
  }
  // No prompt: a script has no one to answer it.
  if (fault || !has_target || options.files.empty() == options.query.empty() ||
      (options.check_only && options.probe))
    throw PushUsageError(options.json);
  return options;
}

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

namespace {

// The page's rule, on the file's last path component.
std::string import_name_of(const fs::path& file, const std::string& digest) {
  std::string own;
  try {
    own = utf8_from_native(file.filename().native());
  } catch (const std::exception&) {
    // A name the platform cannot give as UTF-8 is no released model's.
  }
  return import_file_name(own, digest);
}

}  // namespace

std::string import_name(const fs::path& file, const std::string& content) {
  return import_name_of(file, sha256_hex(content));
}

std::string refusal_line(const FileRefusal& refusal) {
  return refusal.path.empty() ? refusal.reason : refusal.path + "\t" + refusal.reason;
}

void check_file_count(const std::vector<fs::path>& files) {
  if (files.empty() || files.size() > kMaxModels) throw UserError(wrong_count_message());
}

FileVerdicts judge_files(const std::vector<fs::path>& files) {
  check_file_count(files);
  FileVerdicts verdicts;
  for (const fs::path& file : files) {
    try {
      if (!ends_with_onnx(file.filename().native())) throw UserError(kNotOnnx);
      std::string content = read_model_file(file);
      // Hashed once: the digest names the file and is the one the check uses.
      const std::string digest = sha256_hex(content);
      std::string name = import_name_of(file, digest);
      if (verdicts.selection.count(name) != 0) throw UserError(kDuplicate);
      check_model_upload(name, content, [&digest] { return digest; });
      verdicts.selection.emplace(std::move(name), std::move(content));
    } catch (const std::exception& error) {
      verdicts.refused.push_back({shown(file), error.what()});
    }
  }
  return verdicts;
}

int run_push(const std::vector<NativeText>& args, TransferCancel* cancel) {
  set_console_utf8();
  // The catalog is built before any thread exists and only read afterwards.
  model_catalog();

  PushOptions options;
  try {
    options = parse_push_arguments(args);
  } catch (const PushUsageError& error) {
    return fail(error.json(), error.what(), kUsageClass, kPushRefused);
  }
  if (options.action != PushOptions::Action::push) {
    std::cout << (options.action == PushOptions::Action::help ? push_help_text()
                                                              : push_version_text())
              << std::flush;
    return kPushDone;
  }
  const bool json = options.json;
  // What a killed push or program left in the temporary folder goes first.
  remove_abandoned_workspaces();

  ImportTarget target;
  SshInvocation invocation;
  try {
    target = check_target(options.target_text);
    invocation.options = check_ssh_options(options.ssh);
    if (options.query.empty()) check_file_count(options.files);
  } catch (const std::exception& error) {
    return fail(json, error.what(), kRefusedClass, kPushRefused);
  }
  std::unique_ptr<ClientLog> client_log;
  try {
    client_log = std::make_unique<ClientLog>();
  } catch (const std::exception& error) {
    return fail(json, error.what(), failure_name(TransferFailure::local), kPushTransferFailed);
  }
  const std::vector<std::string> log_options = client_log->options();
  invocation.options.insert(invocation.options.begin(), log_options.begin(), log_options.end());
  // A failure on the road: the client's own lines first, then the verdict;
  // a login that never reached the robot is told apart as unreachable.
  auto road_failed = [&](const TransferError& error) {
    const std::string lines = client_log->drain(std::cerr);
    if (error.failure() == TransferFailure::login && says_unreachable(lines))
      return fail(json, kUnreachable, kUnreachableClass, kPushUnreachable);
    const int signalled = error.failure() == TransferFailure::cancelled ? stop_exit_code() : 0;
    const int code = error.failure() == TransferFailure::login ? kPushLoginFailed
                     : signalled != 0                          ? signalled
                                                               : kPushTransferFailed;
    return fail(json, own_wording(error), failure_name(error.failure()), code);
  };
  if (!options.query.empty()) {
    picojson::value answer;
    try {
      answer = ask_robot(target.typed, invocation, options.query);
      client_log->drain(std::cerr);
    } catch (const TransferError& error) {
      return road_failed(error);
    } catch (const std::exception& error) {
      return fail(json, error.what(), failure_name(TransferFailure::local), kPushTransferFailed);
    }
    if (json) {
      picojson::object body;
      body["ok"] = picojson::value(true);
      body["answer"] = answer;
      body["target"] = picojson::value(target.narrow);
      answer = picojson::value(std::move(body));
    }
    return print(json_text(answer)) ? kPushDone : kPushTransferFailed;
  }

  ReleaseLayout layout;
  try {
    layout = check_release_layout();
  } catch (const std::exception& error) {
    return fail(json, error.what(), kReleaseClass, kPushBrokenRelease);
  }

  say("正在检查 " + std::to_string(options.files.size()) + " 个模型文件。");
  FileVerdicts verdicts = judge_files(options.files);
  if (!verdicts.refused.empty()) {
    return fail(json, verdicts.refused.front().reason, kRefusedClass, kPushRefused,
                verdicts.refused);
  }
  const ModelSelection& selection = verdicts.selection;
  const std::string count = std::to_string(selection.size());
  if (options.check_only) {
    say(count + " 个模型全部通过检查，未发送任何内容（--check-only）。");
    if (json) {
      // What would travel, in the receipt's shape for models.
      picojson::array checked;
      for (const auto& [name, digest] : hash_selection(selection).by_name) {
        picojson::object entry;
        entry["file"] = picojson::value(name);
        entry["sha256"] = picojson::value(digest);
        checked.emplace_back(std::move(entry));
      }
      picojson::object body;
      body["ok"] = picojson::value(true);
      body["checked"] = picojson::value(std::move(checked));
      body["target"] = picojson::value(target.narrow);
      print(json_text(picojson::value(std::move(body))));
    }
    return kPushDone;
  }

  StagingReceipt receipt;
  if (options.probe || options.skip_present) {
    std::optional<StagingReceipt> found;
    try {
      say("正在询问 " + target.narrow + " 是否已有这个模型集。");
      found = probe_set(target.typed, invocation, hash_selection(selection), !options.probe);
      client_log->drain(std::cerr);
    } catch (const TransferError& error) {
      return road_failed(error);
    } catch (const std::exception& error) {
      return fail(json, error.what(), failure_name(TransferFailure::local), kPushTransferFailed);
    }
    if (options.probe) {
      say(found ? "机器人上已有这个模型集，导入不会改变它（--probe）。"
                : "机器人上没有这个模型集，导入会发送模型（--probe）。");
      picojson::object body;
      body["ok"] = picojson::value(true);
      body["changed"] = picojson::value(!found);
      body["set_id"] = picojson::value(sha256_hex(selection_text(selection)));
      body["target"] = picojson::value(target.narrow);
      return print(json_text(picojson::value(std::move(body)))) ? kPushDone : kPushTransferFailed;
    }
    if (found) receipt = *found;
  }
  ProgressLine progress(std::cerr, standard_error_is_terminal());
  // Nothing found on the robot, or not asked: the whole transfer.
  if (receipt.is<picojson::null>()) {
    try {
      say(sending_text(selection.size(), target.narrow) +
          "，SSH 的主机确认或密码询问会出现在终端中。");
      const TransferWatch watch{
          [&progress](std::uint64_t sent, std::uint64_t total) { progress.update(sent, total); },
          [&progress] {
            progress.close();
            say("正在核对机器人的接收回执。");
          },
          cancel};
      receipt =
          transfer_selection(target.typed, selection, layout.staging_script, {}, watch, invocation);
      client_log->drain(std::cerr);
      if (options.skip_present) record_staged(target.typed, invocation, receipt, *client_log);
    } catch (const TransferError& error) {
      progress.close();
      return road_failed(error);
    } catch (const std::exception& error) {
      progress.close();
      return fail(json, error.what(), failure_name(TransferFailure::local), kPushTransferFailed);
    }
  }

  picojson::value shown_receipt = receipt;
  if (json) {
    picojson::object body;
    body["ok"] = picojson::value(true);
    body["receipt"] = receipt;
    body["target"] = picojson::value(target.narrow);
    shown_receipt = picojson::value(std::move(body));
  }
  if (!print(json_text(shown_receipt))) {
    say(kNoReceiptOutput);
    return kPushTransferFailed;
  }
  const std::string set_id = receipt.get("set_id").to_str();
  // "previous" is the staging script's word on what was there before.
  say(receipt.get("previous").to_str() == "same" ? "已在机器人上，无需更改：模型集 " + set_id + "。"
                                                 : "已暂存并核对：模型集 " + set_id + "。");
  return kPushDone;
}
