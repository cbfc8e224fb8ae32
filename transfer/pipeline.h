// The one road of a selection to the robot: workspace, archive, SSH, receipt.
#pragma once

#include <functional>
#include <string>

#include "base/platform.h"
#include "transfer/model_selection.h"
#include "transfer/receipt.h"
#include "transfer/ssh_runner.h"
#include "transfer/transfer_error.h"

// What a caller may watch of a run; all are optional and must not throw.
struct TransferWatch {
  SentReport sent;                    // the client's progress through the archive
  std::function<void()> client_done;  // the client ended well; the receipt is checked next
  TransferCancel* cancel = nullptr;   // ends the run until the client has ended well
};

// What a transfer is about to do: "正在通过 SSH 发送 N 个模型到 user@host".
std::string sending_text(std::size_t count, const std::string& target);

// The program's console line that announces a transfer: sending_text and
// "，请在此窗口完成主机确认或登录。"
std::string sending_line(std::size_t count, const std::string& target);

// Transfers the selection and returns the receipt, verified against the
// digests the selection was judged with (one per model, by name); the
// workspace is removed on every way out. Every failure of a step, and every
// runtime error on the way, is a TransferError that keeps its own message and
// says where on the road it arose; anything else (allocation, a logic error)
// passes as it is.
StagingReceipt transfer_selection(const NativeText& target, const ModelSelection& selection,
                                  const ModelDigests& digests, const std::string& staging_script,
                                  const SshTimeouts& timeouts = {}, const TransferWatch& watch = {},
                                  const SshInvocation& invocation = {});

// The same for a selection left in its judged files: the archive is written
// from those files, each only if it still holds its judged bytes, so no model
// needs to be in memory.
StagingReceipt transfer_selection(const NativeText& target, const JudgedFiles& selection,
                                  const ModelDigests& digests, const std::string& staging_script,
                                  const SshTimeouts& timeouts = {}, const TransferWatch& watch = {},
                                  const SshInvocation& invocation = {});
