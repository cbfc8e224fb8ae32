#include "transfer/pipeline.h"

#include <functional>
#include <stdexcept>
#include <system_error>

#include "transfer/upload_archive.h"
#include "transfer/workspace.h"

namespace {

const char kArchiveName[] = "upload.tar";
const char kReceiptName[] = "receipt.json";

// From the archive to the verified receipt, in a workspace that the caller
// removes after this returns; `write_archive` makes "upload.tar" at the path.
StagingReceipt transfer_in_workspace(
    const NativeText& target, const ImportWorkspace& workspace,
    const std::function<void(const std::filesystem::path&)>& write_archive,
    const ModelDigests& digests, const SshTimeouts& timeouts, const TransferWatch& watch,
    const SshInvocation& invocation) {
  const std::filesystem::path archive_path = workspace.dir() / kArchiveName;
  const std::filesystem::path receipt_path = workspace.dir() / kReceiptName;
  write_archive(archive_path);
  // Up to 256 MiB that must not outlive a program ended from Task Manager.
  const RemovedOnClose archive_goes(archive_path);
  run_ssh_transfer(target, archive_path, receipt_path, timeouts, watch.sent, watch.cancel,
                   invocation);
  if (watch.cancel) watch.cancel->client_ended();
  if (watch.client_done) watch.client_done();
  try {
    return verify_receipt(receipt_path, digests);
  } catch (const std::runtime_error& error) {
    throw TransferError(error.what(), TransferFailure::receipt);
  }
}

// Every failure on the road as a TransferError.
template <typename Road>
StagingReceipt on_the_road(const Road& road) {
  try {
    return road();
  } catch (const TransferError&) {
    throw;
  } catch (const std::runtime_error& error) {
    // The workspace, the archive and the runtime's own errors: the PC's side.
    throw TransferError(error.what(), TransferFailure::local);
  }
}

// Either kind of selection, in a workspace of its own.
template <typename Selection>
StagingReceipt transfer_any(const NativeText& target, const Selection& selection,
                            const ModelDigests& digests, const std::string& staging_script,
                            const SshTimeouts& timeouts, const TransferWatch& watch,
                            const SshInvocation& invocation) {
  return on_the_road([&] {
    // A cancel that closes waits for this scope's end, the workspace's removal included.
    const TransferCancel::Run run(watch.cancel);
    // Declared first, so it is removed last: after the archive is closed, the
    // client has ended and the receipt has been read.
    const ImportWorkspace workspace;
    return transfer_in_workspace(
        target, workspace,
        [&](const std::filesystem::path& archive) {
          write_upload_archive(archive, staging_script, selection);
        },
        digests, timeouts, watch, invocation);
  });
}

}  // namespace

std::string sending_text(std::size_t count, const std::string& target) {
  return "正在通过 SSH 发送 " + std::to_string(count) + " 个模型到 " + target;
}

std::string sending_line(std::size_t count, const std::string& target) {
  return sending_text(count, target) + "，请在此窗口完成主机确认或登录。";
}

StagingReceipt transfer_selection(const NativeText& target, const ModelSelection& selection,
                                  const ModelDigests& digests, const std::string& staging_script,
                                  const SshTimeouts& timeouts, const TransferWatch& watch,
                                  const SshInvocation& invocation) {
  return transfer_any(target, selection, digests, staging_script, timeouts, watch, invocation);
}

StagingReceipt transfer_selection(const NativeText& target, const JudgedFiles& selection,
                                  const ModelDigests& digests, const std::string& staging_script,
                                  const SshTimeouts& timeouts, const TransferWatch& watch,
                                  const SshInvocation& invocation) {
  return transfer_any(target, selection, digests, staging_script, timeouts, watch, invocation);
}
