/*
 * Takes a run from its arguments to its exit code. run_push prepares the process and reads the
 * options; push_files then either asks the robot one question, or checks the release, judges the
 * files, asks whether the set is present if told to, and transfers. A stage that fails reports and
 * returns its own exit code, and no model is sent unless every file was accepted. One client log
 * serves all the SSH connections of a run and is drained before a verdict on them, so that the
 * cause stands above it.
 */
#include "push/push.h"

#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "base/crypto.h"
#include "base/json_value_text.h"
#include "base/user_error.h"
#include "importflow/file_upload.h"
#include "importflow/judge.h"
#include "modelcheck/file_verdict.h"
#include "modelcheck/model_identity.h"
#include "push/progress.h"
#include "push/robot_query.h"
#include "push/shared_login.h"
#include "startup/release_layout.h"
#include "startup/target.h"
#include "transfer/pipeline.h"
#include "transfer/receipt.h"
#include "transfer/stop_signals.h"
#include "transfer/upload_archive.h"
#include "transfer/workspace.h"

namespace fs = std::filesystem;

namespace {

const char kNoReceiptOutput[] = "无法在标准输出写出接收回执。";
const char kUnreachable[] =
    "SSH 未能连接到机器人（连接被拒绝、超时、无路由或无法解析主机名），没有发送任何内容。"
    "请检查机器人是否开机、地址和端口，并查看标准错误中 SSH 客户端的提示。";

void append(std::vector<std::string>& to, const std::vector<std::string>& options) {
  to.insert(to.end(), options.begin(), options.end());
}

// The path for a message; empty when the platform's text cannot be shown.
std::string shown(const fs::path& path) {
  // Without this catch, one path that cannot be converted would end the whole run in run_push's
  // last handler instead of being listed with its refusal.
  try {
    return utf8_from_native(path.native());
  } catch (const std::system_error&) {
    return {};
  }
}

// The one transfer of a run, its progress on standard error.
StagingReceipt send(const ImportTarget& target, const FileVerdicts& verdicts,
                    const std::string& staging_script, const SshInvocation& invocation,
                    TransferCancel* cancel) {
  // Declared before the watch, whose callbacks hold references to it; it must live until
  // transfer_selection returns.
  ProgressLine progress(std::cerr, standard_error_is_terminal());
  say(sending_text(verdicts.accepted.size(), target.narrow) +
      "，SSH 的主机确认或密码询问会出现在终端中。");
  const TransferWatch watch{
      [&progress](std::uint64_t sent, std::uint64_t total) { progress.update(sent, total); },
      [&progress] {
        // On a terminal the progress line is still open, and the notice would otherwise continue
        // on it.
        progress.close();
        say("正在核对机器人的接收回执。");
      },
      cancel};
  try {
    return transfer_selection(target.typed, verdicts.accepted, verdicts.digests, staging_script, {},
                              watch, invocation);
  } catch (...) {
    // Closing twice does no harm: with no line open close() does nothing, so the destructor adds
    // no second line break.
    progress.close();
    throw;
  }
}

int push_files(const PushOptions& options, TransferCancel* cancel) {
  const bool json = options.json;
  // What a killed push or program left in the temporary folder goes first.
  remove_abandoned_workspaces();

  ImportTarget target;
  SshInvocation invocation;
  try {
    target = check_target(options.target_text);
    invocation.options = check_ssh_options(options.ssh);
    // A question comes without files, so their number is judged only when there is no question.
    if (options.query.empty()) check_upload_count(options.files.size());
  } catch (const UserError& error) {
    return report_failure(json, error.what(), kRefusedClass, kPushRefused);
  }
  // Held by pointer so that a failed construction is reported here while the log itself outlives
  // the try block; the handlers and drains below use it to the end.
  std::unique_ptr<ClientLog> client_log;
  try {
    client_log = std::make_unique<ClientLog>();
  } catch (const std::runtime_error& error) {
    return report_failure(json, error.what(), failure_name(TransferFailure::local),
                          kPushTransferFailed);
  }
  const std::vector<std::string> log_options = client_log->options();
  // The log options go before the user's, and for most options OpenSSH keeps the first value it is
  // given. The copies made further down for the question and the transfer inherit them.
  invocation.options.insert(invocation.options.begin(), log_options.begin(), log_options.end());
  // A failure on the road: the client's own lines first, then the verdict;
  // a login that never reached the robot is told apart as unreachable.
  auto road_failed = [&](const TransferError& error) {
    // The drained lines are shown and also decide the verdict: a login failure becomes
    // "unreachable" only when they say so, otherwise it stays a login failure.
    const std::string lines = client_log->drain(std::cerr);
    if (error.failure() == TransferFailure::login && says_unreachable(lines))
      return report_failure(json, kUnreachable, kUnreachableClass, kPushUnreachable);
    // The signal is asked about only for a cancelled transfer. Ctrl+C gives 130; zero means that
    // no signal was behind it, and the code is then that of an ordinary transfer failure.
    const int signalled = error.failure() == TransferFailure::cancelled ? stop_exit_code() : 0;
    const int code = error.failure() == TransferFailure::login ? kPushLoginFailed
                     : signalled != 0                          ? signalled
                                                               : kPushTransferFailed;
    return report_failure(json, transfer_failure_text(error, Front::terminal),
                          failure_name(error.failure()), code, {}, next_step(error.failure()));
  };
  // A question ends the run inside this block, before the release and any model file are looked
  // at.
  if (!options.query.empty()) {
    picojson::value answer;
    try {
      answer = ask_robot(target.typed, invocation, options.query);
      client_log->drain(std::cerr);
    } catch (const TransferError& error) {
      return road_failed(error);
    }
    if (json) {
      picojson::object body;
      body["ok"] = picojson::value(true);
      // The body takes its copy before answer is overwritten with the wrapped object. Without
      // --json the bare answer is printed, also as JSON.
      body["answer"] = answer;
      body["target"] = picojson::value(target.narrow);
      answer = picojson::value(std::move(body));
    }
    return print(json_text(answer)) ? kPushDone : kPushTransferFailed;
  }

  ReleaseLayout layout;
  try {
    // The staging script that is sent later comes from this layout, so an incomplete release is
    // refused before any model is read, even with --check-only.
    layout = check_release_layout();
  } catch (const std::runtime_error& error) {
    return report_failure(json, error.what(), kReleaseClass, kPushBrokenRelease);
  }

  say("正在检查 " + std::to_string(options.files.size()) + " 个模型文件。");
  FileVerdicts verdicts = judge_files(options.files);
  if (!verdicts.refused.empty()) {
    // One refused file stops the run. The first refusal gives the message, and the full list goes
    // with it.
    return report_failure(json, verdicts.refused.front().verdict.reason, kRefusedClass,
                          kPushRefused, verdicts.refused);
  }
  const std::string count = std::to_string(verdicts.digests.by_name.size());
  // Returns before any connection is made, so --skip-present has no effect beside --check-only.
  if (options.check_only) {
    say(count + " 个模型全部通过检查，未发送任何内容（--check-only）。");
    if (json) print_checked(verdicts.digests, target.narrow);
    return kPushDone;
  }

  // A transfer may follow the question: both on one login where the client
  // can share it. The master ends before the client's last lines are read.
  std::optional<SharedLogin> shared;
  // With a shared login the question carries the master's options and the transfer the client's;
  // otherwise both remain plain copies of the invocation.
  SshInvocation question = invocation;
  SshInvocation transfer = invocation;
  // --probe wins when both options are given: nothing is sent after it, so no login needs to be
  // shared.
  const bool transfer_may_follow = options.skip_present && !options.probe;
  if (transfer_may_follow) {
    shared.emplace(target.typed);
    append(question.options, shared->master_options());
    append(transfer.options, shared->client_options());
  }
  auto shared_road_failed = [&](const TransferError& error) {
    if (shared) shared->end();
    return road_failed(error);
  };

  // Starts as JSON null, which stands for "not staged yet". A receipt found on the robot replaces
  // it and the transfer is skipped; both ways then meet in the same printing code.
  StagingReceipt receipt;
  if (options.probe || options.skip_present) {
    std::optional<StagingReceipt> found;
    try {
      say("正在询问 " + target.narrow + " 是否已有这个模型集。");
      // The cancel is handed over only when a transfer may follow; a plain --probe passes null.
      found = probe_set(target.typed, question, verdicts.digests, !options.probe,
                        transfer_may_follow ? cancel : nullptr);
      client_log->drain(std::cerr);
    } catch (const TransferError& error) {
      return shared_road_failed(error);
    }
    if (options.probe) {
      say(found ? "机器人上已有这个模型集，导入不会改变它（--probe）。"
                : "机器人上没有这个模型集，导入会发送模型（--probe）。");
      picojson::object body;
      body["ok"] = picojson::value(true);
      body["changed"] = picojson::value(!found);
      // Computed from the judged digests, because there is no receipt to read the ID from when the
      // robot lacks the set. The object is printed with or without --json.
      body["set_id"] = picojson::value(sha256_hex(selection_text(verdicts.digests.by_name)));
      body["target"] = picojson::value(target.narrow);
      return print(json_text(picojson::value(std::move(body)))) ? kPushDone : kPushTransferFailed;
    }
    if (found) receipt = *found;
  }
  // Nothing found on the robot, or not asked: the whole transfer.
  if (receipt.is<picojson::null>()) {
    try {
      receipt = send(target, verdicts, layout.staging_script, transfer, cancel);
    } catch (const TransferError& error) {
      return shared_road_failed(error);
    }
  }
  // What the master still wrote comes with the client's own lines.
  if (shared) shared->end();
  client_log->drain(std::cerr);
  // The set is already on the robot here, but a caller that got no receipt has no confirmation, so
  // the run still ends as a transfer failure. The same files can be given again.
  if (!print_receipt(json, receipt, target.narrow)) {
    say(kNoReceiptOutput);
    return kPushTransferFailed;
  }
  const std::string set_id = receipt.get("set_id").to_str();
  // Only the wording depends on whether the set was there before; the exit code is the same.
  say(receipt.get(kReceiptPrevious).to_str() == kReceiptPreviousSame
          ? "已在机器人上，无需更改：模型集 " + set_id + "。"
          : "已暂存并核对：模型集 " + set_id + "。");
  return kPushDone;
}

}  // namespace

FileVerdicts judge_files(const std::vector<fs::path>& files) {
  // Checked here as well because this function can be called without push_files.
  check_upload_count(files.size());
  UploadJudge judge(Naming::by_content);
  FileVerdicts verdicts;
  // One file's bytes at a time, in one buffer: a model's worth of pages,
  // mapped once.
  std::string room;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // The buffer goes round: moved into the read, held as the upload's content, and moved back at
    // the end of the pass. The hash and the size must be taken before that last move.
    Upload upload = read_upload(files[i], std::move(room));
    // The digest is passed as a function, so the judge decides whether to compute it. A name comes
    // back for an accepted file; refusals are collected after the loop.
    const std::optional<std::string> name =
        judge.judge(i, upload, [&upload] { return sha256_hex(upload.content); });
    if (name) verdicts.accepted.emplace(*name, JudgedFile{files[i], upload.content.size(), {}});
    room = std::move(upload.content);
  }
  verdicts.digests = judge.take_digests();
  // Accepted entries were stored with an empty digest, since the judge gives its digests up only
  // after the last file. at() throws if a name has none, where [] would add an empty one.
  for (auto& [name, judged] : verdicts.accepted) judged.sha256 = verdicts.digests.by_name.at(name);
  for (const UploadRefusal& refusal : judge.take_refused()) {
    // The refusal carries the index that was passed to the judge, which leads back to the path.
    const fs::path& file = files[refusal.upload];
    ModelVerdict verdict;
    switch (refusal.rule) {
      case Rule::not_onnx:
        verdict = not_onnx_verdict();
        break;
      case Rule::unreadable:
        verdict = unreadable_verdict(file);
        break;
      case Rule::model:
        verdict = refusal.model;
        tell_file_size(verdict, file);
        break;
      case Rule::duplicate:
      case Rule::foreign_field:
        // These two rules have no verdict of their own, so one sentence serves as both reason and
        // headline.
        verdict.reason = verdict.headline = refusal.text(Front::terminal);
        verdict.fix = "同一个文件给了两次，或两个文件的内容完全相同；去掉其中一个。";
        break;
    }
    verdicts.refused.push_back({shown(file), std::move(verdict)});
  }
  return verdicts;
}

int run_push(const std::vector<NativeText>& args, TransferCancel* cancel) {
  set_console_utf8();
  // Each model's buffer goes back to the system once it is kept.
  return_large_buffers_to_system();
  // The catalog is built before any thread exists and only read afterwards.
  model_catalog();

  PushOptions options;
  try {
    options = parse_push_arguments(args);
  } catch (const PushUsageError& error) {
    // A failed parse leaves options at its defaults, so the exception has to tell whether --json
    // was given.
    return report_failure(error.json(), error.what(), kUsageClass, kPushRefused);
  }
  if (options.action != PushOptions::Action::push) {
    // --json does not change these texts, and neither needs a target, a file or a connection.
    std::cout << (options.action == PushOptions::Action::help ? push_help_text()
                                                              : push_version_text())
              << std::flush;
    return kPushDone;
  }
  // What no stage handled becomes a report and an exit code here instead of an uncaught exception.
  try {
    return push_files(options, cancel);
  } catch (const std::exception& error) {
    // Allocation, threads: nothing the files or the robot did. Nothing was
    // staged, so the same files may be tried again.
    return report_failure(options.json, error.what(), failure_name(TransferFailure::local),
                          kPushTransferFailed);
  }
}
