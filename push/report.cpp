/*
 * Builds the closing output of a run and keeps its two readers apart: advice goes to std::cerr,
 * results go to std::cout through print. report_failure joins refusal_text, the next step and the
 * failure object; print_checked and print_receipt build the objects for success. Each JSON object
 * carries "ok", so a script can branch on that field first.
 */
#include "push/report.h"

#include <iostream>
#include <utility>

#include "base/json_value_text.h"

// The flush comes before the test because a full disk or closed pipe may show only when the buffer
// is written. The stream's error state stays set, so after one failure later calls return false
// too.
bool print(const std::string& line) {
  std::cout << line << '\n' << std::flush;
  return static_cast<bool>(std::cout);
}

namespace {

// A default picojson value is JSON null, which lets a script tell a path that cannot be shown from
// a real one.
picojson::value text_or_null(const std::string& text) {
  return text.empty() ? picojson::value() : picojson::value(text);
}

}  // namespace

std::string refusal_text(const FileRefusal& refusal) {
  const std::string& reason = refusal.verdict.reason;
  // Only the first line is ended here; the hint lines bring their own breaks, and a verdict with
  // nothing but a reason adds none.
  return (refusal.path.empty() ? reason : refusal.path + "\t" + reason) + "\n" +
         verdict_hint_lines(refusal.verdict);
}

// The strings are function statics, so the returned reference stays valid for callers to keep.
const std::string& next_step(TransferFailure failure) {
  // The page's failure headlines, with the terminal's next steps.
  static const std::string login =
      "没有登录到机器人：请检查 --target 的地址、机器人是否开机、网线或 USB "
      "网络，以及用户名和密钥；"
      "排除原因之前，用相同的文件重试只会再次失败。";
  static const std::string link =
      "发送途中连接断开了：请检查网线或 USB 网络连接，然后用相同的文件重试；"
      "相同的文件对应机器人上的同一个模型集。";
  static const std::string timeout =
      "SSH 停滞，已被结束：连接没有进展，或终端中的主机确认、密码询问没有及时回答；"
      "检查连接后用相同的文件重试。";
  static const std::string robot =
      "机器人上的暂存脚本拒绝了这次导入：按上面以“stage-lumenkite-models.sh:”开头的提示解决"
      "（见使用说明 8.4），然后用相同的文件重试。";
  static const std::string receipt =
      "机器人的回执没有通过核对：模型集是否完整尚未确认；常见原因是机器人用户的登录脚本向标准输出"
      "打印了文字。排除原因后用相同的文件重试。";
  // Gives the classes without advice something to refer to; report_failure takes an empty step as
  // none.
  static const std::string none;
  switch (failure) {
    case TransferFailure::login:
      return login;
    case TransferFailure::link:
      return link;
    case TransferFailure::timeout:
      return timeout;
    case TransferFailure::robot:
      return robot;
    case TransferFailure::receipt:
      return receipt;
    case TransferFailure::local:
    case TransferFailure::cancelled:
      break;
  }
  return none;
}

void say(const std::string& line) { std::cerr << line << '\n' << std::flush; }

int report_failure(bool json, const std::string& message, const char* failure, int code,
                   const std::vector<FileRefusal>& refused, const std::string& next) {
  // With refusals the message would only repeat the first one's reason, so it is left to the JSON
  // "error" field.
  if (refused.empty()) say(message);
  for (const FileRefusal& refusal : refused) std::cerr << refusal_text(refusal);
  if (!next.empty()) say(next);
  std::cerr << std::flush;
  if (json) {
    picojson::object body;
    body["ok"] = picojson::value(false);
    body["error"] = picojson::value(message);
    body["failure"] = picojson::value(failure);
    if (!next.empty()) body["next"] = picojson::value(next);
    // "file" is present in every failure object, null without a refusal, while "next" and
    // "refusals" appear only when there is something to put in them.
    body["file"] = refused.empty() ? picojson::value() : text_or_null(refused.front().path);
    if (!refused.empty()) {
      picojson::array all;
      for (const FileRefusal& refusal : refused) {
        picojson::object entry;
        const ModelVerdict& verdict = refusal.verdict;
        entry["file"] = text_or_null(refusal.path);
        // "error" as before; "reason" as lumenkite-model-check names it.
        entry["error"] = picojson::value(verdict.reason);
        entry["reason"] = picojson::value(verdict.reason);
        entry["detail"] = picojson::value(verdict.detail);
        entry["headline"] = picojson::value(verdict.headline);
        entry["fix"] = picojson::value(verdict.fix);
        all.emplace_back(std::move(entry));
      }
      body["refusals"] = picojson::value(std::move(all));
    }
    // `code` is returned even if standard output does not take the object.
    print(json_text(picojson::value(std::move(body))));
  }
  return code;
}

void print_checked(const ModelDigests& digests, const std::string& target) {
  picojson::array checked;
  for (const auto& [name, digest] : digests.by_name) {
    picojson::object entry;
    entry["file"] = picojson::value(name);
    entry["sha256"] = picojson::value(digest);
    checked.emplace_back(std::move(entry));
  }
  picojson::object body;
  body["ok"] = picojson::value(true);
  body["checked"] = picojson::value(std::move(checked));
  body["target"] = picojson::value(target);
  print(json_text(picojson::value(std::move(body))));
}

bool print_receipt(bool json, const picojson::value& receipt, const std::string& target) {
  // Without --json the receipt is printed as it came and `target` is not used.
  if (!json) return print(json_text(receipt));
  picojson::object body;
  body["ok"] = picojson::value(true);
  body["receipt"] = receipt;
  body["target"] = picojson::value(target);
  return print(json_text(picojson::value(std::move(body))));
}
