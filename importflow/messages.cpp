#include "importflow/messages.h"

#include "modelcheck/file_verdict.h"
#include "transfer/ssh_command.h"

namespace {

// The page's form and push's files: the same name twice, or a part that is
// no model, are one message on the page.
const std::string kBadField = "重复或无效的模型字段。";
const std::string kDuplicateFile = "与已选择的文件重复。";
const std::string kNotOnnx = kNotOnnxReason;
const std::string kUnreadable = kUnreadableReason;
const std::string kNone;

// The client's own lines are on standard error for push.
const char kTerminalLoginFailed[] =
    "SSH 未能登录机器人，没有发送任何内容。请检查地址、主机密钥、用户和密钥，"
    "并查看标准错误中 SSH 客户端的提示。";
const char kTerminalTransferFailed[] =
    "SSH 传输或板端校验未完成。请查看标准错误中 SSH 客户端和机器人的提示，"
    "然后用相同的文件重试。";

}  // namespace

const std::string& rule_text(Rule rule, Front front) {
  switch (rule) {
    case Rule::foreign_field:
      return kBadField;
    case Rule::not_onnx:
      return kNotOnnx;
    case Rule::unreadable:
      return kUnreadable;
    case Rule::duplicate:
      return front == Front::page ? kBadField : kDuplicateFile;
    case Rule::model:
      break;
  }
  return kNone;
}

std::string transfer_failure_text(const TransferError& error, Front front) {
  if (!error.points_at_client_lines()) return error.what();
  switch (front) {
    case Front::page:
      return kSshTransferFailed;
    case Front::terminal:
      return error.failure() == TransferFailure::login ? kTerminalLoginFailed
                                                       : kTerminalTransferFailed;
  }
  return error.what();
}
